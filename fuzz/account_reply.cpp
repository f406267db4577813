// The account service's reply on hostile bytes. What the reader accepts must be JSON;
// its page form must read back to the same view with no token, and be written again
// byte for byte, so nothing it accepts carries the token into the page form.

#include <string>

#include "fuzz_support.h"
#include "morvane-launcher/account.h"
#include "record_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto first = morvane::launcher::read_account_reply(text);
  if (!first) {
    FUZZ_CHECK(!first.error().message.empty(), "an error without a message");
    return 0;
  }
  FUZZ_CHECK(fuzz::is_json(text), "accepted a document that is not JSON");

  const std::string page = morvane::launcher::account_view_json(first->view);
  auto again = morvane::launcher::read_account_reply(page);
  FUZZ_CHECK(again, page + "\n" + again.error().to_string());
  FUZZ_CHECK(again->token.empty(), "the page form carries a token:\n" + page);
  FUZZ_CHECK(again->view == first->view, "written and read again, the view changed:\n" + page);
  FUZZ_CHECK(morvane::launcher::account_view_json(again->view) == page,
             "the page form is not a fixed point:\n" + page);
  return 0;
}
