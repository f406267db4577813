/*
 * Pins the wording that CoreError gives for its variants: the text shown to the player and the
 * debug form for logs and tests. One table builds errors through the factories and compares the
 * full strings. For I/O errors the wording comes from the system, so a second test checks its
 * properties and that the error code survives inside the CoreError.
 */
#include "quillet-core/error.h"

#include "quillet-core/text.h"

#include <gtest/gtest.h>

using quillet::CoreError;

// The code of each variant is the engine's choice (core_error), tested there.
TEST(CoreError, DisplayAndDebug) {
  // A null `display` or `debug` leaves that text unchecked, while an empty string is a real
  // expectation, as for `other("")`.
  struct Case {
    CoreError e;
    const char* display;
    const char* debug;
  };
  // Display inserts the detail as it is, while debug quotes and escapes it: `"k"` shows as `"k"`
  // but debugs as `UnknownKey("\"k\"")`.
  const Case cases[] = {
      {CoreError::bad_signature("x"), "подпись неверна: x", "BadSignature(\"x\")"},
      {CoreError::unknown_key("\"k\""), "неизвестный ключ подписи: \"k\"",
       "UnknownKey(\"\\\"k\\\"\")"},
      {CoreError::bad_path("\"a\": r"), "недопустимый путь в манифесте: \"a\": r", nullptr},
      {CoreError::bad_manifest("r"), "манифест повреждён: r", nullptr},
      {CoreError::bad_channel("r"), "файл канала отклонён: r", nullptr},
      {CoreError::seq_rollback(0, 1), "откат seq: получен 0, уже видели 1",
       "SeqRollback { got: 0, seen: 1 }"},
      {CoreError::schema(0), "неподдерживаемая схема 0", "Schema(0)"},
      {CoreError::schema(4294967295u), "неподдерживаемая схема 4294967295", nullptr},
      {CoreError::bad_chunk("abc", "size"), "чанк abc повреждён: size",
       "BadChunk(\"abc\", \"size\")"},
      {CoreError::file_hash("VARGA_FIELD/a.pak"), "хеш файла VARGA_FIELD/a.pak не совпал", nullptr},
      {CoreError::key("bad"), "ключ: bad", nullptr},
      {CoreError::other(""), "", "Other(\"\")"},
      {CoreError::other("plain text"), "plain text", nullptr},
      {CoreError::io(std::make_error_code(std::errc::no_space_on_device)), nullptr, nullptr},
      {CoreError(quillet::json::Error{"trailing characters", 1, 3}),
       "JSON: trailing characters at line 1 column 3", nullptr},
  };
  for (const auto& c : cases) {
    if (c.display) {
      EXPECT_EQ(c.e.display(), c.display);
    }
    if (c.debug) {
      EXPECT_EQ(c.e.debug(), c.debug);
    }
  }
  // Searching from position 0 tests only the prefix, because the rest differs between systems.
  EXPECT_EQ(CoreError::io(std::make_error_code(std::errc::no_such_file_or_directory))
                .display()
                .rfind("ввод-вывод: ", 0),
            0u);
}

// The description is what the player reads: it must be text (UTF-8) on every
// platform, for the numbers the file code sees most.
TEST(CoreError, IoTextIsTheSystemsDescriptionInUtf8) {
  // Bare numbers in the system category can name different errors on each platform; the last two
  // use the portable category.
  const std::error_code codes[] = {
      {2, std::system_category()},
      {5, std::system_category()},
      {32, std::system_category()},
      {112, std::system_category()},
      std::make_error_code(std::errc::no_space_on_device),
      std::make_error_code(std::errc::permission_denied),
  };
  for (const auto& ec : codes) {
    const std::string text = quillet::os_error_message(ec);
    EXPECT_FALSE(text.empty()) << ec.value();
    // Valid UTF-8 must come back unchanged from decoding to code points and encoding again.
    EXPECT_EQ(quillet::u32_to_utf8(quillet::utf8_to_u32(text)), text) << ec.value();
    EXPECT_NE(text.back(), '\n') << ec.value();
    const CoreError e = CoreError::io(ec);
    EXPECT_EQ(e.display(), "ввод-вывод: " + text);
    // Equality covers the category as well as the number, so the code must be kept whole.
    EXPECT_EQ(e.io_error(), ec);
  }
}
