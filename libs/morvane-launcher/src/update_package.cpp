#include "morvane-launcher/update_package.h"

#include <zlib.h>

#include <system_error>

#include <fmt/format.h>

#include "morvane-engine/fsutil.h"
#include "morvane-launcher/private_files.h"
#include "quillet-core/error.h"

namespace morvane::launcher {

namespace {

constexpr std::string_view kNotFound = "binary for the current target not found in the archive";
constexpr std::string_view kBadFormat = "invalid updater binary format";

// Signatures as read in little-endian order: 0x04034b50 is "PK" followed by the bytes 3 and 4.
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
// The fixed parts of the records; names, extra fields and comments come on top.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;

std::string zip_error(std::string_view what) {
  return fmt::format("invalid zip archive: {}", what);
}

// The caller must have checked that at + 2 is within `s`. The casts keep bytes of 0x80 and above
// from being sign-extended.
std::uint16_t u16(std::string_view s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) |
                                    static_cast<unsigned char>(s[at + 1]) << 8);
}
std::uint32_t u32(std::string_view s, std::size_t at) {
  // The high half is widened before the shift, which could overflow a signed int otherwise.
  return static_cast<std::uint32_t>(u16(s, at)) | static_cast<std::uint32_t>(u16(s, at + 2)) << 16;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 name devices on Windows, whatever
// extension follows them.
bool is_device_name(std::string_view base) {
  // Cut at the first dot, so "com1 .tar.exe" gives "com1 ", then "COM1", and is a device; "COM10"
  // has five characters and is not.
  std::string stem(base.substr(0, base.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.substr(0, 3) == "COM" || stem.substr(0, 3) == "LPT") &&
         stem[3] >= '1' && stem[3] <= '9';
}

// The last component of an archive name, when it can name a file in a folder of ours:
// nothing that reaches a drive, a stream or a device, and never "." or "..".
std::optional<std::string_view> plain_file_name(std::string_view name) {
  // Both kinds of slash separate: "bin/setup.exe" gives "setup.exe". A name that ends in a slash
  // leaves nothing and is refused.
  std::size_t cut = name.find_last_of("/\\");
  std::string_view base = cut == std::string_view::npos ? name : name.substr(cut + 1);
  if (base.empty() || base == "." || base == ".." || is_device_name(base)) return std::nullopt;
  for (char c : base) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || std::string_view(":*?\"<>|").find(c) != std::string_view::npos)
      return std::nullopt;
  }
  return base;
}

UpdateResult<std::size_t> find_end_record(std::string_view zip) {
  if (zip.size() < kEndSize) return quillet::fail(zip_error("no end of central directory"));
  // A comment of up to 65535 bytes may follow the record, which bounds the search: in 100000 bytes
  // it runs from 99978 down to 34443. The condition keeps the subtraction from wrapping on smaller
  // archives.
  std::size_t lowest = zip.size() > kEndSize + 0xffff ? zip.size() - kEndSize - 0xffff : 0;
  for (std::size_t at = zip.size() - kEndSize;; --at) {
    // The signature may also occur inside the comment, so the comment length stored at offset 20
    // must fit in the bytes that remain.
    if (u32(zip, at) == kEndSig && at + kEndSize + u16(zip, at + 20) <= zip.size()) return at;
    // Tested before the decrement, which would wrap round when `lowest` is 0.
    if (at == lowest) break;
  }
  return quillet::fail(zip_error("no end of central directory"));
}

}  // namespace

UpdateResult<PackageKind> package_kind(std::string_view bytes) {
  // substr shortens to what is there, so input shorter than a signature simply does not match.
  if (bytes.substr(0, 2) == "MZ") return PackageKind::Nsis;
  if (bytes.substr(0, 8) == std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))
    return PackageKind::Msi;
  std::string_view sig = bytes.substr(0, 4);
  if (sig == "PK\x03\x04" || sig == "PK\x05\x06" || sig == "PK\x07\x08") return PackageKind::Zip;
  return quillet::fail(std::string(kBadFormat));
}

