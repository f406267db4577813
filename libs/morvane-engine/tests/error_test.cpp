/*
 * Checks how failures from different sources become a CmdError, a short code plus a message, and
 * how that pair is written as text and JSON. OS error numbers, I/O error codes, JSON parse errors
 * and pack library errors each go through their own conversion, and the tables pin the code that
 * results. Numbers without a code of their own end as E_IO. The last test runs a pack library
 * error through QTRY, the path by which such errors reach callers that return a CmdResult.
 */
#include "morvane-engine/error.h"

#include "morvane-engine/sys.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace morvane {
namespace {

using quillet::CoreError;
using quillet::CoreErrorKind;

TEST(CmdErrorTest, TextForm) {
  EXPECT_EQ(CmdError("E_NET", "нет связи").display(), "[E_NET] нет связи");
  EXPECT_EQ(CmdError("E_IO", "").display(), "[E_IO] ");
}

TEST(CmdErrorTest, JsonFormHasCodeThenMessageEscaped) {
  EXPECT_EQ(CmdError("E_NET", "a \"b\"\n\\").to_value(),
            R"({"code":"E_NET","message":"a \"b\"\n\\"})");
  EXPECT_EQ(cancelled_error().to_value(),
            R"({"code":"E_CANCELLED","message":"остановлено пользователем"})");
}

// An absent error is written as null, so the field stays in the object and readers can rely on its
// key.
TEST(CmdErrorTest, WriteErrorField) {
  quillet::json::Writer w;
  w.begin_object();
  write_error_field(w, "error", std::nullopt);
  write_error_field(w, "account_error", CmdError("E_NET", "x\ty"));
  w.end_object();
  EXPECT_EQ(w.str(), R"({"error":null,"account_error":{"code":"E_NET","message":"x\ty"}})");
}

// The mapping takes a bare number, so the Windows table can be checked on any platform.
TEST(CmdErrorTest, WindowsErrorNumbers) {
  struct Case {
    int number;
    const char* code;
  };
  const Case cases[] = {
      {112, "E_NOSPACE"}, {39, "E_NOSPACE"}, {32, "E_LOCKED"}, {33, "E_LOCKED"}, {5, "E_ACCESS"},
      {2, "E_IO"},        {3, "E_IO"},       {0, "E_IO"},      {1295, "E_IO"},
  };
  for (const Case& c : cases) EXPECT_STREQ(windows_error_code(c.number), c.code) << c.number;
}

// EDQUOT, an exceeded quota, counts as E_IO and not as E_NOSPACE. ETXTBSY, a running program's
// file, counts as locked, like EBUSY.
TEST(CmdErrorTest, ErrnoNumbers) {
  struct Case {
    int number;
    const char* code;
  };
  const Case cases[] = {
      {ENOSPC, "E_NOSPACE"}, {EDQUOT, "E_IO"},    {EBUSY, "E_LOCKED"}, {ETXTBSY, "E_LOCKED"},
      {EACCES, "E_ACCESS"},  {EPERM, "E_ACCESS"}, {ENOENT, "E_IO"},    {EIO, "E_IO"},
  };
  for (const Case& c : cases) EXPECT_STREQ(errno_error_code(c.number), c.code) << c.number;
}

// A category that is neither generic nor system: its numbers are not OS numbers.
class OtherCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "other"; }
  std::string message(int) const override { return "storage full"; }
};

TEST(CmdErrorTest, IoErrorByCategory) {
  const CmdError full = io_error(std::error_code(ENOSPC, std::generic_category()));
  EXPECT_EQ(full.code, "E_NOSPACE");
  EXPECT_EQ(full.message,
            std::generic_category().message(ENOSPC) + " (os error " + std::to_string(ENOSPC) + ")");

  // The system category is sorted by this platform's numbering.
  const int denied = std::string(sys::system_error_code(5)) == "E_ACCESS" ? 5 : EACCES;
  // `denied` is 5 where the platform's own mapping reads 5 as access denied, as Windows does, and
  // EACCES elsewhere. On Linux 5 is EIO, which would give E_IO.
  EXPECT_EQ(io_error(std::error_code(denied, std::system_category())).code, "E_ACCESS");
  EXPECT_EQ(io_error(std::error_code(ENOENT, std::generic_category())).code, "E_IO");

  static const OtherCategory other;
  // The number equals ENOSPC, yet the category is foreign, so it must not be read as a full disk.
  // The message also lacks the "(os error N)" suffix seen above.
  const CmdError no_number = io_error(std::error_code(ENOSPC, other));
  EXPECT_EQ(no_number.code, "E_IO");
  EXPECT_EQ(no_number.message, "storage full");
  EXPECT_EQ(io_error(std::make_error_code(std::io_errc::stream)).code, "E_IO");
}

TEST(CmdErrorTest, JsonError) {
  quillet::json::Error at{"missing field `schema`", 1, 2};
  EXPECT_EQ(json_error(at), CmdError("E_JSON", "missing field `schema` at line 1 column 2"));
  quillet::json::Error nowhere{"EOF while parsing", 0, 0};
  EXPECT_EQ(json_error(nowhere), CmdError("E_JSON", "EOF while parsing"));
}

// Only the code is chosen per variant; the message is the library error's display text, unchanged.
TEST(CmdErrorTest, CoreErrorByVariant) {
  struct Case {
    CoreError error;
    const char* code;
  };
  const Case cases[] = {
      // A full disk inside the pack library stays a plain I/O error.
      {CoreError::io(std::error_code(ENOSPC, std::generic_category())), "E_IO"},
      {CoreError::io(std::error_code(112, std::system_category())), "E_IO"},
      {CoreError::json(quillet::json::Error{"bad", 1, 1}), "E_JSON"},
      {CoreError::bad_signature("x"), "E_SIG"},
      {CoreError::unknown_key("k"), "E_SIG_KEY"},
      {CoreError::bad_path("p"), "E_PATH"},
      {CoreError::bad_manifest("m"), "E_MANIFEST"},
      {CoreError::bad_channel("c"), "E_CHANNEL"},
      {CoreError::seq_rollback(1, 2), "E_SEQ"},
      {CoreError::schema(9), "E_SCHEMA"},
      {CoreError::bad_chunk("h", "r"), "E_CHUNK"},
      {CoreError::file_hash("f"), "E_FILEHASH"},
      {CoreError::key("k"), "E_KEY"},
      {CoreError::other("o"), "E_OTHER"},
  };
  for (const Case& c : cases) {
    const CmdError e = core_error(c.error);
    EXPECT_EQ(e.code, c.code) << c.error.debug();
    EXPECT_EQ(e.message, c.error.display());
  }
}

quillet::CoreResult<int> core_fails() {
  return quillet::fail(CoreError::schema(3));
}

CmdResult<int> passes_core_error_up() {
  // QTRY returns from this function on failure and turns the CoreError into a CmdError on the way.
  // Since core_fails() always fails, the line below is not reached.
  int v = QTRY(core_fails());
  return v + 1;
}

TEST(CmdErrorTest, QtryConvertsCoreError) {
  CmdResult<int> r = passes_core_error_up();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "E_SCHEMA");
}

}  // namespace
}  // namespace morvane
