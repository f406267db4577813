// The server status document on hostile bytes. What the reader accepts must be
// JSON, and to_json must write it into a text that reads back to the same
// status and is written again byte for byte.

#include <string>

#include "fuzz_support.h"
#include "morvane-engine/status.h"
#include "record_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto first = morvane::Status::deserialize(text);
  if (!first) {
    FUZZ_CHECK(!first.error().message.empty(), "an error without a message");
    return 0;
  }
  FUZZ_CHECK(fuzz::is_json(text), "accepted a document that is not JSON");

  const std::string out = first->to_json();
  auto again = morvane::Status::deserialize(out);
  FUZZ_CHECK(again, out + "\n" + again.error().to_string());
  FUZZ_CHECK(*again == *first, "written and read again, the status changed:\n" + out);
  FUZZ_CHECK(again->to_json() == out, "to_json is not a fixed point:\n" + out);
  return 0;
}
