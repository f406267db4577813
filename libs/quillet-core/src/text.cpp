/*
 * Converts between UTF-8 and code points, trims white space, lower-cases text and quotes it for
 * messages, with ICU supplying the Unicode rules. Ill-formed UTF-8 is not an error: conversion,
 * lower-casing and quoting turn it into U+FFFD, while trimming stops at it and leaves the bytes
 * alone. Strings are handled by length, so an embedded zero byte is an ordinary character.
 */
#include "quillet-core/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

#include <cstdint>
#include <vector>

namespace quillet {

namespace {

// Decodes one code point at `i`; an ill-formed sequence counts as U+FFFD.
UChar32 next_cp(std::string_view s, std::size_t& i) {
  UChar32 c;
  // U8_NEXT moves i past what it read, ill-formed bytes included, so loops over i make progress.
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, s.size(), c);
  return c < 0 ? 0xFFFD : c;
}

bool printable(UChar32 c) {
  // The plain space is the one separator shown as it is; others, such as U+00A0, look like it and
  // are escaped.
  if (c == ' ') return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

void append_utf8(std::string& out, UChar32 c) {
  uint8_t buf[U8_MAX_LENGTH];
  int32_t n = 0;
  UBool err = false;
  U8_APPEND(buf, n, U8_MAX_LENGTH, c, err);
  (void)err;  // code points come from decoding and are always valid
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

}  // namespace

std::u32string utf8_to_u32(std::string_view s) {
  std::u32string out;
  // A code point takes at least one byte, so this reservation is enough.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) out.push_back(static_cast<char32_t>(next_cp(s, i)));
  return out;
}

std::string u32_to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, static_cast<UChar32>(c));
  return out;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!u_isUWhiteSpace(next_cp(s, next))) break;
    begin = next;
  }
  std::size_t end = s.size();
  while (end > begin) {
    int32_t prev = static_cast<int32_t>(end);
    UChar32 c;
    // Steps prev back over one character without going below begin.
    U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int32_t>(begin), prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = static_cast<std::size_t>(prev);
  }
  return s.substr(begin, end - begin);
}

std::string lower_full(std::string_view s) {
  std::vector<UChar> in;
  in.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    UChar32 c = next_cp(s, i);
    // ICU lower-cases UTF-16 here, so code points above U+FFFF go in as a surrogate pair: U+10400
    // becomes D801 DC00.
    if (U_IS_BMP(c)) {
      in.push_back(static_cast<UChar>(c));
    } else {
      in.push_back(U16_LEAD(c));
      in.push_back(U16_TRAIL(c));
    }
  }
  // Lower-casing grows text by at most a factor of three.
  std::vector<UChar> low(in.size() * 3 + 1);
  UErrorCode status = U_ZERO_ERROR;
  // "" is the root locale; a null locale would mean the process default.
  int32_t n = u_strToLower(low.data(), static_cast<int32_t>(low.size()), in.data(),
                           static_cast<int32_t>(in.size()), "", &status);
  // On overflow n is the length needed; one more unit leaves room for the terminator, so the
  // second call fits.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    low.resize(static_cast<std::size_t>(n) + 1);
    status = U_ZERO_ERROR;
    n = u_strToLower(low.data(), static_cast<int32_t>(low.size()), in.data(),
                     static_cast<int32_t>(in.size()), "", &status);
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(n));
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U16_NEXT(low.data(), i, n, c);
    append_utf8(out, c);
  }
  return out;
}

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    UChar32 c = next_cp(s, i);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\0':
        out += "\\0";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      default:
        break;
    }
    if (!printable(c) || u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
    } else {
      append_utf8(out, c);
    }
  }
  out += '"';
  return out;
}

}  // namespace quillet
