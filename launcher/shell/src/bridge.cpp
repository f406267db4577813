/*
 * Turns the JSON texts the page sends into typed messages and arguments, and builds the JSON
 * envelopes that go back. A message is read first, with its arguments still a JSON text inside a
 * string; the reader for the operation in question then parses that text. Readers return either a
 * filled struct or a refusal text ready to be shown to the page. Answers share one shape: an ok
 * flag, then a value or an error.
 */
#include "morvane-shell/bridge.h"

#include <fmt/format.h>

#include <array>

#include "quillet-core/json.h"

namespace morvane::launcher {
namespace {

namespace json = quillet::json;

// 16 MiB, tested before any parsing; a message of exactly this size still passes.
constexpr std::size_t kMaxMessage = 16 * 1024 * 1024;
constexpr unsigned kMaxDepth = 64;

std::string refusal(const json::Error& e) {
  return fmt::format("malformed bridge message: {}", e.to_string());
}

// Checks that the text is one JSON object without keeping anything of it: the value is skipped,
// which still walks through it to its end.
json::Status read_object_text(std::string_view text) {
  return json::read_document(
      text,
      [](json::Reader& r) -> json::Status {
        auto k = QTRY(r.peek());
        if (k != json::Kind::Object) return quillet::fail(r.invalid_type("an argument object"));
        return r.skip();
      },
      kMaxDepth);
}

}  // namespace

quillet::Result<BridgeMessage, std::string> read_bridge_message(std::string_view text) {
  if (text.size() > kMaxMessage) return quillet::fail(std::string("bridge message too large"));
  static constexpr std::array<json::FieldSpec, 3> kFields{
      {{"kind", true}, {"name", true}, {"args", true}}};
  // The index passed to the callback follows the order of kFields, so reordering the table means
  // reordering the branches below.
  static constexpr json::RecordSpec kSpec{"struct BridgeMessage", kFields};
  BridgeMessage m;
  auto read = json::read_document(
      text,
      [&](json::Reader& r) {
        return json::read_record(r, kSpec, [&](std::size_t i, json::Reader& r) -> json::Status {
          if (i == 0) {
            auto kind = QTRY(r.string_view());
            if (kind == "command") {
              m.kind = BridgeKind::Command;
            } else if (kind == "operation") {
              m.kind = BridgeKind::Operation;
            } else {
              return quillet::fail(r.error(fmt::format("unknown message kind `{}`", kind)));
            }
          } else if (i == 1) {
            m.name = QTRY(r.string());
            if (m.name.empty()) return quillet::fail(r.error("empty name"));
          } else {
            m.args = QTRY(r.string());
            // The arguments are parsed here just to refuse bad ones early; the text itself is
            // passed on unchanged. Being a document of its own, it gets a fresh depth limit of
            // kMaxDepth.
            auto obj = read_object_text(m.args);
            if (!obj) return quillet::fail(r.error("args: " + obj.error().to_string()));
          }
          return {};
        });
      },
      kMaxDepth);
  if (!read) return quillet::fail(refusal(read.error()));
  return m;
}

quillet::Result<ListenArgs, std::string> read_listen_args(std::string_view args, bool with_id) {
  static constexpr std::array<json::FieldSpec, 2> kFields{{{"event", true}, {"id", true}}};
  // Without an id the spec covers just the first field, so one table serves both listen (event)
  // and unlisten (event and id).
  const json::RecordSpec spec{"struct ListenArgs",
                              std::span<const json::FieldSpec>(kFields.data(), with_id ? 2 : 1)};
  ListenArgs out;
  auto read = json::read_document(args, [&](json::Reader& r) {
    return json::read_record(r, spec, [&](std::size_t i, json::Reader& r) -> json::Status {
      if (i == 0) {
        out.event = QTRY(r.string());
        if (out.event.empty()) return quillet::fail(r.error("empty event name"));
      } else {
        out.id = QTRY(r.u64());
      }
      return {};
    });
  });
  if (!read) return quillet::fail(refusal(read.error()));
  return out;
}

quillet::Result<DialogArgs, std::string> read_dialog_args(std::string_view args) {
  static constexpr std::array<json::FieldSpec, 4> kFields{
      {{"text", true}, {"title", false}, {"kind", false}, {"confirm", false}}};
  static constexpr json::RecordSpec kSpec{"struct DialogArgs", kFields};
  DialogArgs out;
  auto read = json::read_document(args, [&](json::Reader& r) {
    return json::read_record(r, kSpec, [&](std::size_t i, json::Reader& r) -> json::Status {
      switch (i) {
        case 0:
          out.text = QTRY(r.string());
          break;
        case 1:
          // An explicit null counts like an absent field: the default from DialogArgs stays. The
          // kind below is treated the same way.
          if (!QTRY(r.maybe_null())) out.title = QTRY(r.string());
          break;
        case 2:
          if (!QTRY(r.maybe_null())) {
            auto kind = QTRY(r.string_view());
            if (kind == "info") {
              out.kind = DialogKind::Info;
            } else if (kind == "warning") {
              out.kind = DialogKind::Warning;
            } else if (kind == "error") {
              out.kind = DialogKind::Error;
            } else {
              return quillet::fail(r.error(fmt::format("unknown dialog kind `{}`", kind)));
            }
          }
          break;
        default:
          out.confirm = QTRY(r.boolean());
      }
      return {};
    });
  });
  if (!read) return quillet::fail(refusal(read.error()));
  return out;
}

// The value is spliced in raw, so it must already be valid JSON: the text 7 gives an object with
// ok true and value 7, while a bare word would break the envelope.
std::string answer_value(std::string_view value) {
  json::Writer w;
  w.begin_object();
  w.key("ok");
  w.boolean(true);
  w.key("value");
  w.raw(value);
  w.end_object();
  return w.take();
}

// Takes JSON as well, so an error may be an object; plain text has to go through answer_refusal,
// which quotes it first.
std::string answer_error(std::string_view error_json) {
  json::Writer w;
  w.begin_object();
  w.key("ok");
  w.boolean(false);
  w.key("error");
  w.raw(error_json);
  w.end_object();
  return w.take();
}

std::string answer_refusal(std::string_view text) {
  return answer_error(json::quoted(text));
}

}  // namespace morvane::launcher
