// The update feed document, the version order and the RFC 3339 check on hostile texts.
// A document read has a semantic version without a leading "v", a date in RFC 3339 form
// when it has one, and a package can be chosen or refused without fault; the feed's
// version is never newer than itself, and of two versions at most one is newer.

#include <string>

#include "fuzz_support.h"
#include "morvane-engine/status.h"
#include "morvane-launcher/update_feed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvane::launcher;
  std::string_view text = fuzz::as_text(data, size);
  (void)is_rfc3339(text);
  auto feed = read_feed(text);
  if (!feed) return 0;
  const std::string& v = feed->version;
  FUZZ_CHECK(morvane::is_semver(v), v);
  FUZZ_CHECK(v.empty() || v.front() != 'v', v);
  if (feed->pub_date) FUZZ_CHECK(is_rfc3339(*feed->pub_date), *feed->pub_date);
  FUZZ_CHECK(!feed_is_newer(*feed, v), v);
  for (const char* other : {"0.3.2", "0.3.3-beta", "0.3.2+build", "1.0.0"}) {
    Feed o;
    o.version = other;
    FUZZ_CHECK(!(feed_is_newer(*feed, other) && feed_is_newer(o, v)), v + " and " + other);
  }
  auto package = choose_package(*feed);
  if (package) FUZZ_CHECK(!package->url.empty(), v);
  return 0;
}
