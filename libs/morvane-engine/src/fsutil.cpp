/*
 * Paths of the service folder, the install state, atomic writes and folder walks are handled here
 * on top of the platform layer. A write goes to a temporary file beside its target, is synced, and
 * is then renamed over the target, so readers see either the old content or the new. Writers that
 * would share a temporary file take turns through a process-wide table of locks, and a rename
 * blocked by another program is retried. The state is saved through that same path.
 */
#include "morvane-engine/fsutil.h"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <thread>

#include "morvane-engine/log.h"

namespace fs = std::filesystem;

namespace morvane {

namespace {

// Appends one component with the platform's separator. Plain text work: the
// library's path parser does not know the extended-length prefix.
fs::path append(const fs::path& base, std::string_view name) {
  fs::path::string_type s = base.native();
  if (!s.empty() && s.back() != fs::path::preferred_separator)
    s.push_back(fs::path::preferred_separator);
  s += utf8_path(name).native();
  return fs::path(std::move(s));
}

// One lock per temporary file of write_atomic: writers of one target share it,
// and so do targets whose names differ only in the extension; two writers at
// once would interleave their bytes in it or move each other's file.
class TargetLocks {
  struct Entry {
    std::mutex mu;
    int users = 0;
  };

 public:
  class Guard {
   public:
    Guard(TargetLocks& owner, fs::path::string_type key) : owner_(owner), key_(std::move(key)) {
      {
        // The user is counted before waiting on the entry's own mutex, so the entry cannot be
        // erased while someone still waits for it. Map nodes do not move, so the pointer stays
        // valid when other keys come and go.
        std::lock_guard lock(owner_.mu_);
        entry_ = &owner_.entries_[key_];
        ++entry_->users;
      }
      // Taken after the table's mutex is released: a slow write to one target must not hold up
      // writers of other targets.
      entry_->mu.lock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      // Unlocked before the count drops, because the last user erases the entry and a mutex must
      // not be destroyed while locked.
      entry_->mu.unlock();
      std::lock_guard lock(owner_.mu_);
      if (--entry_->users == 0) owner_.entries_.erase(key_);
    }

   private:
    TargetLocks& owner_;
    fs::path::string_type key_;
    Entry* entry_ = nullptr;
  };

