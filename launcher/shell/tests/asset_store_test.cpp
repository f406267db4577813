// The embedded asset store and the way the shell answers the page's requests:
// exact-match lookup, damaged streams, the fallbacks to the page, the policy on
// HTML answers only.

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <optional>
#include <string>
#include <vector>

#include "morvane-shell/asset_store.h"
#include "morvane-shell/policy.h"
#include "morvane-shell/resolver.h"

namespace morvane::launcher {
namespace {

// Checks how page requests become answers, first on a small store built by hand and then on the
// one generated from the page build. The compression and hash helpers make the inputs and expected
// values, and the fixture packs them into a sorted store with some unreadable streams. Lookup
// tests pin down exact matching, resolver tests add the fallbacks on top of it, and policy tests
// compare the header text built from the store's hashes. The fixture's strings must stay in place
// while its entries are being built.
std::string brotli(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  // The size goes in as the buffer's capacity and comes back as the number of bytes written. The
  // resize below then cuts off the unused zeros; left on, they would be stray bytes after the
  // stream, which the store counts as missing.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                    BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// Builds a script hash in the form a content security policy expects: the base64 of the SHA-256
// digest, inside single quotes. The quotes are part of the result, so callers can join it into the
// policy as it is.
std::string sha256_source(std::string_view bytes) {
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  // 32 digest bytes encode to 44 characters plus the terminating zero that EVP_EncodeBlock writes,
  // so 64 bytes are enough. The returned length leaves that zero out.
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, md, 32);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

const std::string kHtml = "<!doctype html><script type=module src=/assets/index-AbC.js></script>";
const std::string kScript = "console.log('page')";
// Computed from kScript during start-up, so it has to stay below it: constants in one source file
// are initialised in the order they are written.
const std::string kHash = sha256_source(kScript);

// A store as the generator makes it, sorted by path; a few entries broken on purpose.
struct Fixture {
  // Holds the text of each path, type and compressed stream that the entries are made from.
  std::vector<std::string> streams;
  std::vector<AssetEntry> entries;
  std::vector<std::string_view> globals;
  std::vector<PageHashes> pages;
  // Optional because it can only be built once the constructor has filled the lists. Being the
  // last member it is also destroyed first, while the strings and lists it was built from still
  // exist.
  std::optional<AssetStore> store;

  explicit Fixture(bool with_index = true) {
    struct Raw {
      std::string path, mime, stream;
    };
    std::string good_image = brotli("RIFF....WEBPVP8 ");
    // Brotli carries no checksum: damage that the decoder can see is a broken
    // structure (here a reserved window size and meta-blocks of garbage).
    std::string damaged = "\x11\xff\xfe\xfd" + good_image;
    // The cut stream lacks its last two bytes and the trailing one has a single extra byte, so
    // both begin as a valid stream and go wrong only at the end.
    std::vector<Raw> raw = {
        {"/about.html", "text/html", brotli("<p>about</p>")},
        {"/assets/bg-X1.webp", "image/webp", good_image},
        {"/assets/broken-Q.webp", "image/webp", damaged},
        {"/assets/cut-Q.webp", "image/webp", good_image.substr(0, good_image.size() - 2)},
        {"/assets/index-AbC.js", "text/javascript", brotli(kScript)},
        {"/assets/trailing-Q.webp", "image/webp", good_image + "x"},
        {"/assets/with space.css", "text/css", brotli("a{}")},
        {"/guide/index.html", "text/html", brotli("<p>guide</p>")},
    };
    // The position does not matter, because the sort below settles the order: the page goes in
    // before the script and ends up last, after "/guide/index.html".
    if (with_index) raw.insert(raw.begin() + 4, {"/index.html", "text/html", brotli(kHtml)});
    std::sort(raw.begin(), raw.end(), [](auto& a, auto& b) { return a.path < b.path; });
    // Each entry adds three strings, so 27 with the index page and 24 without. Reserving them all
    // keeps the path and mime references below valid; a reallocation during the later push_back
    // calls would leave them dangling.
    streams.reserve(raw.size() * 3);
    for (auto& r : raw) {
      streams.push_back(r.path);
      const std::string& path = streams.back();
      streams.push_back(r.mime);
      const std::string& mime = streams.back();
      streams.push_back(r.stream);
      entries.push_back({path, mime, streams.back()});
    }
    globals.push_back(kHash);
    // The page is listed with no hashes of its own, so its policy consists of the global hash
    // alone.
    pages.push_back({"/index.html", {}});
    store.emplace(entries, globals, pages);
  }
};

TEST(AssetStore, LookupIsExactAndDecodesAfresh) {
  Fixture f;
  EXPECT_EQ(f.store->lookup("/index.html"), kHtml);
  EXPECT_EQ(f.store->lookup("/assets/index-AbC.js"), kScript);
  // The store does no tidying of paths: letter case, a missing first slash, a slash or space at
  // the end and a bare folder name all miss.
  for (const char* miss : {"/INDEX.html", "index.html", "/index.html/", "/assets/index-abc.js", "",
                           "/assets/bg-X1.webp ", "/assets"})
    EXPECT_EQ(f.store->lookup(miss), std::nullopt) << miss;
  // Damaged, truncated, and followed by stray bytes: each counts as missing.
  for (const char* bad : {"/assets/broken-Q.webp", "/assets/cut-Q.webp", "/assets/trailing-Q.webp"})
    EXPECT_EQ(f.store->lookup(bad), std::nullopt) << bad;
  // Reading the page again after the failed decodes shows that neither they nor the first read
  // changed what the store returns.
  EXPECT_EQ(f.store->lookup("/index.html"), kHtml);
}

TEST(AssetStore, PolicyHashesAreTheGlobalsThenThePagesOwn) {
  Fixture f;
  // 8 characters for the opening quote and "sha256-", 44 of base64 and 1 closing quote make 53.
  EXPECT_EQ(kHash.size(), 53u);
  EXPECT_EQ(f.store->policy_hashes("/index.html"), std::vector<std::string>{kHash});
  EXPECT_EQ(f.store->policy_hashes("/about.html"), std::vector<std::string>{kHash});
}

struct ResolveRow {
  const char* request;
  const char* resolved;  // nullptr: not found
  bool policy;
};

TEST(Resolver, RequestsAndTheirFallbacks) {
  // "/about" is found by adding ".html" and "/guide" by adding "/index.html"; whatever matches
  // nothing gets the index page. A damaged image does too, since its lookup comes back empty. The
  // incomplete escape in "/assets/with%2" is no error, just a path that matches nothing.
  const ResolveRow rows[] = {
      {"", "/index.html", true},
      {"/", "/index.html", true},
      {"/index", "/index.html", true},
      {"/index.html", "/index.html", true},
      {"/assets/", "/index.html", true},
      {"/assets/index-AbC.js", "/assets/index-AbC.js", false},
      {"/assets/index-AbC.js/", "/assets/index-AbC.js", false},
      {"/assets/missing-Z.webp", "/index.html", true},
      {"/assets/with%20space.css", "/assets/with space.css", false},
      {"/assets/with%2", "/index.html", true},
      {"/ASSETS/INDEX-ABC.JS", "/index.html", true},
      {"/assets/broken-Q.webp", "/index.html", true},
      {"/about", "/about.html", true},
      {"/guide", "/guide/index.html", true},
      {"/guide/", "/guide/index.html", true},
      {"//index.html", "/index.html", true},
      {"/%2e%2e/%2e%2e/etc/passwd", "/index.html", true},
  };
  Fixture f;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.request);
    auto r = resolve_asset(*f.store, row.request);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->path, row.resolved);
    EXPECT_EQ(r->body, f.store->lookup(row.resolved));
    EXPECT_EQ(r->policy.has_value(), row.policy);
    // The policy must come from the page that was found, not from the request: for "/guide" the
    // hashes are those of "/guide/index.html".
    if (row.policy) {
      EXPECT_EQ(r->mime, "text/html");
      EXPECT_EQ(*r->policy, page_policy(f.store->policy_hashes(row.resolved)));
    }
  }
}

