/*
 * Reads an updater response into a Feed and picks the package for this platform. read_feed walks
 * the JSON members: field_of maps a key to a Field, and read_member checks and stores its value. A
 * feed has one of two shapes, a `platforms` map or a single top-level `url` with `signature`, and
 * choose_package handles both. Around that, expand_endpoint fills in the address to ask and
 * feed_is_newer compares versions. Failures travel as text.
 */
#include "morvane-launcher/update_feed.h"

#include <array>

#include <fmt/format.h>

#include "morvane-engine/status.h"
#include "morvane-engine/url.h"
#include "quillet-core/json.h"

namespace morvane::launcher {

namespace json = quillet::json;

namespace {

constexpr std::string_view kUrlNotSet = "the `url` field was not set on the updater response";
constexpr std::string_view kSignatureNotSet =
    "the `signature` field was not set on the updater response";

// The search resumes after the inserted text, so a value that contains `from` is not expanded
// again. `from` must not be empty, or the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// Reads exactly `n` decimal digits: in "2024-05", position 5 and length 2 give 5. After a false
// return `value` may be unset or hold part of a number, so callers must not use it.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& value) {
  if (at + n > s.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

// A position past the end is false, which lets callers chain checks without testing the length.
bool at_is(std::string_view s, std::size_t at, std::string_view chars) {
  return at < s.size() && chars.find(s[at]) != std::string_view::npos;
}

// `month` must be 1 to 12, as it indexes the table. Century years are leap years when 400 divides
// them: February has 28 days in 1900 and 29 in 2000.
int days_in_month(int year, int month) {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// A null leaves `out` untouched, so a null member and an absent one look the same afterwards.
json::Status read_optional_text(json::Reader& r, std::optional<std::string>& out) {
  if (QTRY(r.maybe_null())) return {};
  out = QTRY(r.string());
  return {};
}

// A URL member: a text that parses as a URL.
json::Status read_url(json::Reader& r, std::string& out) {
  auto text = QTRY(r.string());
  if (auto parsed = parse_url(text); !parsed)
    return quillet::fail(r.error(fmt::format("invalid value: string {}, expected a URL: {}",
                                             json::quoted(text), parsed.error())));
  out = std::move(text);
  return {};
}

constexpr std::array<json::FieldSpec, 2> kPackageFields{{{"url", true}, {"signature", true}}};
constexpr json::RecordSpec kPackageSpec{"struct PlatformPackage", kPackageFields};

json::Status read_platforms(json::Reader& r,
                            std::vector<std::pair<std::string, FeedPackage>>& out) {
  auto kind = QTRY(r.peek());
  if (kind != json::Kind::Object) return quillet::fail(r.invalid_type("a map"));
  QTRY_VOID(r.begin_object());
  std::string_view key_view;
  for (;;) {
    bool more = QTRY(r.next_member(key_view));
    if (!more) return {};
    // Copied before the package is read through the same reader, then moved into the list with it.
    std::string key(key_view);
    for (const auto& [k, v] : out)
      if (k == key) return quillet::fail(json::detail::duplicate_field(r, key));
    FeedPackage package;
    // Packages for other platforms are checked too: one bad URL fails the whole feed, even if this
    // platform's entry is good.
    QTRY_VOID(
        json::read_record(r, kPackageSpec, [&](std::size_t i, json::Reader& rr) -> json::Status {
          if (i == 0) return read_url(rr, package.url);
          package.signature = QTRY(rr.string());
          return json::Status{};
        }));
    out.emplace_back(std::move(key), std::move(package));
  }
}

// kFieldCount is both the size of the arrays indexed by Field and the mark of an unknown key.
enum Field { kVersion, kNotes, kPubDate, kPlatforms, kUrl, kSignature, kFieldCount };

Field field_of(std::string_view key) {
  // Two spellings of one field: a feed with both "version" and "name" fails as a duplicate
  // "version".
  if (key == "version" || key == "name") return kVersion;
  if (key == "notes") return kNotes;
  if (key == "pub_date") return kPubDate;
  if (key == "platforms") return kPlatforms;
  if (key == "url") return kUrl;
  if (key == "signature") return kSignature;
  return kFieldCount;
}

// Indexed by Field, so the order must follow the enum.
constexpr std::array<std::string_view, kFieldCount> kFieldNames{"version",   "notes", "pub_date",
                                                                "platforms", "url",   "signature"};

json::Status read_member(json::Reader& r, Field f, Feed& feed) {
  switch (f) {
    case kVersion: {
      auto text = QTRY(r.string());
      // Leading "v"s are dropped before the check: "v1.2.3" is stored as "1.2.3", while an error
      // quotes the text as it came.
      std::string_view v = text;
      while (!v.empty() && v.front() == 'v') v.remove_prefix(1);
      if (!is_semver(v))
        return quillet::fail(r.error(fmt::format(
            "invalid value: string {}, expected a semantic version", json::quoted(text))));
      feed.version = std::string(v);
      return {};
    }
    case kNotes:
      return read_optional_text(r, feed.notes);
    case kPubDate: {
      QTRY_VOID(read_optional_text(r, feed.pub_date));
      if (feed.pub_date && !is_rfc3339(*feed.pub_date))
        return quillet::fail(
            r.error(fmt::format("invalid value: string {}, expected an RFC 3339 date and time",
                                json::quoted(*feed.pub_date))));
      return {};
    }
    case kPlatforms: {
      if (QTRY(r.maybe_null())) return {};
      // Reached for a non-null value alone, so null counts as no map. An empty object does count
      // as a map, and choose_package then finds no match in it.
      feed.platforms.emplace();
      return read_platforms(r, *feed.platforms);
    }
    case kUrl: {
      if (QTRY(r.maybe_null())) return {};
      feed.url.emplace();
      return read_url(r, *feed.url);
    }
    case kSignature:
      return read_optional_text(r, feed.signature);
    case kFieldCount:
      break;
  }
  // The value of an unknown member must be consumed, or the reader would not stand at the next
  // member.
  return r.skip();
}

}  // namespace

std::vector<std::string> update_platform_keys() {
  std::string os_arch = fmt::format("{}-{}", kUpdateTarget, kUpdateArch);
  // Most specific key first; choose_package tries them in this order.
  return {fmt::format("{}-{}", os_arch, kUpdateBundle), os_arch};
}

std::string expand_endpoint(std::string_view endpoint, std::string_view current_version) {
  std::string out(endpoint);
  const std::array<std::pair<std::string_view, std::string_view>, 4> names{{
      {"current_version", current_version},
      {"target", kUpdateTarget},
      {"arch", kUpdateArch},
      {"bundle_type", kUpdateBundle},
  }};
  for (const auto& [name, value] : names) {
    // In a format string a doubled brace stands for one, so for "target" this looks for
    // {{target}}. The next line looks for the same name with its braces percent-encoded, as in
    // %7B%7Btarget%7D%7D.
    replace_all(out, fmt::format("{{{{{}}}}}", name), value);
    replace_all(out, fmt::format("%7B%7B{}%7D%7D", name), value);
  }
  return out;
}

bool is_rfc3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The first 19 characters have fixed positions, as in 2024-02-29T12:30:00. Evaluation stops at
  // the first failure, so the numbers are read below only when they have all been set.
  if (!digits(s, 0, 4, year) || !at_is(s, 4, "-") || !digits(s, 5, 2, month) || !at_is(s, 7, "-") ||
      !digits(s, 8, 2, day) || !at_is(s, 10, "Tt") || !digits(s, 11, 2, hour) ||
      !at_is(s, 13, ":") || !digits(s, 14, 2, minute) || !at_is(s, 16, ":") ||
      !digits(s, 17, 2, second))
    return false;
  // The month is tested before days_in_month uses it as an index. Second 60 is allowed for leap
  // seconds.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60)
    return false;
  // What follows is an optional fraction and a required zone. In 2024-02-29T12:30:00.5+02:00 the
  // fraction moves `at` from 19 to 21, and the offset must end the text at 21 + 6 = 27.
  std::size_t at = 19;
  if (at_is(s, at, ".")) {
    std::size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == start) return false;
  }
  if (at_is(s, at, "Zz")) return at + 1 == s.size();
  int off_h, off_m;
  return at_is(s, at, "+-") && digits(s, at + 1, 2, off_h) && at_is(s, at + 3, ":") &&
         digits(s, at + 4, 2, off_m) && off_h <= 23 && off_m <= 59 && at + 6 == s.size();
}

UpdateResult<Feed> read_feed(std::string_view body) {
  Feed feed;
  auto status = json::read_document(body, [&](json::Reader& r) -> json::Status {
    auto kind = QTRY(r.peek());
    if (kind != json::Kind::Object) return quillet::fail(r.invalid_type("struct RemoteRelease"));
    QTRY_VOID(r.begin_object());
    std::array<bool, kFieldCount> seen{};
    std::string_view key;
    for (;;) {
      bool more = QTRY(r.next_member(key));
      if (!more) break;
      Field f = field_of(key);
      if (f != kFieldCount) {
        // Without this a repeated member would overwrite the earlier value. Unknown keys may
        // repeat.
        if (seen[f]) return quillet::fail(json::detail::duplicate_field(r, kFieldNames[f]));
        seen[f] = true;
      }
      QTRY_VOID(read_member(r, f, feed));
    }
    if (!seen[kVersion]) return quillet::fail(json::detail::missing_field(r, "version"));
    return {};
  });
  if (!status) return quillet::fail(status.error().to_string());
  // Without a map, the top-level pair is the one source of a package, so both halves are required.
  if (!feed.platforms) {
    if (!feed.url) return quillet::fail(std::string(kUrlNotSet));
    if (!feed.signature) return quillet::fail(std::string(kSignatureNotSet));
  }
  return feed;
}

bool feed_is_newer(const Feed& feed, std::string_view current) {
  return version_less(current, feed.version);
}

UpdateResult<FeedPackage> choose_package(const Feed& feed) {
  // Checked again here, so that a Feed not made by read_feed gives an error and no empty optional
  // is dereferenced.
  if (!feed.platforms) {
    if (!feed.url) return quillet::fail(std::string(kUrlNotSet));
    if (!feed.signature) return quillet::fail(std::string(kSignatureNotSet));
    return FeedPackage{*feed.url, *feed.signature};
  }
  auto keys = update_platform_keys();
  // Keys form the outer loop, so the more specific key wins whatever the order of entries in the
  // feed.
  for (const auto& key : keys)
    for (const auto& [k, package] : *feed.platforms)
      if (k == key) return package;
  std::string list;
  for (const auto& key : keys) list += fmt::format("{}\"{}\"", list.empty() ? "" : ", ", key);
  return quillet::fail(fmt::format(
      "None of the fallback platforms `[{}]` were found in the response `platforms` object", list));
}

}  // namespace morvane::launcher
