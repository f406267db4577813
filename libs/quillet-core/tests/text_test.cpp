#include "quillet-core/text.h"

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <string>

using quillet::debug_quoted;
using quillet::lower_full;
using quillet::trim_white_space;

namespace {

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space(" \t\v\f\r\n x y \u00a0\u3000\u2028\u0085"), "x y");
  EXPECT_EQ(trim_white_space("\u2000\u200a\u202f\u205f\u1680x\u2029"), "x");
  EXPECT_EQ(trim_white_space(" \u00a0 "), "");
  // Not White_Space: zero-width space and the byte-order mark stay.
  EXPECT_EQ(trim_white_space("\u200bx\ufeff"), "\u200bx\ufeff");
}

TEST(Text, LowerCaseIsFullAndIgnoresTheProcessLocale) {
  char saved[ULOC_FULLNAME_CAPACITY];
  UErrorCode st = U_ZERO_ERROR;
  uloc_getName(nullptr, saved, sizeof saved, &st);
  uloc_setDefault("tr_TR", &st);
  // A Turkish default locale would give dotless i.
  EXPECT_EQ(lower_full("TITLE.INI"), "title.ini");
  uloc_setDefault(saved, &st);
  EXPECT_EQ(lower_full("VARGA_FIELD/Данные/ЁЖ.PAK"), "varga_field/данные/ёж.pak");
  // Full mapping: one capital becomes two code points.
  EXPECT_EQ(lower_full("\u0130"), "i\u0307");
  // Final sigma by context.
  EXPECT_EQ(lower_full("ΟΔΟΣ ΣΑ"), "οδο\u03c2 \u03c3α");
}

TEST(Text, QuotesLikeAStringLiteral) {
  EXPECT_EQ(debug_quoted("plain/путь"), "\"plain/путь\"");
  EXPECT_EQ(debug_quoted("q\"b\\'"), "\"q\\\"b\\\\'\"");
  EXPECT_EQ(debug_quoted(std::string("\0\t\n\r\x1b", 5)), "\"\\0\\t\\n\\r\\u{1b}\"");
  // Non-printable and combining characters are shown by their code points.
  EXPECT_EQ(debug_quoted("a\u00a0b\u200b\u0301\u2028"), "\"a\\u{a0}b\\u{200b}\\u{301}\\u{2028}\"");
}

}  // namespace
