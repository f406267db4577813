#include "morvane-engine/launch.h"

#include <fmt/format.h>

#include "morvane-engine/fsutil.h"
#include "morvane-engine/log.h"
#include "quillet-core/text.h"

namespace morvane {

namespace {

constexpr std::string_view kServerPrefix = "{server.";

// Replaces every occurrence of `needle`, scanning on after each inserted
// value, so a value holding the needle is never expanded again.
std::string replace_all(std::string_view text, std::string_view needle, std::string_view value) {
  std::string out;
  out.reserve(text.size());
  for (;;) {
    auto at = text.find(needle);
    if (at == std::string_view::npos) break;
    out.append(text.substr(0, at));
    out.append(value);
    text.remove_prefix(at + needle.size());
  }
  out.append(text);
  return out;
}

CmdError unknown_placeholder(std::string_view arg) {
  return {code::channel, fmt::format("неизвестный плейсхолдер в {}", arg)};
}

}  // namespace

CmdResult<std::string> expand_arg(std::string_view arg, const quillet::Server* server,
                                  std::optional<std::string_view> token) {
  if (arg.empty()) return std::string();
  if (arg.find(kServerPrefix) != std::string_view::npos && server == nullptr)
    return quillet::fail(CmdError(code::channel, "плейсхолдер без сервера"));

  // The text between the token's places is expanded on its own; the token is
  // joined in only after every piece has passed the check for stray braces.
  std::vector<std::string_view> pieces;
  std::string_view rest = arg;
  if (token) {
    for (auto at = rest.find(kTokenPlaceholder); at != std::string_view::npos;
         at = rest.find(kTokenPlaceholder)) {
      pieces.push_back(rest.substr(0, at));
      rest.remove_prefix(at + kTokenPlaceholder.size());
    }
  }
  pieces.push_back(rest);

  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string piece(pieces[i]);
    if (server != nullptr) {
      // The address first, so an address holding "{server.id}" gets the id.
      piece = replace_all(piece, "{server.address}", server->address);
      piece = replace_all(piece, "{server.id}", server->id);
    }
    if (piece.find('{') != std::string::npos) return quillet::fail(unknown_placeholder(arg));
    if (i > 0) out.append(*token);
    out.append(piece);
  }
  return out;
}

CmdResult<std::vector<std::string>> resolve_profile_args(const quillet::Channel& channel,
                                                         const quillet::LaunchProfile& profile,
                                                         std::optional<std::string_view> token) {
  const quillet::Server* server = nullptr;
  if (profile.needs_server) {
    server = channel.server(*profile.needs_server);
    if (server == nullptr)
      return quillet::fail(CmdError(
          code::channel, fmt::format("сервер {} не найден в канале", *profile.needs_server)));
  }
  std::vector<std::string> out;
  out.reserve(profile.args.size());
  for (const auto& arg : profile.args) out.push_back(QTRY(expand_arg(arg, server, token)));
  return out;
}

std::string logged_arg_list(const std::vector<std::string>& args, std::string_view secret) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out.append(", ");
    // Masked before quoting: escaping could otherwise change how the secret is spelled.
    if (secret.empty() || args[i].find(secret) == std::string::npos) {
      out.append(quillet::debug_quoted(args[i]));
      continue;
    }
    std::string masked = replace_all(args[i], secret, "***");
    // A secret holding "***" could be formed anew by the mask itself.
    if (masked.find(secret) != std::string::npos) masked = "***";
    out.append(quillet::debug_quoted(masked));
  }
  out.push_back(']');
  return out;
}

CmdResult<sys::ChildProcess> launch_game(const std::filesystem::path& root,
                                         const quillet::Manifest& manifest,
                                         const std::vector<std::string>& args,
                                         std::string_view token) {
  const quillet::LaunchInfo& launch = manifest.launch;
  // Joined component by component, so on Windows every "/" has become "\".
  const std::filesystem::path program = join_rel(root, launch.exe);
  if (!sys::path_exists(program))
    return quillet::fail(CmdError(code::not_installed, fmt::format("нет {}", launch.exe)));
  const std::filesystem::path working_dir =
      launch.working_dir.empty() ? root : join_rel(root, launch.working_dir);

  log::info(log::kLaunch, "запуск {} {}", path_utf8(program), logged_arg_list(args, token));

  auto started = sys::start_process(program, args, working_dir);
  if (!started.ok()) return quillet::fail(CmdError(code::launch, std::move(started).error()));
  return std::move(started).value();
}

}  // namespace morvane
