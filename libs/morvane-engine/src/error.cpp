/*
 * Failures from the system, the JSON reader and the core library are folded here into one shape, a
 * CmdError made of a short code and a readable message. Each converter picks the code from a
 * switch table and keeps the source's own text as the message. System numbers without a code of
 * their own fall back to the io code. The finished error is then shown as one line of text or
 * written as a JSON object, either alone or as a field of a larger object.
 */
#include "morvane-engine/error.h"

#include <system_error>

#include "morvane-engine/sys.h"

namespace morvane {

// core_error builds its result from a code and a message, so this delegation does not come back
// here.
CmdError::CmdError(const quillet::CoreError& e) : CmdError(core_error(e)) {}

std::string CmdError::display() const {
  std::string out;
  // The 3 covers the opening bracket, the closing one and the space.
  out.reserve(code.size() + message.size() + 3);
  out.push_back('[');
  out.append(code);
  out.append("] ");
  out.append(message);
  return out;
}

void CmdError::write_value(quillet::json::Writer& w) const {
  w.begin_object();
  w.key("code");
  w.string(code);
  w.key("message");
  w.string(message);
  w.end_object();
}

std::string CmdError::to_value() const {
  quillet::json::Writer w;
  write_value(w);
  return w.take();
}

// The key is written even without an error, with null as its value, so a reader finds the field in
// both cases.
void write_error_field(quillet::json::Writer& w, std::string_view key,
                       const std::optional<CmdError>& error) {
  w.key(key);
  if (error)
    error->write_value(w);
  else
    w.null();
}

CmdError cancelled_error() {
  return {code::cancelled, "остановлено пользователем"};
}

const char* windows_error_code(int number) {
  switch (number) {
    case 112:  // ERROR_DISK_FULL
    case 39:   // ERROR_HANDLE_DISK_FULL
      return code::nospace;
    case 32:  // ERROR_SHARING_VIOLATION
    case 33:  // ERROR_LOCK_VIOLATION
      return code::locked;
    case 5:  // ERROR_ACCESS_DENIED
      return code::access;
    default:
      return code::io;
  }
}

const char* errno_error_code(int number) {
  // The cast works because std::errc enumerators have the values of the errno constants.
  switch (static_cast<std::errc>(number)) {
    case std::errc::no_space_on_device:
      return code::nospace;
    // The nearest POSIX kin of a file held by another program.
    case std::errc::device_or_resource_busy:
    case std::errc::text_file_busy:
      return code::locked;
    case std::errc::permission_denied:
    case std::errc::operation_not_permitted:
      return code::access;
    default:
      return code::io;
  }
}

CmdError io_error(const std::error_code& ec) {
  const std::error_category& cat = ec.category();
  const bool generic = cat == std::generic_category();
  const std::string text = quillet::os_error_message(ec);
  // A number from a foreign category, or zero, is not an OS error number: the tables would misread
  // it, so only the text is kept.
  if (ec.value() == 0 || (!generic && cat != std::system_category())) return {code::io, text};
  // Generic codes hold errno values, while system codes are numbered by the platform. On Linux a
  // generic 28 gives the nospace code and a message ending in "(os error 28)".
  const char* code = generic ? errno_error_code(ec.value()) : sys::system_error_code(ec.value());
  return {code, text + " (os error " + std::to_string(ec.value()) + ")"};
}

CmdError json_error(const quillet::json::Error& e) {
  return {code::json, e.to_string()};
}

namespace {

const char* core_code(quillet::CoreErrorKind kind) {
  using K = quillet::CoreErrorKind;
  switch (kind) {
    case K::Io:
      return code::io;
    case K::Json:
      return code::json;
    case K::BadSignature:
      return code::sig;
    case K::UnknownKey:
      return code::sig_key;
    case K::BadPath:
      return code::path;
    case K::BadManifest:
      return code::manifest;
    case K::BadChannel:
      return code::channel;
    case K::SeqRollback:
      return code::seq;
    case K::Schema:
      return code::schema;
    case K::BadChunk:
      return code::chunk;
    case K::FileHash:
      return code::filehash;
    case K::Key:
      return code::key;
    case K::Other:
      return code::other;
  }
  // Reached only by a value outside the listed enumerators; without a default label the compiler
  // can warn when a new kind is not handled above.
  return code::other;
}

}  // namespace

CmdError core_error(const quillet::CoreError& e) {
  return {core_code(e.kind()), e.display()};
}

}  // namespace morvane
