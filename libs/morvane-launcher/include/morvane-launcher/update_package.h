#pragma once
// An update package as downloaded: a Windows executable (NSIS installer), a Windows
// Installer database, or a zip archive that holds one. Only bytes whose signature has
// verified come here.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "morvane-launcher/update_feed.h"

namespace morvane::launcher {

// Downloads and unpacked installers larger than this are refused.
inline constexpr std::uint64_t kMaxUpdatePackage = std::uint64_t{512} << 20;

enum class PackageKind { Nsis, Msi, Zip };

// By the first bytes: "MZ", D0 CF 11 E0 A1 B1 1A E1, or a zip signature.
UpdateResult<PackageKind> package_kind(std::string_view bytes);

struct ZipEntry {
  std::string file_name;  // the entry's plain file name: no folder, drive or stream part
  PackageKind kind = PackageKind::Nsis;
  std::uint16_t method = 0;  // 0 stored, 8 deflated
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t local_header = 0;
};

// The first entry of the central directory whose file name ends in ".exe" or ".msi".
UpdateResult<ZipEntry> choose_zip_entry(std::string_view zip);
// The entry's bytes, checked against its size and CRC-32; at most `max_size` bytes.
UpdateResult<std::string> extract_zip_entry(std::string_view zip, const ZipEntry& entry,
                                            std::uint64_t max_size = kMaxUpdatePackage);

// The installer a package holds: a plain file name and the installer's bytes.
struct Installer {
  std::string file_name;
  PackageKind kind = PackageKind::Nsis;  // Nsis or Msi
  std::string bytes;
};
UpdateResult<Installer> installer_of(std::string package);

// A new folder under the system's temporary folder that only this user can enter.
UpdateResult<std::filesystem::path> make_private_temp_dir();
// Writes the installer into a new private temporary folder; gives the file's path.
UpdateResult<std::filesystem::path> write_installer(const Installer& installer);

}  // namespace morvane::launcher