 private:
  friend class Guard;
  std::mutex mu_;
  std::map<fs::path::string_type, Entry> entries_;
};

TargetLocks& target_locks() {
  static TargetLocks locks;
  return locks;
}

}  // namespace

// ---- paths as text ----

fs::path utf8_path(std::string_view text) {
  return sys::utf8_path(text);
}

std::string path_utf8(const fs::path& p) {
  return sys::path_utf8(p);
}

fs::path long_path(std::string_view text) {
  return sys::long_path(text);
}

// Splits on "/" and appends piece by piece, so "a/b.txt" gets the platform's separator at both
// joints. An empty rel returns root unchanged. The pieces are not checked, so ".." would pass
// through.
fs::path join_rel(const fs::path& root, std::string_view rel) {
  fs::path p = root;
  while (!rel.empty()) {
    const std::size_t end = rel.find('/');
    p = append(p, rel.substr(0, end));
    rel = end == std::string_view::npos ? std::string_view{} : rel.substr(end + 1);
  }
  return p;
}

// ---- the service folder ----

fs::path service_dir(const fs::path& root) {
  return append(root, kServiceDirName);
}
fs::path state_path(const fs::path& root) {
  return append(service_dir(root), kStateFileName);
}
fs::path chunk_cache_dir(const fs::path& root) {
  return append(service_dir(root), kChunkCacheDirName);
}
fs::path manifests_dir(const fs::path& root) {
  return append(service_dir(root), kManifestsDirName);
}

std::string service_rel(std::string_view entry) {
  return fmt::format("{}/{}", kServiceDirName, entry);
}

std::string service_rel(std::string_view folder, std::string_view name) {
  return fmt::format("{}/{}/{}", kServiceDirName, folder, name);
}

fs::path chunk_cache_path(const fs::path& root, std::string_view hash) {
  return append(chunk_cache_dir(root), hash);
}

fs::path cached_channel_path(const fs::path& root, std::string_view channel) {
  return append(service_dir(root), fmt::format("channel-{}.json", channel));
}

// The extension is replaced: "state.json" gives "state.tmp-write", and "state.json.sig" gives
// "state.json.tmp-write", so a file and its signature do not collide. A name without a dot, or
// with its only dot in front, gets the suffix added instead.
std::string temp_write_name(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(file_name) + ".tmp-write";
  return std::string(file_name.substr(0, dot + 1)) + "tmp-write";
}

fs::path temp_write_path(const fs::path& target) {
  // Kept in the target's own folder so that the rename does not have to cross volumes.
  return append(target.parent_path(), temp_write_name(path_utf8(target.filename())));
}

// ---- install state ----

bool state_exists(const fs::path& root) {
  return sys::path_exists(state_path(root));
}

CmdResult<std::optional<quillet::State>> load_state(const fs::path& root) {
  auto bytes = sys::read_file(state_path(root));
  if (!bytes) {
    // A missing file is a normal answer, meaning nothing is recorded yet; other read failures and
    // bad JSON are errors, so a damaged state is not mistaken for a fresh folder.
    if (sys::is_not_found(bytes.error())) return std::optional<quillet::State>();
    return quillet::fail(io_error(bytes.error()));
  }
  auto state = quillet::State::from_json(*bytes);
  if (!state) return quillet::fail(json_error(state.error()));
  return std::optional<quillet::State>(std::move(state).value());
}

CmdStatus save_state(const fs::path& root, const quillet::State& state) {
  return write_atomic(state_path(root), state.to_json());
}

// The default is only returned, not saved; it reaches the disk when the caller saves it.
CmdResult<quillet::State> load_state_or_default(const fs::path& root, std::string_view channel) {
  std::optional<quillet::State> loaded = QTRY(load_state(root));
  if (loaded) return std::move(*loaded);
  quillet::State fresh;
  fresh.schema = 1;
  fresh.channel = std::string(channel);
  return fresh;
}

std::uint64_t state_seen_seq(const fs::path& root) {
  auto loaded = load_state(root);
  if (!loaded || !*loaded) return 0;
  return (*loaded)->seen_seq;
}

// ---- writing ----

CmdStatus write_atomic(const fs::path& target, std::string_view bytes) {
  const fs::path parent = target.parent_path();
  if (!parent.empty()) {
    if (std::error_code ec = sys::create_dirs(parent)) return quillet::fail(io_error(ec));
  }
  const fs::path temp = temp_write_path(target);
  std::error_code abs_ec;
  // Made absolute so that a relative and a full spelling of one path meet at the same lock. If
  // that fails, the path serves as given.
  fs::path key = fs::absolute(temp, abs_ec);
  TargetLocks::Guard guard(target_locks(), abs_ec ? temp.native() : key.native());

  // On disk before the rename: after a power loss the target must never be an
  // empty file, which for the state would lose the recorded sequence floor.
  if (std::error_code ec = sys::write_file_synced(temp, bytes)) return quillet::fail(io_error(ec));
  QTRY_VOID(rename_with_retry(temp, target));
  // The rename is an entry in the folder, so the folder is synced as well for the move to outlast
  // a power loss.
  sys::sync_dir(parent);
  return {};
}

const RenameOps& RenameOps::system() {
  static const RenameOps ops{
      [](const fs::path& from, const fs::path& to) { return sys::rename_replace(from, to); },
      &Clock::system(),
  };
  return ops;
}

CmdStatus rename_with_retry(const fs::path& from, const fs::path& to) {
  return rename_with_retry(from, to, RenameOps::system());
}

// Only a rename that fails because the file is held is tried again, up to 5 times with a second's
// wait; other errors return at once. The rename and the clock come from ops, so a caller can
// supply its own.
CmdStatus rename_with_retry(const fs::path& from, const fs::path& to, const RenameOps& ops) {
  constexpr int kTries = 5;
  std::string last;
  for (int n = 1; n <= kTries; ++n) {
    const std::error_code ec = ops.rename(from, to);
    if (!ec) return {};
    CmdError e = io_error(ec);
    if (!sys::is_locked_rename(ec)) return quillet::fail(std::move(e));
    log::warn(log::kFsutil, "файл занят ({}), повтор {}/{}: {}", e.message, n, kTries,
              path_utf8(to));
    ops.clock->sleep(std::chrono::seconds(1));
    last = std::move(e.message);
  }
  // Reports the locked code with a hint for the user, and keeps the last system message in
  // parentheses.
  return quillet::fail(CmdError(
      code::locked, fmt::format("файл занят другой программой (игра или антивирус?): {} ({})",
                                path_utf8(to), last)));
}

// ---- the volume ----

std::optional<std::uint64_t> free_space(const fs::path& path) {
  return sys::free_space(path);
}

// ---- folder walks ----

namespace {

std::uint64_t size_below(DirListing listing) {
  std::uint64_t total = 0;
  while (auto e = next_dir_entry(listing)) {
    // Links are not entered, which avoids loops and content outside the folder; a link adds just
    // the size of its own entry. The nofollow open also covers a folder replaced by a link after
    // it was listed.
    if (e->is_dir && !e->is_link)
      total += size_below(sys::open_dir_nofollow(e->path));
    else
      total += e->size;
  }
  return total;
}

void remove_empty_below(DirListing listing) {
  while (auto e = next_dir_entry(listing)) {
    if (!e->is_dir || e->is_link) continue;
    // Children go first, so a folder that held only empty folders is empty by the time its own
    // removal is tried. Results are ignored: a folder that cannot be removed simply stays.
    remove_empty_below(sys::open_dir_nofollow(e->path));
    (void)sys::remove_empty_dir(e->path);
  }
}

}  // namespace

std::uint64_t dir_size(const fs::path& dir) {
  return size_below(open_dir(dir));
}

void remove_empty_dirs(const fs::path& dir) {
  remove_empty_below(open_dir(dir));
  (void)sys::remove_empty_dir(dir);
}

}  // namespace morvane