// Leaving out the index page removes only the last fallback. "/about" still finds "/about.html",
// while unknown and damaged paths now give no answer at all.
TEST(Resolver, WithoutIndexOnlyExactPathsAnswer) {
  Fixture f(/*with_index=*/false);
  EXPECT_EQ(resolve_asset(*f.store, "/assets/index-AbC.js")->path, "/assets/index-AbC.js");
  EXPECT_EQ(resolve_asset(*f.store, "/about")->path, "/about.html");
  for (const char* miss : {"", "/", "/index", "/assets/missing.webp", "/assets/broken-Q.webp"})
    EXPECT_EQ(resolve_asset(*f.store, miss), std::nullopt) << miss;
}

// Hex digits may be in either case, and an incomplete or invalid escape stays as written without
// stopping the scan: in "%zz%41" the first part is kept and the second becomes "A".
TEST(Resolver, PercentDecoding) {
  EXPECT_EQ(percent_decode("a%20b%2Fc%2f"), "a b/c/");
  EXPECT_EQ(percent_decode("%"), "%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%zz%41"), "%zzA");
  // The expected string is built with a length, because a plain "\0" literal would compare as an
  // empty string.
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
  EXPECT_EQ(percent_decode("%D0%BC"), "\xD0\xBC");
}

TEST(Policy, ExactText) {
  const std::vector<std::string> hashes = {kHash};
  EXPECT_EQ(page_policy(hashes),
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
            "font-src 'self'; connect-src morvane-ipc: http://ipc.localhost; script-src 'self' " +
                kHash);
  // Without hashes the text ends right after 'self', with no space left over.
  EXPECT_EQ(page_policy({}),
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
            "font-src 'self'; connect-src morvane-ipc: http://ipc.localhost; script-src 'self'");
}

