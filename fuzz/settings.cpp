// The settings reader on hostile bytes, as the settings file and as the page's
// argument of save_settings. Whatever it accepts must be written, in the file
// form and in the compact form, into texts that read back to the same record,
// and the file form must be a fixed point.

#include <string>

#include "fuzz_support.h"
#include "morvane-launcher/commands.h"
#include "morvane-launcher/settings.h"
#include "record_writer.h"

namespace {

void check_round_trip(const morvane::launcher::Settings& s) {
  using namespace morvane::launcher;
  const std::string file = settings_file_text(s);
  auto again = parse_settings(file);
  FUZZ_CHECK(again, file + "\n" + again.error().to_string());
  FUZZ_CHECK(*again == s, "written and read again, the record changed:\n" + file);
  FUZZ_CHECK(settings_file_text(*again) == file, "the file form is not a fixed point:\n" + file);
  const std::string compact = settings_compact(s);
  auto from_compact = parse_settings(compact);
  FUZZ_CHECK(from_compact && *from_compact == s,
             "the compact form does not read back:\n" + compact);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvane::launcher;
  const std::string_view text = fuzz::as_text(data, size);

  auto file = parse_settings(text);
  if (file) {
    FUZZ_CHECK(fuzz::is_json(text), "accepted a document that is not JSON");
    check_round_trip(*file);
  } else {
    FUZZ_CHECK(!file.error().message.empty(), "an error without a message");
  }

  static const CommandRow* save = find_command("save_settings");
  auto args = read_args(*save, std::string(R"({"new":)") + std::string(text) + "}");
  if (args) {
    check_round_trip(std::get<Settings>(args.value()[0]));
  } else {
    FUZZ_CHECK(args.error().rfind("invalid args `new` for command `save_settings`: ", 0) == 0,
               args.error());
  }
  return 0;
}
