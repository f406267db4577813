#include "morvane-engine/url.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "quillet-core/json.h"

using morvane::parse_url;
using morvane::Url;
using quillet::json::FieldSpec;
using quillet::json::Reader;
using quillet::json::RecordSpec;
using quillet::json::Status;

namespace {

// One row of the reference table: the components are those of a browser's
// URL object, present unless the reference refused the input.
struct Case {
  std::string input;
  std::optional<std::string> base;
  bool failure = false;
  std::string href, protocol, username, password, hostname, port, pathname, search, hash;
};

constexpr std::array<FieldSpec, 12> kCaseFields{{
    {"input", true},
    {"base", true},
    {"failure", true},
    {"href", false},
    {"protocol", false},
    {"username", false},
    {"password", false},
    {"hostname", false},
    {"port", false},
    {"pathname", false},
    {"search", false},
    {"hash", false},
}};
constexpr RecordSpec kCaseSpec{"struct Case", kCaseFields};

constexpr std::array<FieldSpec, 2> kTableFields{{{"generator", true}, {"cases", true}}};
constexpr RecordSpec kTableSpec{"struct Table", kTableFields};

Status read_case(Reader& r, Case& c) {
  return quillet::json::read_record(r, kCaseSpec, [&](std::size_t i, Reader& r) -> Status {
    std::string* const text[] = {&c.input,    nullptr,     nullptr,     &c.href,
                                 &c.protocol, &c.username, &c.password, &c.hostname,
                                 &c.port,     &c.pathname, &c.search,   &c.hash};
    if (i == 1) {
      if (QTRY(r.maybe_null())) return {};
      c.base = QTRY(r.string());
      return {};
    }
    if (i == 2) {
      c.failure = QTRY(r.boolean());
      return {};
    }
    *text[i] = QTRY(r.string());
    return {};
  });
}

std::vector<Case> load_cases() {
  const char* root = std::getenv("MORVANE_SOURCE_DIR");
  if (root == nullptr) {
    ADD_FAILURE() << "MORVANE_SOURCE_DIR is not set";
    return {};
  }
  std::ifstream in(std::string(root) + "/libs/morvane-engine/tests/data/url_cases.json",
                   std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<Case> cases;
  std::string generator;
  auto st = quillet::json::read_document(text.str(), [&](Reader& r) {
    return quillet::json::read_record(r, kTableSpec, [&](std::size_t i, Reader& r) -> Status {
      if (i == 0) {
        generator = QTRY(r.string());
        return {};
      }
      return quillet::json::read_list(r, [&](Reader& r) -> Status {
        cases.emplace_back();
        return read_case(r, cases.back());
      });
    });
  });
  if (!st.ok()) ADD_FAILURE() << "url_cases.json: " << st.error().to_string();
  return cases;
}

std::string describe(const Case& c) {
  return "input " + quillet::json::quoted(c.input) + " base " +
         (c.base ? quillet::json::quoted(*c.base) : "none");
}

Url must_parse(std::string_view input) {
  auto r = parse_url(input);
  EXPECT_TRUE(r.ok()) << input << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? *r : Url{};
}

TEST(UrlParse, AgreesWithTheReferenceTable) {
  const std::vector<Case> cases = load_cases();
  ASSERT_GT(cases.size(), 300u);
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c));
    std::optional<Url> base;
    if (c.base) {
      auto b = parse_url(*c.base);
      ASSERT_TRUE(b.ok()) << b.error();
      base = *b;
    }
    auto r = parse_url(c.input, base ? &*base : nullptr);
    if (c.failure) {
      EXPECT_FALSE(r.ok()) << "parsed as " << r->href();
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    const Url& u = *r;
    EXPECT_EQ(u.scheme + ":", c.protocol);
    if (c.protocol != "http:" && c.protocol != "https:") {
      // Other schemes are recognised, not taken apart; only their host is found.
      EXPECT_FALSE(u.is_special());
      EXPECT_EQ(u.host, c.hostname);
      continue;
    }
    EXPECT_EQ(u.href(), c.href);
    EXPECT_EQ(u.username, c.username);
    EXPECT_EQ(u.password, c.password);
    EXPECT_EQ(u.host, c.hostname);
    EXPECT_EQ(u.port ? std::to_string(*u.port) : "", c.port);
    EXPECT_EQ(u.path, c.pathname);
    EXPECT_EQ(u.query && !u.query->empty() ? "?" + *u.query : "", c.search);
    EXPECT_EQ(u.fragment && !u.fragment->empty() ? "#" + *u.fragment : "", c.hash);

    // The canonical form parses back to itself.
    auto again = parse_url(u.href());
    ASSERT_TRUE(again.ok()) << u.href() << ": " << again.error();
    EXPECT_EQ(again->href(), u.href());
  }
}