UpdateResult<ZipEntry> choose_zip_entry(std::string_view zip) {
  std::size_t end = QTRY(find_end_record(zip));
  std::uint16_t entries = u16(zip, end + 10);
  std::uint32_t dir_size = u32(zip, end + 12);
  std::uint32_t dir_offset = u32(zip, end + 16);
  // Both disk numbers must be 0, and the entry count of this disk must equal the total.
  if (u16(zip, end + 4) != 0 || u16(zip, end + 6) != 0 || entries != u16(zip, end + 8))
    return quillet::fail(zip_error("archives on more than one disk are not supported"));
  // An all-ones value means that the real one is in a zip64 record.
  if (entries == 0xffff || dir_size == 0xffffffff || dir_offset == 0xffffffff)
    return quillet::fail(zip_error("zip64 archives are not supported"));
  // Added in 64 bits, so two large 32-bit values cannot wrap and pass. The directory must end at
  // or before the end record.
  if (std::uint64_t{dir_offset} + dir_size > end)
    return quillet::fail(zip_error("central directory out of bounds"));
  std::size_t at = dir_offset;
  const std::size_t dir_end = std::size_t{dir_offset} + dir_size;
  for (std::uint16_t i = 0; i < entries; ++i) {
    if (at + kCentralSize > dir_end || u32(zip, at) != kCentralSig)
      return quillet::fail(zip_error("bad central directory entry"));
    std::size_t name_len = u16(zip, at + 28);
    // Entries vary in length, and this is the step to the next one: a 9-byte name with no extra
    // field or comment makes 46 + 9 = 55 bytes.
    std::size_t record = kCentralSize + name_len + u16(zip, at + 30) + u16(zip, at + 32);
    if (at + record > dir_end) return quillet::fail(zip_error("bad central directory entry"));
    std::string_view name = zip.substr(at + kCentralSize, name_len);
    auto base = plain_file_name(name);
    bool is_dir = !name.empty() && (name.back() == '/' || name.back() == '\\');
    if (!is_dir && base && (ends_with(*base, ".exe") || ends_with(*base, ".msi"))) {
      ZipEntry e;
      e.file_name = std::string(*base);
      e.kind = ends_with(*base, ".exe") ? PackageKind::Nsis : PackageKind::Msi;
      std::uint16_t flags = u16(zip, at + 8);
      e.method = u16(zip, at + 10);
      e.crc32 = u32(zip, at + 16);
      // Sizes and CRC come from the central directory, because a local header may hold zeros when
      // they were written after the data.
      e.compressed_size = u32(zip, at + 20);
      e.size = u32(zip, at + 24);
      e.local_header = u32(zip, at + 42);
      // An unsupported installer entry ends the search with an error; later entries are not tried.
      if (flags & 1) return quillet::fail(zip_error("encrypted entries are not supported"));
      if (e.compressed_size == 0xffffffff || e.size == 0xffffffff || e.local_header == 0xffffffff)
        return quillet::fail(zip_error("zip64 archives are not supported"));
      // Method 0 is stored, 8 is deflate.
      if (e.method != 0 && e.method != 8)
        return quillet::fail(
            zip_error(fmt::format("compression method {} is not supported", e.method)));
      return e;
    }
    at += record;
  }
  return quillet::fail(std::string(kNotFound));
}

UpdateResult<std::string> extract_zip_entry(std::string_view zip, const ZipEntry& e,
                                            std::uint64_t max_size) {
  // The declared size is limited before it is used to allocate the output.
  if (e.size > max_size)
    return quillet::fail(
        zip_error(fmt::format("{} is larger than {} bytes", e.file_name, max_size)));
  if (e.local_header + kLocalSize > zip.size() || u32(zip, e.local_header) != kLocalSig)
    return quillet::fail(zip_error("bad local header"));
  // The name and extra lengths are taken from the local header, since its extra field can differ
  // from the one in the directory.
  std::uint64_t data =
      e.local_header + kLocalSize + u16(zip, e.local_header + 26) + u16(zip, e.local_header + 28);
  // The first test keeps the subtraction from wrapping, and subtracting avoids a sum that might.
  if (data > zip.size() || e.compressed_size > zip.size() - data)
    return quillet::fail(zip_error("entry data out of bounds"));
  std::string_view packed = zip.substr(data, e.compressed_size);
  std::string out;
  if (e.method == 0) {
    if (e.compressed_size != e.size)
      return quillet::fail(zip_error("stored entry of a wrong size"));
    out = std::string(packed);
  } else {
    // One byte of room beyond the size shows a stream that would go on past it.
    out.resize(e.size + 1);
    z_stream z{};
    // Negative window bits select raw deflate, since zip entries carry no zlib header.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return quillet::fail(zip_error("inflate failed"));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    std::uint64_t produced = z.total_out;
    inflateEnd(&z);
    // With a size of 10 the buffer holds 11: a stream that yields 7 bytes, or 11, or does not end
    // is refused.
    if (rc != Z_STREAM_END || produced != e.size)
      return quillet::fail(zip_error(fmt::format("{} does not inflate to its size", e.file_name)));
    out.resize(e.size);
  }
  uLong crc = crc32_z(0L, reinterpret_cast<const Bytef*>(out.data()), out.size());
  if (crc != e.crc32)
    return quillet::fail(zip_error(fmt::format("{}: CRC-32 mismatch", e.file_name)));
  return out;
}

UpdateResult<Installer> installer_of(std::string package) {
  auto kind = QTRY(package_kind(package));
  switch (kind) {
    case PackageKind::Nsis:
      // A bare package has no file name of its own, so it gets a fixed one; an entry from a zip
      // keeps its own.
      return Installer{"MorvaneLauncher-setup.exe", kind, std::move(package)};
    case PackageKind::Msi:
      return Installer{"MorvaneLauncher-setup.msi", kind, std::move(package)};
    case PackageKind::Zip:
      break;
  }
  // `package` has not been moved from on this path and must stay alive while the entry is unpacked
  // from it.
  auto entry = QTRY(choose_zip_entry(package));
  auto bytes = QTRY(extract_zip_entry(package, entry));
  return Installer{entry.file_name, entry.kind, std::move(bytes)};
}

UpdateResult<std::filesystem::path> write_installer(const Installer& installer) {
  auto dir = QTRY(make_private_temp_dir());
  auto file = dir / utf8_path(installer.file_name);
  if (auto ec = write_private_file(file, installer.bytes)) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);  // no half-written installer stays behind
    return quillet::fail(fmt::format("failed to write the installer {}: {}", path_utf8(file),
                                     quillet::os_error_message(ec)));
  }
  return file;
}

}  // namespace morvane::launcher