// The store generated from the page's build output: every entry decodes, its
// scripts are typed as scripts, and the script hash is the module's.
TEST(EmbeddedAssets, GeneratedFromThePageBuild) {
  const AssetStore& store = embedded_assets();
  ASSERT_TRUE(store.lookup("/index.html").has_value());
  EXPECT_EQ(store.mime("/index.html").value_or(""), "text/html; charset=utf-8");
  std::vector<std::string> script_hashes;
  std::string previous;
  for (const AssetEntry& e : store.entries()) {
    SCOPED_TRACE(std::string(e.path));
    // Strictly less, so this refuses a repeated path as well as a wrong order. The empty starting
    // value lets any non-empty first path pass.
    EXPECT_LT(previous, e.path);
    previous = e.path;
    auto bytes = store.lookup(e.path);
    ASSERT_TRUE(bytes.has_value());
    if (e.path.ends_with(".js")) {
      EXPECT_EQ(e.mime, "text/javascript; charset=utf-8");
      script_hashes.push_back(sha256_source(*bytes));
    }
    if (e.path.ends_with(".css")) {
      EXPECT_EQ(e.mime, "text/css; charset=utf-8");
    }
    if (e.path.ends_with(".webp")) {
      EXPECT_EQ(e.mime, "image/webp");
    }
  }
  auto hashes = store.policy_hashes("/index.html");
  // With an empty list the loop below would check nothing and the test would pass without proving
  // anything.
  ASSERT_FALSE(hashes.empty());
  for (const std::string& h : hashes) {
    EXPECT_EQ(h.size(), 53u);
    // Each hash in the page's policy must belong to the decoded bytes of a script in this same
    // store; a hash left from another build would match none of them.
    EXPECT_NE(std::find(script_hashes.begin(), script_hashes.end(), h), script_hashes.end()) << h;
  }
}

}  // namespace
}  // namespace morvane::launcher