TEST(UrlParse, ErrorsNameTheFailure) {
  struct Row {
    const char* input;
    const char* error;
  };
  const Row rows[] = {
      {"example.com/x", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"http://", "empty host"},
      {"http://user@/", "empty host"},
      {"http://:80/", "empty host"},
      {"http://h:8a/", "invalid port"},
      {"http://h:65536/", "port out of range"},
      {"http://h:99999999999999999999999/", "port out of range"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://x.0x/", "invalid IPv4 address"},
      {"http://[1::2::3]/", "invalid IPv6 address"},
      {"http://[::1/", "unclosed IPv6 address"},
      {"http://a b/", "forbidden code point in host"},
      {"http://a%2fb/", "forbidden code point in host"},
      {"http://xn--a.com/", "invalid international domain name"},
      {"http://%ff/", "invalid international domain name"},
      {"ftp://a b/", "forbidden code point in host"},
      {"ftp://user@/", "empty host"},
      {"foo://a<b/", "forbidden code point in host"},
      {"foo://:80/", "empty host"},
      {"foo://h:x/", "invalid port"},
      {"foo://h:65536/", "port out of range"},
  };
  for (const Row& row : rows) {
    auto r = parse_url(row.input);
    ASSERT_FALSE(r.ok()) << row.input;
    EXPECT_EQ(r.error(), row.error) << row.input;
  }
}

TEST(UrlParse, OtherSchemesKeepTheirTextAndTakeNoRelativeReferences) {
  const Url mailto = must_parse(" MailTo:Someone@Example.COM ");
  EXPECT_EQ(mailto.scheme, "mailto");
  EXPECT_EQ(mailto.href(), "mailto:Someone@Example.COM");
  EXPECT_FALSE(mailto.is_special());

  auto rel = parse_url("x", &mailto);
  ASSERT_FALSE(rel.ok());
  EXPECT_EQ(rel.error(), "relative URL against a base of another scheme");
  auto abs = parse_url("https://h/x", &mailto);
  ASSERT_TRUE(abs.ok()) << abs.error();
  EXPECT_EQ(abs->href(), "https://h/x");
}

TEST(UrlParse, BytesThatAreNotUtf8) {
  // Percent-encoded byte for byte outside the host, refused in it.
  EXPECT_EQ(must_parse("http://h/\xff\xc3?\xfe#\x80").href(), "http://h/%FF%C3?%FE#%80");
  EXPECT_EQ(must_parse("http://\xff:\xfe@h/").href(), "http://%FF:%FE@h/");
  EXPECT_FALSE(parse_url("http://a\xff/").ok());
  EXPECT_FALSE(parse_url("http://\xc3/").ok());
}

TEST(UrlRender, CredentialsNeverReachTheLogForm) {
  struct Row {
    const char* input;
    const char* logged;
  };
  const Row rows[] = {
      {"https://user:secret@h.example:8443/p?q=1#f", "https://h.example:8443/p?q=1#f"},
      {"http://:secret@h/", "http://h/"},
      {"http://user@h/", "http://h/"},
      {"http://h/a@b?c@d", "http://h/a@b?c@d"},
      {"ftp://user:secret@h/x", "ftp://h/x"},
      {"foo://a:b@c@h?x@y", "foo://h?x@y"},
      {"foo://h/a@b", "foo://h/a@b"},
      {"foo://a\\b@h/", "foo://h/"},  // a backslash does not end this authority
      {"ftp:/user:secret@h/x", "ftp:/h/x"},
      {"ftp:\\\\user:secret@h/x", "ftp:\\\\h/x"},
      {"mailto:a@b", "mailto:a@b"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(must_parse(row.input).href_without_credentials(), row.logged);
}

TEST(UrlHost, LoopbackIsDecidedOnTheCanonicalHost) {
  struct Row {
    const char* input;
    bool loopback;
  };
  const Row rows[] = {
      {"http://localhost/", true},
      {"http://LocalHost:8080/x", true},
      {"http://127.0.0.1/", true},
      {"http://0x7f.1/", true},
      {"http://2130706433/", true},
      {"http://[::1]:1/", true},
      {"http://[0:0:0:0:0:0:0:1]/", true},
      {"http://127.0.0.2/", false},
      {"http://localhost./", false},
      {"http://localhost.example/", false},
      {"http://[::2]/", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://example.com/", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(must_parse(row.input).host_is_loopback(), row.loopback) << row.input;
}

}  // namespace
