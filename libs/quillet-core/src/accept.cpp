/*
 * Decides whether the bytes of a channel or a manifest may be used, and parses them if so. Both
 * accept functions check the signature over the raw bytes before parsing, then hold the content
 * against what the caller expects, and stop at the first failure with a CoreError. A channel's
 * manifest_sha256 and version have the form accept_manifest takes as its expected values, which
 * ties one signed file to the other. validate_manifest does the structural checks alone and needs
 * no keys.
 */
#include "quillet-core/accept.h"

#include <fmt/format.h>

#include <unordered_set>

#include <zstd.h>

#include "quillet-core/hash.h"
#include "quillet-core/path.h"
#include "quillet-core/text.h"

namespace quillet {

namespace {

// Ceiling of 16777216 bytes (16 MiB) on chunking.max, and through it on the size of one chunk.
constexpr std::uint32_t kMaxChunk = 16 * 1024 * 1024;

// Upper-case digits are refused, so a digest has one spelling and can be compared as plain text.
bool is_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The manifest path is also resolved as a URL against the base URL, where a
// percent escape or a fragment would change what it names. The path rule comes
// first: it already refuses "?" as a character no path may hold.
CoreResult<void> check_manifest_url_path(std::string_view manifest) {
  QTRY_VOID(validate_rel_path(manifest));
  if (manifest.find_first_of("%#") != std::string_view::npos)
    return fail(CoreError::bad_channel(fmt::format("manifest {}", debug_quoted(manifest))));
  return {};
}

// The version names a file of the manifest cache (version + ".json"), so it
// must be one plain file-name component.
CoreResult<void> check_version_name(std::string_view version) {
  if (version.find('/') != std::string_view::npos || !validate_rel_path(version))
    return fail(CoreError::bad_channel(fmt::format("version {}", debug_quoted(version))));
  return {};
}

// The chunks must tile the file without gap or overlap. With size 10 and chunks (o 0, s 6) and (o
// 6, s 4), offset goes 0, 6, 10 and matches; a second chunk at o 5 or 7 fails. A file of size 0
// passes with no chunks. seen_lower is shared by the whole manifest and gains this file's path.
CoreResult<void> check_file(const FileEntry& f, std::uint32_t max_chunk,
                            std::unordered_set<std::string>& seen_lower) {
  QTRY_VOID(validate_rel_path(f.path));
  // insert reports false for a path already present, so Data/A.pak and data/a.pak count as
  // duplicates: on a case-insensitive file system they would be one file.
  if (!seen_lower.insert(lower_full(f.path)).second)
    return fail(CoreError::bad_manifest(fmt::format("дубликат пути {}", f.path)));
  if (!is_hex64(f.sha256))
    return fail(CoreError::bad_manifest(fmt::format("sha256 файла {}", f.path)));
  std::uint64_t offset = 0;
  for (const ChunkRef& c : f.chunks) {
    if (!is_hex64(c.h)) return fail(CoreError::bad_manifest(fmt::format("хеш чанка в {}", f.path)));
    if (c.o != offset || c.s < 1 || c.s > max_chunk || c.cs == 0)
      return fail(
          CoreError::bad_manifest(fmt::format("чанки {} не непрерывны или вне лимитов", f.path)));
    // A stored chunk is read whole into memory before it is checked, so its
    // size is bounded by what zstd can make of the largest chunk.
    if (c.cs > ZSTD_COMPRESSBOUND(static_cast<std::uint64_t>(max_chunk)))
      return fail(CoreError::bad_manifest(
          fmt::format("сжатый размер чанка в {} больше предела для chunking.max", f.path)));
    offset += c.s;
  }
  if (offset != f.size)
    return fail(CoreError::bad_manifest(fmt::format("сумма чанков {} != size", f.path)));
  return {};
}

}  // namespace

CoreResult<Channel> accept_channel(std::string_view bytes, std::string_view sig_text,
                                   std::span<const PublicKeyEntry> keys,
                                   std::string_view channel_name, std::uint64_t seq_floor) {
  QTRY_VOID(verify_signature(bytes, sig_text, keys));
  auto read = Channel::deserialize(bytes);
  if (!read) return fail(CoreError::json(read.error()));
  Channel ch = std::move(read).value();
  if (ch.schema != 1) return fail(CoreError::schema(ch.schema));
  // A seq equal to the floor passes, so the same channel file can be accepted again: with a floor
  // of 7, 6 fails and 7 is taken.
  if (ch.seq < seq_floor) return fail(CoreError::seq_rollback(ch.seq, seq_floor));
  if (ch.channel != channel_name)
    return fail(
        CoreError::bad_channel(fmt::format("ожидался {}, пришёл {}", channel_name, ch.channel)));
  if (!is_hex64(ch.manifest_sha256)) return fail(CoreError::bad_channel("manifest_sha256"));
  QTRY_VOID(check_manifest_url_path(ch.manifest));
  QTRY_VOID(check_version_name(ch.version));
  for (const LaunchProfile& p : ch.launch_profiles) {
    // A profile without needs_server passes; a server that is named must be listed in this same
    // channel.
    if (p.needs_server && !ch.server(*p.needs_server))
      return fail(CoreError::bad_channel(
          fmt::format("профиль {} ссылается на неизвестный сервер {}", p.id, *p.needs_server)));
  }
  return ch;
}

CoreResult<Manifest> accept_manifest(std::string_view bytes, std::string_view sig_text,
                                     std::span<const PublicKeyEntry> keys,
                                     std::string_view expected_sha256,
                                     std::string_view expected_version) {
  QTRY_VOID(verify_signature(bytes, sig_text, keys));
  // Ties the manifest to one channel file: a different manifest signed with the same key fails
  // here.
  if (sha256_hex(bytes) != expected_sha256)
    return fail(CoreError::bad_manifest("sha256 не совпадает с каналом"));
  auto read = Manifest::deserialize(bytes);
  if (!read) return fail(CoreError::json(read.error()));
  Manifest m = std::move(read).value();
  if (m.version != expected_version)
    return fail(
        CoreError::bad_manifest(fmt::format("версия {} вместо {}", m.version, expected_version)));
  QTRY_VOID(validate_manifest(m));
  return m;
}

CoreResult<void> validate_manifest(const Manifest& m) {
  if (m.schema != 1) return fail(CoreError::schema(m.schema));
  const std::uint32_t max_chunk = m.chunking.max;
  if (max_chunk < 1 || max_chunk > kMaxChunk)
    return fail(CoreError::bad_manifest("chunking.max вне пределов"));
  if (!m.chunk_base.empty()) {
    // base is a view, so dropping its slashes leaves m.chunk_base whole for the check that
    // follows; chunks/ is tested as chunks.
    std::string_view base = m.chunk_base;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    QTRY_VOID(validate_rel_path(base));
    if (m.chunk_base.back() != '/')
      return fail(CoreError::bad_manifest("chunk_base должен оканчиваться /"));
  }
  QTRY_VOID(validate_rel_path(m.launch.exe));
  if (!m.launch.working_dir.empty()) QTRY_VOID(validate_rel_path(m.launch.working_dir));
  std::unordered_set<std::string> seen_lower;
  std::uint64_t total = 0;
  for (const FileEntry& f : m.files) {
    QTRY_VOID(check_file(f, max_chunk, seen_lower));
    total += f.size;
  }
  if (total != m.total_size) return fail(CoreError::bad_manifest("total_size"));
  // The lookup uses the lower-cased path, so launch.exe may differ in case from its entry in
  // files.
  if (!seen_lower.count(lower_full(m.launch.exe)))
    return fail(CoreError::bad_manifest("launch.exe отсутствует в files"));
  return {};
}

}  // namespace quillet
