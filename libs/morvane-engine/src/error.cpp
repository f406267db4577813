#include "morvane-engine/error.h"

#include <system_error>

#include "morvane-engine/sys.h"

namespace morvane {

CmdError::CmdError(const quillet::CoreError& e) : CmdError(core_error(e)) {}

std::string CmdError::display() const {
  std::string out;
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

void write_error_field(quillet::json::Writer& w, std::string_view key,
                       const std::optional<CmdError>& error) {
  w.key(key);
  if (error)
    error->write_value(w);
  else
    w.null();
}

CmdError cancelled_error() {
  return {"E_CANCELLED", "остановлено пользователем"};
}

const char* windows_error_code(int number) {
  switch (number) {
    case 112:  // ERROR_DISK_FULL
    case 39:   // ERROR_HANDLE_DISK_FULL
      return "E_NOSPACE";
    case 32:  // ERROR_SHARING_VIOLATION
    case 33:  // ERROR_LOCK_VIOLATION
      return "E_LOCKED";
    case 5:  // ERROR_ACCESS_DENIED
      return "E_ACCESS";
    default:
      return "E_IO";
  }
}

const char* errno_error_code(int number) {
  switch (static_cast<std::errc>(number)) {
    case std::errc::no_space_on_device:
      return "E_NOSPACE";
    // The nearest POSIX kin of a file held by another program.
    case std::errc::device_or_resource_busy:
    case std::errc::text_file_busy:
      return "E_LOCKED";
    case std::errc::permission_denied:
    case std::errc::operation_not_permitted:
      return "E_ACCESS";
    default:
      return "E_IO";
  }
}

CmdError io_error(const std::error_code& ec) {
  const std::error_category& cat = ec.category();
  const bool generic = cat == std::generic_category();
  const std::string text = quillet::os_error_message(ec);
  if (ec.value() == 0 || (!generic && cat != std::system_category())) return {"E_IO", text};
  const char* code = generic ? errno_error_code(ec.value()) : sys::system_error_code(ec.value());
  return {code, text + " (os error " + std::to_string(ec.value()) + ")"};
}

CmdError json_error(const quillet::json::Error& e) {
  return {"E_JSON", e.to_string()};
}

CmdError core_error(const quillet::CoreError& e) {
  return {e.code(), e.display()};
}

}  // namespace morvane
