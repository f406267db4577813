#include "morvane-launcher/settings.h"

#include <array>

#include "morvane-engine/sys.h"
#include "morvane-launcher/private_files.h"

namespace morvane::launcher {

namespace json = quillet::json;

namespace {

constexpr std::array<json::FieldSpec, 8> kFields{{
    {"schema", false},
    {"install_dir", false},
    {"install_dirs", false},
    {"channel", false},
    {"speed_limit_kbps", false},
    {"language", false},
    {"profile", false},
    {"base_url", false},
}};
// Every field has a default: only an array with values to spare is refused for its length.
constexpr json::RecordSpec kSpec{"struct Settings", kFields, "fewer elements in array"};

json::Status read_optional_string(json::Reader& r, std::optional<std::string>& out) {
  if (QTRY(r.maybe_null())) {
    out.reset();
    return {};
  }
  out = QTRY(r.string());
  return {};
}

}  // namespace

json::Status read_settings(json::Reader& r, Settings& out) {
  // Fields are read into a local value and moved out only at the end, so a failed read leaves out
  // untouched.
  Settings s;
  QTRY_VOID(json::read_record(r, kSpec, [&](std::size_t i, json::Reader& rr) -> json::Status {
    switch (i) {
      case 0:
        s.schema = QTRY(rr.u32());
        return {};
      case 1:
        return read_optional_string(rr, s.install_dir);
      case 2:
        return json::read_string_list(rr, s.install_dirs);
      case 3:
        s.channel = QTRY(rr.string());
        return {};
      case 4:
        s.speed_limit_kbps = QTRY(rr.u64());
        return {};
      case 5:
        s.language = QTRY(rr.string());
        return {};
      case 6:
        s.profile = QTRY(rr.string());
        return {};
      // Takes index 7, base_url. A field added to kFields needs its own case, or it would be read
      // into base_url as well.
      default:
        return read_optional_string(rr, s.base_url);
    }
  }));
  out = std::move(s);
  return {};
}

json::JResult<Settings> parse_settings(std::string_view text) {
  Settings s;
  QTRY_VOID(json::read_document(text, [&](json::Reader& r) { return read_settings(r, s); }));
  return s;
}

void write_settings_json(json::Writer& w, const Settings& s) {
  w.begin_object();
  w.key("schema");
  w.u64(s.schema);
  w.key("install_dir");
  // Written as null when absent, whereas base_url below is left out altogether;
  // read_optional_string() reads null back as absent.
  if (s.install_dir)
    w.string(*s.install_dir);
  else
    w.null();
  w.key("install_dirs");
  w.begin_array();
  for (const auto& d : s.install_dirs) w.string(d);
  w.end_array();
  w.key("channel");
  w.string(s.channel);
  w.key("speed_limit_kbps");
  w.u64(s.speed_limit_kbps);
  w.key("language");
  w.string(s.language);
  w.key("profile");
  w.string(s.profile);
  if (s.base_url) {
    w.key("base_url");
    w.string(*s.base_url);
  }
  w.end_object();
}

std::string settings_compact(const Settings& s) {
  json::Writer w;
  write_settings_json(w, s);
  return w.take();
}

// Holds the same fields as settings_compact(), but indented by two spaces.
std::string settings_file_text(const Settings& s) {
  json::Writer w("  ");
  write_settings_json(w, s);
  return w.take();
}

std::filesystem::path app_data_dir() {
  return app_data_dir(process_env());
}
std::filesystem::path settings_path(const EnvLookup& env) {
  return app_data_dir(env) / "settings.json";
}
std::filesystem::path settings_path() {
  return settings_path(process_env());
}
std::filesystem::path default_game_dir() {
  return default_game_dir(process_env());
}

Settings load_settings(const EnvLookup& env) {
  Settings s;
  // A file that is missing, unreadable or fails to parse is no error: s keeps its defaults.
  // Nothing is taken from a file that parses only in part.
  auto bytes = sys::read_file(settings_path(env));
  if (bytes.ok()) {
    auto parsed = parse_settings(bytes.value());
    if (parsed.ok()) s = std::move(parsed).value();
  }
  // Applied after the file so that the environment wins, even when there is no file.
  if (auto v = env("MORVANE_BASE_URL")) s.base_url = *v;
  if (auto v = env("MORVANE_CHANNEL")) s.channel = *v;
  return s;
}

Settings load_settings() {
  return load_settings(process_env());
}

std::error_code write_settings(const Settings& s, const std::filesystem::path& file) {
  // The folder must exist before the temporary file can be created in it.
  if (auto ec = create_private_dirs(file.parent_path())) return ec;
  std::string text = settings_file_text(s);
  // settings.json gives settings.tmp in the same folder, which keeps the rename within one folder.
  auto tmp = std::filesystem::path(file).replace_extension("tmp");
  if (auto ec = write_private_file(tmp, text)) return ec;
  // The real file is touched only once the new text is fully written, so an earlier failure leaves
  // the old settings in place.
  return sys::rename_replace(tmp, file);
}

std::error_code write_settings(const Settings& s) {
  return write_settings(s, settings_path());
}

}  // namespace morvane::launcher
