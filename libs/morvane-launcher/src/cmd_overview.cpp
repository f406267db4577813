// overview: everything the main screen shows, in one answer.

#include "morvane-engine/fetch.h"
#include "morvane-engine/fsutil.h"
#include "morvane-engine/log.h"
#include "morvane-engine/status.h"
#include "morvane-engine/status_fetch.h"
#include "morvane-engine/sys.h"
#include "morvane-launcher/account.h"
#include "morvane-launcher/app_state.h"
#include "morvane-launcher/commands.h"
#include "morvane-launcher/logging.h"
#include "morvane-launcher/payloads.h"

namespace morvane::launcher::cmd {

namespace {

// The profile named in the settings, else the channel's first; none without profiles.
const quillet::LaunchProfile* effective_profile(const quillet::Channel& channel,
                                                std::string_view wanted) {
  for (const auto& p : channel.launch_profiles)
    if (p.id == wanted) return &p;
  return channel.launch_profiles.empty() ? nullptr : &channel.launch_profiles.front();
}

void check_account(AppState& state, Overview& out) {
  auto me = account_me(state);
  if (!me) {
    log::warn(kLogTarget, "аккаунт: {}", me.error().display());
    out.account_error = std::move(me).error();
    return;
  }
  if (*me) out.account = std::move((*me)->view);
}

// The members that need the install folder's engine context; its failure is the only one
// that fails the command.
CmdStatus fill_from_install(AppState& state, Overview& out, bool game_running) {
  const EngineRef engine = QTRY(state.engine());

  // A state file that cannot be read counts as none.
  std::optional<quillet::State> local;
  if (auto loaded = load_state(engine->root)) local = std::move(loaded).value();
  if (local) {
    out.installed_version = local->installed_version;
    out.phase = local->phase;
  }

  auto fetched = fetch_channel(*engine);
  if (!fetched) {
    log::warn(kLogTarget, "канал: {}", fetched.error().display());
    out.error = std::move(fetched).error();
    return {};
  }
  const quillet::Channel& channel = fetched->channel;
  state.channel.set(SeenChannel{channel, fetched->offline});
  out.offline = fetched->offline;
  out.notes = channel.notes;
  out.channel_seq = channel.seq;
  out.channel_version = channel.version;
  out.launcher_too_old = version_less(out.launcher_version, channel.min_launcher);
  out.profiles = profile_views(channel.launch_profiles);

  if (auto manifest = load_version_manifest(*engine, channel))
    out.install_size = manifest->total_size;

  const quillet::LaunchProfile* profile = effective_profile(channel, out.settings.profile);
  if (!profile) return {};
  out.status = fetch_profile_status(*engine, channel, *profile);
  out.play = compute_status(local, channel, *profile, out.status, game_running);
  return {};
}

}  // namespace

Answer overview(App& app) {
  AppState& state = app.state();
  Overview out;
  out.launcher_version = app.package_version();
  out.settings = state.settings.get();
  out.default_dir = path_utf8(default_game_dir());

  out.steam_running = sys::steam_running();
  out.vcredist = sys::vc_runtime_installed();
  out.busy = state.busy.load();
  // Read once: the launch status below uses this same answer.
  out.game_running = state.game_running();

  check_account(state, out);

  if (out.settings.install_dir) QTRY_VOID(fill_from_install(state, out, out.game_running));
  return out.to_json();
}

}  // namespace morvane::launcher::cmd
