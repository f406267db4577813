#pragma once
// The launcher's update feed: the endpoint's placeholders, the feed document, the version
// order and the choice of the package for this platform. Pure functions; every failure is
// the text the self-update service reports.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillet-core/result.h"

namespace morvane::launcher {

template <class T>
using UpdateResult = quillet::Result<T, std::string>;

// The launcher is delivered for one platform, as an NSIS installer.
inline constexpr std::string_view kUpdateTarget = "windows";
inline constexpr std::string_view kUpdateArch = "x86_64";
inline constexpr std::string_view kUpdateBundle = "nsis";

// The platform keys looked up in "platforms", first present wins.
std::vector<std::string> update_platform_keys();

// The endpoint with "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}",
// plain or percent-encoded, replaced.
std::string expand_endpoint(std::string_view endpoint, std::string_view current_version);

// A full date and time by RFC 3339 ("2026-01-31T12:00:00Z", "...T12:00:00.5+03:00").
bool is_rfc3339(std::string_view text);

struct FeedPackage {
  std::string url;
  std::string signature;
};

struct Feed {
  std::string version;  // a semantic version, without the leading "v"s
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // In document order; none when the document has no "platforms".
  std::optional<std::vector<std::pair<std::string, FeedPackage>>> platforms;
  // The top-level package, used only without "platforms".
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

// Reads the feed document (a JSON object) with the strict reader.
UpdateResult<Feed> read_feed(std::string_view body);

// Whether the feed's version is strictly newer than `current` by semantic-version
// precedence, build metadata the last tie-break.
bool feed_is_newer(const Feed& feed, std::string_view current);

// The package for this platform: the first platform key present, or the top-level one.
UpdateResult<FeedPackage> choose_package(const Feed& feed);

}  // namespace morvane::launcher
