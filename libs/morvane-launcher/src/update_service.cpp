#include "morvane-launcher/update_service.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "morvane-engine/log.h"
#include "morvane-engine/net.h"
#include "morvane-launcher/minisign.h"
#include "update_http.h"

namespace morvane::launcher {

namespace {

// Both ends count: 200 and 299 pass, 302 does not.
bool is_success(long status) {
  return status >= 200 && status <= 299;
}

}  // namespace

// The whole list is tested before the old one is cleared, so one refused URL leaves the earlier
// endpoints untouched. An empty list passes here; finish refuses it.
UpdateResult<void> UpdateChecker::set_endpoints(const std::vector<Url>& endpoints) {
  for (const auto& url : endpoints)
    if (url.scheme != "https")
      return quillet::fail(
          std::string("The configured updater endpoint must use a secure protocol like `https`."));
  settings_.endpoints.clear();
  for (const auto& url : endpoints) settings_.endpoints.push_back(url.href());
  return {};
}

UpdateResult<void> UpdateChecker::finish() {
  if (settings_.endpoints.empty())
    return quillet::fail(std::string("no updater endpoint is configured"));
  if (settings_.public_key.empty())
    return quillet::fail(std::string("no updater public key is configured"));
  return {};
}

UpdateService::UpdateService(UpdateSettings settings, UpdateServiceOptions options,
                             update_testing::Hooks hooks)
    : settings_(std::move(settings)), options_(std::move(options)), hooks_(std::move(hooks)) {
  if (!options_.starter) options_.starter = system_installer_starter();
  // The default exit skips destructors and atexit handlers. _Exit need not flush stdio buffers, so
  // fflush does that first.
  if (!options_.exit)
    options_.exit = [](int code) {
      std::fflush(nullptr);
      std::_Exit(code);
    };
}

std::string UpdateService::user_agent() const {
  return fmt::format("MorvaneUpdater/{}", settings_.current_version);
}

// The first endpoint that answers decides, even when its answer is "no update"; only an error
// moves on to the next. If the first fails and the second replies 204, the result is an empty
// optional. When all fail, the last error is returned.
UpdateResult<std::optional<PendingUpdate>> UpdateService::check(
    const UpdateChecker& checker) const {
  std::string last = "no updater endpoint is configured";
  for (const auto& endpoint : checker.settings().endpoints) {
    auto found = check_one(checker, endpoint);
    if (found) return found;
    last = std::move(found).error();
  }
  return quillet::fail(std::move(last));
}

UpdateResult<std::optional<PendingUpdate>> UpdateService::check_one(
    const UpdateChecker& checker, const std::string& endpoint) const {
  const UpdateSettings& settings = checker.settings();
  update_http::Client client{user_agent(), hooks_.ca_pem, hooks_.connect_timeout,
                             hooks_.read_timeout, hooks_.max_body};
  auto reply = update_http::get(client, expand_endpoint(endpoint, settings.current_version),
                                "application/json");
  if (!reply) {
    log::error(kUpdaterLogTarget, "failed to check for updates: {}", reply.error());
    return quillet::fail(std::move(reply).error());
  }
  if (reply->status == 204) return std::optional<PendingUpdate>();
  if (!is_success(reply->status)) {
    log::error(kUpdaterLogTarget, "update endpoint did not respond with a successful status code");
    return quillet::fail(std::string("Could not fetch a valid release JSON from the remote"));
  }
  // Only a JSON document that is no feed is the feed's failure, and logged as one.
  QTRY_VOID(update_http::decode_json(reply->body));
  auto feed = read_feed(reply->body);
  if (!feed) {
    log::error(kUpdaterLogTarget, "failed to deserialize update response: {}", feed.error());
    return quillet::fail(std::move(feed).error());
  }
  if (!feed_is_newer(*feed, settings.current_version)) return std::optional<PendingUpdate>();
  auto package = QTRY(choose_package(*feed));
  return std::optional<PendingUpdate>(
      PendingUpdate{feed->version, feed->notes, package.url, package.signature, settings});
}

UpdateResult<void> UpdateService::install(const PendingUpdate& update) const {
  auto url = parse_url(update.download_url);
  if (!url) return quillet::fail(fmt::format("invalid update download URL: {}", url.error()));
  // Plain http only earns a warning; the signature check below decides whether the bytes are used.
  if (url->scheme != "https")
    log::warn(kUpdaterLogTarget, "the update download URL {} does not use the `https` protocol",
              url->href_without_credentials());
  update_http::Client client{user_agent(), hooks_.ca_pem, hooks_.connect_timeout,
                             hooks_.read_timeout, hooks_.max_body};
  auto reply = QTRY(update_http::get(client, url->href(), "application/octet-stream"));
  if (!is_success(reply.status))
    return quillet::fail(
        fmt::format("`Download request failed with status: {}`", status_text(reply.status)));
  QTRY_VOID(minisign::verify_base64(update.settings.public_key, update.signature, reply.body));

  // Only now, with the signature verified, does anything of the package reach the disk.
  auto installer = QTRY(installer_of(std::move(reply.body)));
  auto file = QTRY(write_installer(installer));
  // getenv gives null when the variable is unset, and a std::string must not be built from null.
  const char* system_root = std::getenv("SYSTEMROOT");
  auto launch =
      installer_launch(installer.kind, file, options_.launcher_args,
                       system_root ? std::optional<std::string>(system_root) : std::nullopt);
  // Runs before the start is tried, so it has already run if the start fails.
  if (options_.before_exit) options_.before_exit();
  if (auto started = options_.starter->start(launch); !started) {
    // Nothing will run it: the installer goes with its private folder.
    std::error_code ignored;
    // The error_code form does not throw on a file system error, so the caller still gets the
    // start error.
    std::filesystem::remove_all(file.parent_path(), ignored);
    return quillet::fail(std::move(started).error());
  }
  // The default exit never returns; the line after it is reached only with a supplied exit that
  // does.
  options_.exit(0);
  return {};
}

}  // namespace morvane::launcher
