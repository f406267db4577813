#pragma once
// Every error code of the engine and of the launcher, spelled once. The page and the
// log see these texts; code compares against these constants, never a literal.

namespace morvane::code {

// Engine and pack library.
inline constexpr const char* io = "E_IO";
inline constexpr const char* json = "E_JSON";
inline constexpr const char* net = "E_NET";
inline constexpr const char* timeout = "E_TIMEOUT";
inline constexpr const char* nospace = "E_NOSPACE";
inline constexpr const char* locked = "E_LOCKED";
inline constexpr const char* access = "E_ACCESS";
inline constexpr const char* url = "E_URL";
inline constexpr const char* http = "E_HTTP";
inline constexpr const char* auth = "E_AUTH";
inline constexpr const char* cancelled = "E_CANCELLED";
inline constexpr const char* download = "E_DOWNLOAD";
inline constexpr const char* chunk = "E_CHUNK";
inline constexpr const char* game_running = "E_GAME_RUNNING";
inline constexpr const char* not_installed = "E_NOT_INSTALLED";
inline constexpr const char* launch = "E_LAUNCH";
inline constexpr const char* channel = "E_CHANNEL";
inline constexpr const char* sig = "E_SIG";
inline constexpr const char* sig_key = "E_SIG_KEY";
inline constexpr const char* path = "E_PATH";
inline constexpr const char* manifest = "E_MANIFEST";
inline constexpr const char* seq = "E_SEQ";
inline constexpr const char* schema = "E_SCHEMA";
inline constexpr const char* filehash = "E_FILEHASH";
inline constexpr const char* key = "E_KEY";
inline constexpr const char* other = "E_OTHER";

// Launcher application.
inline constexpr const char* busy = "E_BUSY";
inline constexpr const char* no_dir = "E_NO_DIR";
inline constexpr const char* profile = "E_PROFILE";
inline constexpr const char* not_ready = "E_NOT_READY";
inline constexpr const char* accounts = "E_ACCOUNTS";
inline constexpr const char* update = "E_UPDATE";
inline constexpr const char* arg = "E_ARG";

// The page's own code for a failure that came without one.
inline constexpr const char* ui = "E_UI";

}  // namespace morvane::code
