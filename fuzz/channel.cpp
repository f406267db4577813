// Channel::deserialize on hostile bytes. What it accepts must be JSON; written
// back in both record forms and read again it must come out the same.

#include <string>

#include "fuzz_support.h"
#include "quillet-core/formats.h"
#include "record_writer.h"

namespace {

using fuzz::RecordWriter;
using fuzz::write_optional;
using quillet::json::Writer;

// `as_array` is handed down to the nested records, so one output is wholly in one form. Keep the
// fields in the order of the format, since array form identifies a value by its place.
std::string write(const quillet::Channel& c, bool as_array) {
  Writer w;
  {
    // No call here closes the record; that is left to the end of `rec`'s scope, which is why the
    // inner block must finish before `take()`.
    RecordWriter rec(w, as_array);
    rec["schema"].u64(c.schema);
    rec["channel"].string(c.channel);
    rec["seq"].u64(c.seq);
    rec["version"].string(c.version);
    rec["manifest"].string(c.manifest);
    rec["manifest_sha256"].string(c.manifest_sha256);
    rec["published_at"].string(c.published_at);
    rec["min_launcher"].string(c.min_launcher);
    rec["servers"].begin_array();
    for (const auto& s : c.servers) {
      // Declared inside the loop so that each server's record ends before the next begins.
      RecordWriter srv(w, as_array);
      srv["id"].string(s.id);
      srv["title"].string(s.title);
      srv["address"].string(s.address);
      write_optional(srv["status"], s.status);
    }
    w.end_array();
    rec["launch_profiles"].begin_array();
    for (const auto& p : c.launch_profiles) {
      RecordWriter prof(w, as_array);
      prof["id"].string(p.id);
      prof["title"].string(p.title);
      write_optional(prof["needs_server"], p.needs_server);
      fuzz::write_strings(prof["args"], p.args);
    }
    w.end_array();
    rec["notes"].string(c.notes);
  }
  return w.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto first = quillet::Channel::deserialize(text);
  if (!first) {
    FUZZ_CHECK(!first.error().message.empty(), "an error without a message");
    return 0;
  }
  FUZZ_CHECK(fuzz::is_json(text), "accepted a document that is not JSON");
  for (const auto& s : first->servers) {
    const quillet::Server* found = first->server(s.id);
    // With two servers of the same id at indexes 0 and 1, both turns must find index 0. The
    // pointer comparison forces this on the first turn, and it relies on the lookup returning an
    // element of this same list.
    FUZZ_CHECK(found && found->id == s.id && found <= &s, "server lookup missed the first match");
  }

  // Always the object form, so results read from either form are compared as the same kind of
  // text.
  const std::string canonical = write(*first, false);
  for (bool as_array : {false, true}) {
    std::string out = write(*first, as_array);
    auto again = quillet::Channel::deserialize(out);
    // Must precede the dereference below. The macro evaluates its message only on failure, so
    // `error()` is not called on a good result.
    FUZZ_CHECK(again, out + "\n" + again.error().to_string());
    FUZZ_CHECK(write(*again, false) == canonical,
               "written and read again, the channel changed:\n" + out);
  }
  return 0;
}
