#pragma once
// CmdError: the one error value of the install engine and of every launcher
// command. Callers decide on `code`, never on `message`.

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "morvane-engine/codes.h"
#include "quillet-core/error.h"
#include "quillet-core/json.h"
#include "quillet-core/result.h"

namespace morvane {

struct CmdError {
  std::string code;     // "E_..."
  std::string message;  // for the player and the log

  CmdError() = default;
  CmdError(std::string code_, std::string message_)
      : code(std::move(code_)), message(std::move(message_)) {}
  // Lets QTRY pass a pack library error up unchanged in meaning.
  CmdError(const quillet::CoreError& e);  // NOLINT

  // "[CODE] message": the form written into log lines and other messages.
  std::string display() const;
  // {"code":"...","message":"..."}, compact.
  std::string to_value() const;
  void write_value(quillet::json::Writer& w) const;

  bool operator==(const CmdError&) const = default;
};

template <class T>
using CmdResult = quillet::Result<T, CmdError>;
using CmdStatus = CmdResult<void>;

// Writes one member of an open object: the key, then null or the error's JSON form.
void write_error_field(quillet::json::Writer& w, std::string_view key,
                       const std::optional<CmdError>& error);

CmdError cancelled_error();

// Code by the OS error number the error carries; message the error's own text
// plus " (os error N)". Errors without an OS number (any category other than
// generic and system) are "E_IO".
CmdError io_error(const std::error_code& ec);
CmdError json_error(const quillet::json::Error& e);
// Code chosen by the variant alone; message the variant's display text.
CmdError core_error(const quillet::CoreError& e);

// Code of a Windows error number (GetLastError), and of a POSIX errno value.
// Pure, so both are tested on every platform.
const char* windows_error_code(int number);
const char* errno_error_code(int number);

}  // namespace morvane
