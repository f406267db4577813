// launch: the checks before the game starts, the start itself and its watcher.

#include <fmt/format.h>

#include "morvane-engine/codes.h"
#include "morvane-engine/fetch.h"
#include "morvane-engine/fsutil.h"
#include "morvane-engine/launch.h"
#include "morvane-engine/status.h"
#include "morvane-engine/status_fetch.h"
#include "morvane-launcher/account.h"
#include "morvane-launcher/app_state.h"
#include "morvane-launcher/commands.h"
#include "morvane-launcher/game_watcher.h"
#include "morvane-launcher/payloads.h"
#include "morvane-launcher/stored_account.h"

namespace morvane::launcher::cmd {

namespace {

CmdError already_running() {
  return {code::game_running, "игра уже запущена"};
}

CmdError busy_error() {
  return {code::busy, "дождитесь окончания операции"};
}

// Held from the first check to the answer, so that two launches never both pass their
// checks, and an operation or a removal cannot start under a game about to run.
class LaunchGuard {
 public:
  explicit LaunchGuard(std::atomic<bool>& flag) : flag_(flag), claimed_(!flag.exchange(true)) {}
  ~LaunchGuard() {
    if (claimed_) flag_.store(false);
  }
  LaunchGuard(const LaunchGuard&) = delete;
  LaunchGuard& operator=(const LaunchGuard&) = delete;
  bool claimed() const { return claimed_; }

 private:
  std::atomic<bool>& flag_;
  bool claimed_;
};

const quillet::LaunchProfile* find_profile(const quillet::Channel& channel, std::string_view id) {
  for (const auto& p : channel.launch_profiles)
    if (p.id == id) return &p;
  return nullptr;
}

// The player of the stored sign-in as the service confirms it, with the token it confirmed.
CmdResult<ConfirmedAccount> confirmed_player(AppState& state) {
  auto me = QTRY(account_me(state));
  if (!me) return quillet::fail(CmdError(code::auth, "войдите в аккаунт Morvane"));
  if (!me->view.can_play) return quillet::fail(CmdError(code::access, me->view.reason));
  // A sign-out or another player's sign-in while the service was asked: the game must
  // not start with a token the player has just given up.
  const auto now = StoredAccount::load(account_path(state));
  if (!now || now->token != me->token)
    return quillet::fail(CmdError(code::auth, "войдите в аккаунт Morvane"));
  return std::move(*me);
}

}  // namespace

Answer launch(App& app, const std::string& profile_id) {
  AppState& state = app.state();
  if (state.busy.load()) return quillet::fail(busy_error());
  if (state.game_running()) return quillet::fail(already_running());
  LaunchGuard guard(state.launching);
  if (!guard.claimed()) return quillet::fail(already_running());
  // An operation claimed the busy flag between the first check and the guard.
  if (state.busy.load()) return quillet::fail(busy_error());

  const EngineRef engine = QTRY(state.engine());
  const FetchedChannel fetched = QTRY(fetch_channel(*engine));
  const quillet::Channel& channel = fetched.channel;
  const quillet::LaunchProfile* profile = find_profile(channel, profile_id);
  if (!profile)
    return quillet::fail(CmdError(code::profile, fmt::format("нет профиля {}", profile_id)));

  const std::optional<Status> status = fetch_profile_status(*engine, channel, *profile);
  const std::optional<quillet::State> local = QTRY(load_state(engine->root));
  // The game check above has passed.
  const LaunchStatus offer = compute_status(local, channel, *profile, status, false);
  if (offer.kind != LaunchStatus::Kind::Play)
    return quillet::fail(
        CmdError(code::not_ready, fmt::format("запуск недоступен: {}", launch_status_text(offer))));

  const ConfirmedAccount player = QTRY(confirmed_player(state));
  const quillet::Manifest manifest = QTRY(load_version_manifest(*engine, channel));
  // The engine puts the token in last, so nothing in it is read as a placeholder.
  const std::vector<std::string> args = QTRY(resolve_profile_args(channel, *profile, player.token));
  sys::ChildProcess game = QTRY(launch_game(engine->root, manifest, args, player.token));

  const std::uint32_t pid = game.pid();
  state.running_pid.set(pid);
  (void)app.window(kMainWindow, WindowOp::Minimize);
  start_game_watcher(app, std::move(game), path_utf8(engine->root));
  return std::to_string(pid);
}

}  // namespace morvane::launcher::cmd
