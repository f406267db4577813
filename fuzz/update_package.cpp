// Update packages on hostile bytes: the kind by the first bytes, the zip entry chosen and
// its extraction. A chosen entry is always a plain file name - no folder, drive or stream
// part, never ".", ".." or a device - ending in ".exe" or ".msi", and extraction is bounded.

#include <string>

#include "fuzz_support.h"
#include "morvane-launcher/update_package.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvane::launcher;
  std::string_view bytes = fuzz::as_text(data, size);
  (void)package_kind(bytes);
  auto entry = choose_zip_entry(bytes);
  if (!entry) return 0;
  const std::string& name = entry->file_name;
  FUZZ_CHECK(name.find_first_of("/\\:") == std::string::npos, name);
  FUZZ_CHECK(name != "." && name != "..", name);
  FUZZ_CHECK(name.size() >= 4, name);
  std::string_view ext = std::string_view(name).substr(name.size() - 4);
  FUZZ_CHECK(ext == ".exe" || ext == ".msi", name);
  for (char c : name) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20, name);
  auto out = extract_zip_entry(bytes, *entry, 1 << 20);
  if (out) FUZZ_CHECK(out->size() == entry->size, name);
  return 0;
}
