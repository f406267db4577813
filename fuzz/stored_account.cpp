// The stored sign-in file on hostile bytes, with a stand-in for the per-user protection
// (a marker before the bytes). What the reader accepts must be JSON with a non-empty
// token; the form written reads back equal, in the protected form, and its token comes
// only from "token_protected": with a protection that opens nothing it reads as nothing.

#include <string>

#include "fuzz_support.h"
#include "morvane-launcher/stored_account.h"
#include "record_writer.h"

namespace {

constexpr std::string_view kMark = "sealed:";

const morvane::launcher::TokenProtection& marker_protection() {
  static const morvane::launcher::TokenProtection p{
      [](std::string_view plain) -> quillet::Result<std::string, std::error_code> {
        return std::string(kMark) + std::string(plain);
      },
      [](std::string_view sealed) -> std::optional<std::string> {
        if (!sealed.starts_with(kMark)) return std::nullopt;
        return std::string(sealed.substr(kMark.size()));
      },
  };
  return p;
}

const morvane::launcher::TokenProtection& closed_protection() {
  static const morvane::launcher::TokenProtection p{
      marker_protection().protect,
      [](std::string_view) -> std::optional<std::string> { return std::nullopt; },
  };
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvane::launcher;
  const std::string_view text = fuzz::as_text(data, size);
  auto first = parse_stored_account(text, marker_protection());
  if (!first) return 0;
  FUZZ_CHECK(fuzz::is_json(text), "accepted a document that is not JSON");
  FUZZ_CHECK(!first->account.token.empty(), "accepted an empty token");

  auto written = stored_account_text(first->account, marker_protection());
  FUZZ_CHECK(written, "the record could not be written");
  auto again = parse_stored_account(*written, marker_protection());
  FUZZ_CHECK(again, "the form written does not read:\n" + *written);
  FUZZ_CHECK(!again->plain_form, "the form written is the plain form:\n" + *written);
  FUZZ_CHECK(again->account == first->account, "written and read again, it changed:\n" + *written);
  FUZZ_CHECK(!parse_stored_account(*written, closed_protection()),
             "the form written gives a token without unprotecting it:\n" + *written);
  return 0;
}
