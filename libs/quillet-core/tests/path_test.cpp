/*
 * Checks which relative paths validate_rel_path accepts and what it says about the others. The
 * reason helper reduces a result to the bare reason text, so a long table can cover accepted paths
 * as well as refusals. Paths with several faults fix the order of the checks: characters come
 * before components, and components go from left to right. A second test compares the full error
 * text with its quoted path.
 */
#include "quillet-core/path.h"

#include <gtest/gtest.h>

#include <string>

using quillet::CoreErrorKind;
using quillet::validate_rel_path;

namespace {

// "" when the path passes, else the reason after the quoted path.
std::string reason(const std::string& path) {
  auto r = validate_rel_path(path);
  if (r) return "";
  EXPECT_EQ(r.error().kind(), CoreErrorKind::BadPath);
  const std::string& text = r.error().text();
  // The search runs from the end because the quoted path comes first and may itself contain
  // quotes; the three characters skipped are the closing quote, colon and space.
  auto sep = text.rfind("\": ");
  // Text without the separator comes back in angle brackets, so it matches no expected reason and
  // appears in the failure output.
  return sep == std::string::npos ? "<" + text + ">" : text.substr(sep + 3);
}

TEST(RelPath, EveryReasonInOrder) {
  struct Case {
    std::string path;
    const char* reason;
  };
  // The length limit is inclusive at 1024. Device names ignore case and whatever follows the first
  // dot, and COM and LPT need one digit from 1 to 9 or its superscript form, so COM0 and COM10
  // pass. The service folder is refused only as the first component, and the service suffix only
  // on the last.
  const Case cases[] = {
      {"VARGA_FIELD/Content/Paks/base.pak", ""},
      {"Игра/Сохранения/слот 1.sav", ""},
      {" leading/in side/x", ""},
      {std::string(1024, 'a'), ""},
      {"", "пустой путь"},
      {std::string(1025, 'a'), "слишком длинный"},
      {"/etc/passwd", "абсолютный путь"},
      {"//x", "абсолютный путь"},
      {"a/\"b\"", "запрещённый символ"},
      {"a*", "запрещённый символ"},
      {"a<b", "запрещённый символ"},
      {"a>b", "запрещённый символ"},
      {"a|b", "запрещённый символ"},
      // Characters are looked at before components.
      {"../x/what?", "запрещённый символ"},
      {"C:/Windows", "двоеточие (диск или ADS)"},
      {"file.txt:stream", "двоеточие (диск или ADS)"},
      {"a\\b", "обратный слэш"},
      {"a\tb", "управляющий символ"},
      {std::string("a\0b", 3), "управляющий символ"},
      {"a\x1f", "управляющий символ"},
      {"a\x7f", "управляющий символ"},
      // The first bad character decides.
      {"a:b*c", "двоеточие (диск или ADS)"},
      {"a\\b:c", "обратный слэш"},
      {"..", "компонент . или .."},
      {"a/./b", "компонент . или .."},
      {"a/../../b", "компонент . или .."},
      {"a//b", "пустой компонент"},
      {"a/b/", "пустой компонент"},
      {"a./b", "компонент оканчивается точкой или пробелом"},
      {"a/b ", "компонент оканчивается точкой или пробелом"},
      {"a/...", "компонент оканчивается точкой или пробелом"},
      // All tests of one component run before the next component.
      {"CON/..", "имя устройства"},
      {"x./CON", "компонент оканчивается точкой или пробелом"},
      {"con.txt", "имя устройства"},
      {"a/AUX/b", "имя устройства"},
      {"Nul.tar.gz", "имя устройства"},
      {"conin$", "имя устройства"},
      {"CONOUT$.log", "имя устройства"},
      {"com1", "имя устройства"},
      {"LPT9.dat", "имя устройства"},
      {"LPT³", "имя устройства"},
      {"com¹.x", "имя устройства"},
      {"COM0", ""},
      {"LPT0.txt", ""},
      {"CONSOLE.txt", ""},
      {"CONX.txt", ""},
      {"COM10", ""},
      {"COM", ""},
      {".morvane/state.json", "служебная папка .morvane"},
      {".MorVane", "служебная папка .morvane"},
      {"a/.morvane/state.json", ""},
      {".morvane-old/x", ""},
      {"a/b.morvane-new", "служебный суффикс"},
      {"a/b.MORVANE-NEW", "служебный суффикс"},
      {"a.morvane-new/b", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(reason(c.path), c.reason) << c.path;
}

TEST(RelPath, ErrorQuotesThePathLikeAStringLiteral) {
  struct Case {
    std::string path;
    const char* text;
  };
  const Case cases[] = {
      {"a\tb", "\"a\\tb\": управляющий символ"},
      {"", "\"\": пустой путь"},
      {"a\\\"b", "\"a\\\\\\\"b\": обратный слэш"},
      {std::string("x\0\r\n", 4), "\"x\\0\\r\\n\": управляющий символ"},
      {"Данные/\x01", "\"Данные/\\u{1}\": управляющий символ"},
      {"a/b\x7f", "\"a/b\\u{7f}\": управляющий символ"},
  };
  for (const auto& c : cases) {
    auto r = validate_rel_path(c.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.text);
    EXPECT_EQ(r.error().display(), std::string("недопустимый путь в манифесте: ") + c.text);
  }
}

}  // namespace
