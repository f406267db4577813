#pragma once
// CoreError: the one error type of the pack format library.

#include <cstdint>
#include <string>
#include <system_error>

#include "quillet-core/json.h"
#include "quillet-core/result.h"

namespace quillet {

enum class CoreErrorKind {
  Io,
  Json,
  BadSignature,
  UnknownKey,
  BadPath,
  BadManifest,
  BadChannel,
  SeqRollback,
  Schema,
  BadChunk,
  FileHash,
  Key,
  Other,
};

class CoreError {
 public:
  CoreError() = default;

  static CoreError io(std::error_code ec);
  static CoreError json(const json::Error& e);
  static CoreError bad_signature(std::string reason);
  static CoreError unknown_key(std::string key_id);
  static CoreError bad_path(std::string path_and_reason);
  static CoreError bad_manifest(std::string reason);
  static CoreError bad_channel(std::string reason);
  static CoreError seq_rollback(std::uint64_t got, std::uint64_t seen);
  static CoreError schema(std::uint32_t found);
  static CoreError bad_chunk(std::string hash, std::string reason);
  static CoreError file_hash(std::string rel_path);
  static CoreError key(std::string reason);
  static CoreError other(std::string text);

  // Conversions, so that a JSON reader or OS error can be passed on as it is.
  CoreError(const json::Error& e) : CoreError(json(e)) {}  // NOLINT
  CoreError(std::error_code ec) : CoreError(io(ec)) {}     // NOLINT

  CoreErrorKind kind() const { return kind_; }
  // The variant's display text, which the player reads after the code.
  std::string display() const;
  // Variant name and payload, for fatal messages only.
  std::string debug() const;

  // Payload accessors.
  const std::string& text() const { return text_; }
  const std::string& reason() const { return text2_; }
  std::uint64_t got() const { return got_; }
  std::uint64_t seen() const { return seen_; }
  std::uint32_t schema_found() const { return schema_; }
  std::error_code io_error() const { return io_; }

 private:
  CoreErrorKind kind_ = CoreErrorKind::Other;
  std::string text_;   // main text payload; for Json the reader's message
  std::string text2_;  // BadChunk reason
  std::uint64_t got_ = 0;
  std::uint64_t seen_ = 0;
  std::uint32_t schema_ = 0;
  std::error_code io_;
};

template <class T>
using CoreResult = Result<T, CoreError>;

// The operating system's description of `ec`, always in UTF-8 (the standard
// library's own text is in the ANSI code page on Windows).
std::string os_error_message(const std::error_code& ec);

}  // namespace quillet
