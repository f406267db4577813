// The shell's answer to a request path of the page, on hostile paths. Whatever
// the path, the answer is a store entry (never a file outside the store), its
// bytes are that entry's, and only an HTML answer carries the policy. The store
// is the one built from the page.

#include <string>

#include "fuzz_support.h"
#include "morvane-shell/asset_store.h"
#include "morvane-shell/policy.h"
#include "morvane-shell/resolver.h"

using morvane::launcher::AssetEntry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const morvane::launcher::AssetStore& store = morvane::launcher::embedded_assets();
  const std::string_view path = fuzz::as_text(data, size);
  auto r = morvane::launcher::resolve_asset(store, path);
  FUZZ_CHECK(r.has_value(), "the store has /index.html, yet no answer");
  bool listed = false;
  for (const AssetEntry& e : store.entries()) listed = listed || e.path == r->path;
  FUZZ_CHECK(listed, "answered with a path that is no store entry: " + r->path);
  FUZZ_CHECK(store.lookup(r->path) == r->body, "the body is not the entry's: " + r->path);
  const bool html = r->path.size() >= 5 && r->path.substr(r->path.size() - 5) == ".html";
  FUZZ_CHECK(r->policy.has_value() == html,
             "the policy on a non-HTML answer or missing: " + r->path);
  if (html)
    FUZZ_CHECK(*r->policy == morvane::launcher::page_policy(store.policy_hashes(r->path)),
               "another policy: " + *r->policy);
  return 0;
}
