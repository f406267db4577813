/*
 * Builds CoreError values and turns them into text. The factory for a kind sets kind_ and the
 * fields that kind needs; display and debug then switch on kind_ to decide which fields to read,
 * so a factory and its two cases have to agree. display gives a Russian message, debug a compact
 * form with the kind's name and its arguments.
 */
#include "quillet-core/error.h"

#include <fmt/format.h>

namespace quillet {

// Supplies a whole factory body, from the declaration of e to the return. The last line has no
// semicolon because the caller writes it. text_value is used once, which lets callers pass a
// std::move of their parameter.
#define QUILLET_MAKE(kind_value, text_value) \
  CoreError e;                               \
  e.kind_ = kind_value;                      \
  e.text_ = text_value;                      \
  return e

// The message is taken when the error is made, and display uses that copy; the code itself is kept
// beside it in io_.
CoreError CoreError::io(std::error_code ec) {
  CoreError e;
  e.kind_ = CoreErrorKind::Io;
  e.io_ = ec;
  e.text_ = os_error_message(ec);
  return e;
}
// The reader's error is flattened to its text; the json::Error object is not kept.
CoreError CoreError::json(const json::Error& j) {
  QUILLET_MAKE(CoreErrorKind::Json, j.to_string());
}
CoreError CoreError::bad_signature(std::string r) {
  QUILLET_MAKE(CoreErrorKind::BadSignature, std::move(r));
}
CoreError CoreError::unknown_key(std::string k) {
  QUILLET_MAKE(CoreErrorKind::UnknownKey, std::move(k));
}
CoreError CoreError::bad_path(std::string p) {
  QUILLET_MAKE(CoreErrorKind::BadPath, std::move(p));
}
CoreError CoreError::bad_manifest(std::string r) {
  QUILLET_MAKE(CoreErrorKind::BadManifest, std::move(r));
}
CoreError CoreError::bad_channel(std::string r) {
  QUILLET_MAKE(CoreErrorKind::BadChannel, std::move(r));
}
CoreError CoreError::file_hash(std::string p) {
  QUILLET_MAKE(CoreErrorKind::FileHash, std::move(p));
}
CoreError CoreError::key(std::string r) {
  QUILLET_MAKE(CoreErrorKind::Key, std::move(r));
}
CoreError CoreError::other(std::string t) {
  QUILLET_MAKE(CoreErrorKind::Other, std::move(t));
}
#undef QUILLET_MAKE

// The numbers are stored as they are and formatted on demand. Both parameters have the same type,
// so swapped arguments would compile: the received value comes first.
CoreError CoreError::seq_rollback(std::uint64_t got, std::uint64_t seen) {
  CoreError e;
  e.kind_ = CoreErrorKind::SeqRollback;
  e.got_ = got;
  e.seen_ = seen;
  return e;
}

CoreError CoreError::schema(std::uint32_t found) {
  CoreError e;
  e.kind_ = CoreErrorKind::Schema;
  e.schema_ = found;
  return e;
}

// Here text_ is the chunk's hash and text2_ the reason; the other factories do not set text2_.
CoreError CoreError::bad_chunk(std::string hash, std::string reason) {
  CoreError e;
  e.kind_ = CoreErrorKind::BadChunk;
  e.text_ = std::move(hash);
  e.text2_ = std::move(reason);
  return e;
}

std::string CoreError::display() const {
  switch (kind_) {
    case CoreErrorKind::Io:
      return fmt::format("ввод-вывод: {}", text_);
    case CoreErrorKind::Json:
      return fmt::format("JSON: {}", text_);
    case CoreErrorKind::BadSignature:
      return fmt::format("подпись неверна: {}", text_);
    case CoreErrorKind::UnknownKey:
      return fmt::format("неизвестный ключ подписи: {}", text_);
    case CoreErrorKind::BadPath:
      return fmt::format("недопустимый путь в манифесте: {}", text_);
    case CoreErrorKind::BadManifest:
      return fmt::format("манифест повреждён: {}", text_);
    case CoreErrorKind::BadChannel:
      return fmt::format("файл канала отклонён: {}", text_);
    case CoreErrorKind::SeqRollback:
      return fmt::format("откат seq: получен {}, уже видели {}", got_, seen_);
    case CoreErrorKind::Schema:
      return fmt::format("неподдерживаемая схема {}", schema_);
    case CoreErrorKind::BadChunk:
      return fmt::format("чанк {} повреждён: {}", text_, text2_);
    case CoreErrorKind::FileHash:
      return fmt::format("хеш файла {} не совпал", text_);
    case CoreErrorKind::Key:
      return fmt::format("ключ: {}", text_);
    case CoreErrorKind::Other:
      // No prefix: the creator's text is the whole message.
      return text_;
  }
  // Reached only with a kind_ value that has no case above.
  return text_;
}

std::string CoreError::debug() const {
  auto q = [](const std::string& s) { return json::quoted(s); };
  switch (kind_) {
    case CoreErrorKind::Io:
      return fmt::format("Io({})", q(text_));
    case CoreErrorKind::Json:
      return fmt::format("Json({})", q(text_));
    case CoreErrorKind::BadSignature:
      return fmt::format("BadSignature({})", q(text_));
    case CoreErrorKind::UnknownKey:
      return fmt::format("UnknownKey({})", q(text_));
    case CoreErrorKind::BadPath:
      return fmt::format("BadPath({})", q(text_));
    case CoreErrorKind::BadManifest:
      return fmt::format("BadManifest({})", q(text_));
    case CoreErrorKind::BadChannel:
      return fmt::format("BadChannel({})", q(text_));
    case CoreErrorKind::SeqRollback:
      // Doubled braces print as single ones in fmt, so got 5 and seen 9 give SeqRollback { got: 5,
      // seen: 9 }.
      return fmt::format("SeqRollback {{ got: {}, seen: {} }}", got_, seen_);
    case CoreErrorKind::Schema:
      return fmt::format("Schema({})", schema_);
    case CoreErrorKind::BadChunk:
      return fmt::format("BadChunk({}, {})", q(text_), q(text2_));
    case CoreErrorKind::FileHash:
      return fmt::format("FileHash({})", q(text_));
    case CoreErrorKind::Key:
      return fmt::format("Key({})", q(text_));
    case CoreErrorKind::Other:
      return fmt::format("Other({})", q(text_));
  }
  return {};
}

}  // namespace quillet
