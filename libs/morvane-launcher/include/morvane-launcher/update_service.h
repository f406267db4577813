#pragma once
// The launcher's self-update service: asks the update feed for a newer launcher, then
// downloads its package, checks the package's minisign signature, writes the installer
// into a private temporary folder, starts it and ends the process.
//
// It talks through an HTTP client of its own, not the engine's: its own user agent,
// redirects followed as any client follows them, certificates verified, a connect and an
// idle read time-out, bodies read up to kMaxUpdatePackage. Nothing reaches the disk
// before the signature has verified.
//
// Threading: the service is immutable after construction; check and install may run on
// any thread, several at once. install blocks its thread for the whole download.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morvane-engine/url.h"
#include "morvane-launcher/installer.h"
#include "morvane-launcher/update_feed.h"
#include "morvane-launcher/update_package.h"

namespace morvane::launcher {

// The service's settings, as the shell configuration gives them: its endpoints and the
// public key of its updater settings, and the package version.
struct UpdateSettings {
  std::vector<std::string> endpoints;
  std::string public_key;       // base64 of a minisign public-key text
  std::string current_version;  // the running launcher's, against which feeds compare
};

// An update a check found: what install needs.
struct PendingUpdate {
  std::string version;  // semantic-version text, without a leading "v"
  std::optional<std::string> notes;
  std::string download_url;
  std::string signature;
  UpdateSettings settings;
};

// What the program around the service gives it.
struct UpdateServiceOptions {
  // The launcher's own command-line arguments after the program name.
  std::vector<std::string> launcher_args;
  // Null: system_installer_starter().
  std::shared_ptr<InstallerStarter> starter;
  // Runs just before the installer starts (the launcher's log writes through; nothing
  // else is to be flushed).
  std::function<void()> before_exit;
  // Ends the process once the installer has started. Null: at once, with no clean-up.
  std::function<void(int code)> exit;
};

namespace update_testing {
// For tests only, passed to the constructor; nothing in the program sets these.
struct Hooks {
  std::string ca_pem;  // PEM certificates trusted instead of the system's store
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds read_timeout{30000};  // whole seconds; at least one
  std::uint64_t max_body = kMaxUpdatePackage;
};
}  // namespace update_testing

// The endpoints of one check, made from the service's settings.
class UpdateChecker {
 public:
  explicit UpdateChecker(UpdateSettings settings) : settings_(std::move(settings)) {}

  // Replaces the endpoint list; refuses any URL whose scheme is not https.
  UpdateResult<void> set_endpoints(const std::vector<Url>& endpoints);
  // Checks the settings before the first check.
  UpdateResult<void> finish();

  const UpdateSettings& settings() const { return settings_; }

 private:
  UpdateSettings settings_;
};

class UpdateService {
 public:
  explicit UpdateService(UpdateSettings settings, UpdateServiceOptions options = {},
                         update_testing::Hooks hooks = {});

  const UpdateSettings& settings() const { return settings_; }
  UpdateChecker checker() const { return UpdateChecker(settings_); }

  // Asks the checker's endpoints, in order, until one answers. None: no newer launcher.
  UpdateResult<std::optional<PendingUpdate>> check(const UpdateChecker& checker) const;
  // Downloads, verifies and starts the installer, then ends the process through
  // options.exit. Comes back only on failure, or when that exit comes back (tests).
  UpdateResult<void> install(const PendingUpdate& update) const;

  // "MorvaneUpdater/<version>".
  std::string user_agent() const;

 private:
  UpdateResult<std::optional<PendingUpdate>> check_one(const UpdateChecker& checker,
                                                       const std::string& endpoint) const;

  UpdateSettings settings_;
  UpdateServiceOptions options_;
  update_testing::Hooks hooks_;
};

}  // namespace morvane::launcher
