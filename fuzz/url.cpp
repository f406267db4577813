// The URL parser on hostile text. Input: a base URL on the first line, the
// input on the rest; the input is parsed alone and against the base. Every
// URL parsed must serialise to a fixed point (parsing its href gives the same
// URL again); an http or https URL is written in printable ASCII only, has a
// host and a path from "/", and loses its credentials, nothing else, when
// written without them.

#include <string>

#include "fuzz_support.h"
#include "morvane-engine/url.h"

namespace {

using morvane::Url;

std::string describe(const Url& u) {
  std::string out = "scheme=" + u.scheme + " user=" + u.username + " pass=" + u.password +
                    " host=" + u.host + " port=" + (u.port ? std::to_string(*u.port) : "-") +
                    " path=" + u.path + " query=" + (u.query ? "?" + *u.query : "-") +
                    " fragment=" + (u.fragment ? "#" + *u.fragment : "-");
  return out;
}

bool same(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.username == b.username && a.password == b.password &&
         a.host == b.host && a.port == b.port && a.path == b.path && a.query == b.query &&
         a.fragment == b.fragment;
}

void check(const Url& u, std::string_view input) {
  const std::string href = u.href();
  auto again = morvane::parse_url(href);
  FUZZ_CHECK(again, "the href does not parse: " + href + " (" + again.error() + ") from " +
                        std::string(input));
  FUZZ_CHECK(same(*again, u), "parsing the href gives another URL: " + describe(u) + " vs " +
                                  describe(*again) + " from " + std::string(input));
  FUZZ_CHECK(again->href() == href, "the href is not a fixed point: " + href);
  if (!u.is_special()) return;

  for (char c : href)
    FUZZ_CHECK(c > 0x20 && c < 0x7F, "the href holds a byte that is not printable ASCII: " + href);
  FUZZ_CHECK(!u.host.empty(), "no host: " + href);
  FUZZ_CHECK(!u.path.empty() && u.path.front() == '/', "the path does not start with /: " + href);

  auto bare = morvane::parse_url(u.href_without_credentials());
  FUZZ_CHECK(bare, "the href without credentials does not parse: " + href);
  Url want = u;
  want.username.clear();
  want.password.clear();
  FUZZ_CHECK(same(*bare, want), "the href without credentials is another URL: " + href);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const std::size_t nl = text.find('\n');
  const std::string_view base_text = nl == std::string_view::npos ? text : text.substr(0, nl);
  const std::string_view input = nl == std::string_view::npos ? text : text.substr(nl + 1);

  auto base = morvane::parse_url(base_text);
  if (base) check(*base, base_text);
  if (auto alone = morvane::parse_url(input)) check(*alone, input);
  if (base && base->is_special())
    if (auto resolved = morvane::parse_url(input, &*base)) check(*resolved, input);
  return 0;
}
