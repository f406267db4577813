namespace morvane {
// The launcher's user agent names this version.
extern const char* const kEngineUserAgent;
const char* const kEngineUserAgent = "MorvaneLauncher/0.1.0";
}  // namespace morvane
