// State::from_json on hostile bytes. Every state it accepts must be written by
// to_json into a text that reads back to the same state, and to_json of that
// must be the same text again.

#include <string>

#include "fuzz_support.h"
#include "quillet-core/formats.h"
#include "record_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto first = quillet::State::from_json(text);
  if (!first) {
    FUZZ_CHECK(!first.error().message.empty(), "an error without a message");
    return 0;
  }
  FUZZ_CHECK(fuzz::is_json(text), "accepted a document that is not JSON");

  const std::string out = first->to_json();
  auto again = quillet::State::from_json(out);
  FUZZ_CHECK(again, out + "\n" + again.error().to_string());
  FUZZ_CHECK(*again == *first, "written and read again, the state changed:\n" + out);
  FUZZ_CHECK(again->to_json() == out, "to_json is not a fixed point:\n" + out);
  return 0;
}
