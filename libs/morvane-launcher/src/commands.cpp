/*
 * Turns a named call with JSON arguments into a typed handler call and passes the outcome to the
 * call's responder. One table ties each name to its argument list, its handler and its run mode. A
 * call is looked up there, its arguments are read into the order the row declares, and the handler
 * then runs at once or as a task on the runtime. Handlers take arguments by position, so a row's
 * argument list and its lambda must be changed together.
 */
#include "morvane-launcher/commands.h"

#include <array>

#include <fmt/format.h>

#include "morvane-engine/codes.h"

namespace morvane::launcher {

namespace json = quillet::json;

namespace {

const std::string& text(Args& a, std::size_t i) {
  // std::get throws when the slot holds another type. The row's ArgSpec must therefore say Text
  // for each index read this way.
  return std::get<std::string>(a[i]);
}

constexpr std::array<ArgSpec, 1> kPath{{{"path", ArgType::Text}}};
constexpr std::array<ArgSpec, 1> kNew{{{"new", ArgType::Settings}}};
constexpr std::array<ArgSpec, 1> kKind{{{"kind", ArgType::Text}}};
constexpr std::array<ArgSpec, 1> kProfile{{{"profile", ArgType::Text}}};
constexpr std::array<ArgSpec, 1> kWithSaves{{{"withSaves", ArgType::Bool}}};
// The order here fixes the slots: email is a[0] and password is a[1], whatever order the JSON
// object has.
constexpr std::array<ArgSpec, 2> kLogin{{{"email", ArgType::Text}, {"password", ArgType::Text}}};
constexpr std::array<ArgSpec, 3> kRegister{
    {{"email", ArgType::Text}, {"password", ArgType::Text}, {"displayName", ArgType::Text}}};

constexpr auto A = RunMode::Async;
constexpr auto I = RunMode::Inline;

// The size is part of the type: a new row does not compile until the count is raised. An inline
// row runs on the caller's thread and holds it until the handler returns, so slow work belongs in
// an async row.
const std::array<CommandRow, 17> kCommands{{
    {"overview", {}, [](App& app, Args&) { return cmd::overview(app); }, A},
    {"check_folder", kPath, [](App& app, Args& a) { return cmd::check_folder(app, text(a, 0)); },
     A},
    {"pick_folder", {}, [](App& app, Args&) { return cmd::pick_folder(app); }, A},
    {"save_settings", kNew,
     [](App& app, Args& a) { return cmd::save_settings(app, std::get<Settings>(std::move(a[0]))); },
     I},
    {"start_task", kKind, [](App& app, Args& a) { return cmd::start_task(app, text(a, 0)); }, A},
    {"pause", {}, [](App& app, Args&) { return cmd::pause(app); }, I},
    {"launch", kProfile, [](App& app, Args& a) { return cmd::launch(app, text(a, 0)); }, A},
    {"open_logs", {}, [](App& app, Args&) { return cmd::open_logs(app); }, I},
    {"open_game_logs", {}, [](App& app, Args&) { return cmd::open_game_logs(app); }, I},
    {"open_vcredist", {}, [](App& app, Args&) { return cmd::open_vcredist(app); }, I},
    {"path_is_ascii", kPath, [](App& app, Args& a) { return cmd::path_is_ascii(app, text(a, 0)); },
     I},
    {"uninstall_game", kWithSaves,
     [](App& app, Args& a) { return cmd::uninstall_game(app, std::get<bool>(a[0])); }, I},
    {"check_launcher_update",
     {},
     [](App& app, Args&) { return cmd::check_launcher_update(app); },
     A},
    {"install_launcher_update",
     {},
     [](App& app, Args&) { return cmd::install_launcher_update(app); },
     A},
    {"account_login", kLogin,
     [](App& app, Args& a) { return cmd::account_login(app, text(a, 0), text(a, 1)); }, A},
    {"account_register", kRegister,
     [](App& app, Args& a) {
       return cmd::account_register(app, text(a, 0), text(a, 1), text(a, 2));
     },
     A},
    {"account_logout", {}, [](App& app, Args&) { return cmd::account_logout(app); }, A},
}};

json::JResult<ArgValue> read_arg(json::Reader& r, ArgType type) {
  switch (type) {
    case ArgType::Text:
      return ArgValue(QTRY(r.string()));
    case ArgType::Bool:
      return ArgValue(QTRY(r.boolean()));
    case ArgType::Settings: {
      Settings s;
      QTRY_VOID(read_settings(r, s));
      return ArgValue(std::move(s));
    }
  }
  // Reached only by a type without a case above; a new ArgType needs its own case there.
  return quillet::fail(json::Error{"unknown argument type"});
}

}  // namespace

std::span<const CommandRow> command_table() {
  return kCommands;
}

// The match is exact, case included. The pointer leads into the static table, so it can be kept
// for later use, as the spawned task does.
const CommandRow* find_command(std::string_view name) {
  for (const auto& row : kCommands)
    if (row.name == name) return &row;
  return nullptr;
}

// Values are collected by declared position, then checked for gaps. For account_login,
// {"password":"p","x":1,"email":"e"} fills got[1], skips x, fills got[0] and gives the list e, p.
quillet::Result<Args, std::string> read_args(const CommandRow& row, std::string_view args_json) {
  Args out;
  // A command without arguments never looks at the JSON, so even malformed text is accepted for
  // it.
  if (row.args.empty()) return out;
  std::vector<std::optional<ArgValue>> got(row.args.size());
  // The shell hands over one parsed object: a repeated key keeps its last value.
  std::size_t failed_at = 0;
  auto status = json::read_document(args_json, [&](json::Reader& r) -> json::Status {
    auto kind = QTRY(r.peek());
    if (kind != json::Kind::Object) return quillet::fail(r.invalid_type("a map"));
    QTRY_VOID(r.begin_object());
    std::string_view key;
    for (;;) {
      bool more = QTRY(r.next_member(key));
      if (!more) return {};
      std::size_t i = 0;
      while (i < row.args.size() && row.args[i].key != key) ++i;
      // An undeclared key is not an error, but its value must still be consumed for the reader to
      // reach the next member.
      if (i == row.args.size()) {
        QTRY_VOID(r.skip());
        continue;
      }
      // Set before the value is read, so a value of the wrong type is reported under its own key.
      // An error before any known key, such as a document that is no object, is reported under the
      // first argument.
      failed_at = i;
      got[i] = QTRY(read_arg(r, row.args[i].type));
    }
  });
  if (!status.ok())
    return quillet::fail(
        invalid_args_text(row.args[failed_at].key, row.name, status.error().message));
  // Gaps are found in declared order, so with several keys missing the first declared one is
  // named.
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (!got[i])
      return quillet::fail(invalid_args_text(
          row.args[i].key, row.name, fmt::format("missing required key {}", row.args[i].key)));
    out.push_back(std::move(*got[i]));
  }
  return out;
}

// False means only that the name is unknown, and the responder is then untouched. Refused
// arguments still count as a handled call.
bool invoke_handler(App& app, CommandCall& call) {
  const CommandRow* row = find_command(call.name);
  if (row == nullptr) return false;
  auto args = read_args(*row, call.args);
  if (!args.ok()) {
    call.responder.reject_text(std::move(args).error());
    return true;
  }
  if (row->mode == RunMode::Inline) {
    call.responder.answer(row->handler(app, args.value()));
    return true;
  }
  // The task may outlive this call, so it owns the arguments and a copy of the responder. The app
  // is held by reference and must outlive the task.
  app.runtime().spawn([&app, row, a = std::move(args).value(), responder = call.responder](
                          std::stop_token) mutable { responder.answer(row->handler(app, a)); });
  return true;
}

}  // namespace morvane::launcher
