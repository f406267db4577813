#include "quillet-core/json.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using quillet::json::Kind;
using quillet::json::Reader;
using quillet::json::Status;

namespace {

// Skips a whole document; returns "" on success or the error text.
std::string skip_doc(std::string_view text, unsigned depth = Reader::kDefaultMaxDepth) {
  // The callback hands back the status of skip, so a failure inside the document becomes the text
  // returned here. One string then stands for both outcomes and can be compared directly.
  auto st = quillet::json::read_document(
      text, [](Reader& r) { return r.skip(); }, depth);
  return st.ok() ? "" : st.error().to_string();
}

TEST(JsonReader, WellFormedDocumentsAreSkipped) {
  for (const char* doc :
       {"{}", "[]", " [1, -2, 3.5e-3, true, false, null, \"x\"] ", "{\"a\":{\"b\":[{}]}}",
        "\"\\u00e9\\ud83d\\ude00\"", "0", "-0", "1E+2", "\"Привет\""}) {
    EXPECT_EQ(skip_doc(doc), "") << doc;
  }
}

TEST(JsonReader, MalformedDocumentsFailWithPosition) {
  struct Case {
    const char* doc;
    const char* error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 8"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"[nulx]", "expected ident at line 1 column 5"},
      {"{1:2}", "key must be a string at line 1 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(skip_doc(c.doc), c.error) << c.doc;
}

TEST(JsonReader, DepthLimitHoldsWhileSkipping) {
  // The brackets balance, so nesting is the one thing wrong with this document. The default limit
  // is inclusive: 128 levels pass and 129 fail.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  EXPECT_NE(skip_doc(deep).find("recursion limit exceeded"), std::string::npos);
  std::string ok(128, '[');
  ok += std::string(128, ']');
  EXPECT_EQ(skip_doc(ok), "");
  std::string over(129, '[');
  over += std::string(129, ']');
  EXPECT_NE(skip_doc(over), "");
}

TEST(JsonReader, Integers) {
  struct Case {
    const char* doc;
    bool u32_ok;
    bool u64_ok;
    bool i64_ok;
  };
  // The limits are tested at their edges: 4294967295 is the largest u32 and 18446744073709551615
  // the largest u64, and one more fails. A minus sign rules out the unsigned reads even for -0,
  // and a fraction or exponent rules out all three even when the value is whole.
  const Case cases[] = {
      {.doc = "0", .u32_ok = true, .u64_ok = true, .i64_ok = true},
      {.doc = "4294967295", .u32_ok = true, .u64_ok = true, .i64_ok = true},
      {.doc = "4294967296", .u32_ok = false, .u64_ok = true, .i64_ok = true},
      {.doc = "18446744073709551615", .u32_ok = false, .u64_ok = true, .i64_ok = false},
      {.doc = "18446744073709551616", .u32_ok = false, .u64_ok = false, .i64_ok = false},
      {.doc = "-1", .u32_ok = false, .u64_ok = false, .i64_ok = true},
      {.doc = "-0", .u32_ok = false, .u64_ok = false, .i64_ok = true},
      {.doc = "1.0", .u32_ok = false, .u64_ok = false, .i64_ok = false},
      {.doc = "1e0", .u32_ok = false, .u64_ok = false, .i64_ok = false},
      {.doc = "-9223372036854775808", .u32_ok = false, .u64_ok = false, .i64_ok = true},
      {.doc = "\"1\"", .u32_ok = false, .u64_ok = false, .i64_ok = false},
      {.doc = "null", .u32_ok = false, .u64_ok = false, .i64_ok = false},
  };
  for (const auto& c : cases) {
    // The number itself is dropped; what counts is whether the read succeeds. Each width gets a
    // fresh read_document call because a Reader moves forward as it reads.
    EXPECT_EQ(quillet::json::read_document(c.doc,
                                           [](Reader& r) -> Status {
                                             auto v = r.u32();
                                             if (!v) return quillet::fail(v.error());
                                             return {};
                                           })
                  .ok(),
              c.u32_ok)
        << c.doc;
    EXPECT_EQ(quillet::json::read_document(c.doc,
                                           [](Reader& r) -> Status {
                                             auto v = r.u64();
                                             if (!v) return quillet::fail(v.error());
                                             return {};
                                           })
                  .ok(),
              c.u64_ok)
        << c.doc;
    EXPECT_EQ(quillet::json::read_document(c.doc,
                                           [](Reader& r) -> Status {
                                             auto v = r.i64();
                                             if (!v) return quillet::fail(v.error());
                                             return {};
                                           })
                  .ok(),
              c.i64_ok)
        << c.doc;
  }
}

TEST(JsonReader, StringsDecodeEscapes) {
  // The raw literal passes the backslashes through to the reader. The pair d83d de00 combines to
  // U+1F600, that is 0x10000 + 0x3d * 0x400 + 0x200, which is F0 9F 98 80 in UTF-8.
  Reader r(R"("a\"b\\c\/d\b\f\n\r\t\u0041\u00e9\ud83d\ude00")");
  auto s = r.string();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s.value(), "a\"b\\c/d\b\f\n\r\tA\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(JsonReader, InvalidTypeNamesWhatWasFound) {
  std::string cyrillic, shown;
  // Each letter takes two bytes. After the leading "a", 31 of them end at byte 63 and a 32nd would
  // end at byte 65, past the limit.
  for (int i = 0; i < 40; ++i) cyrillic += "ж";
  for (int i = 0; i < 31; ++i) shown += "ж";  // what fits into 64 bytes whole
  struct Case {
    std::string doc;
    bool as_number;  // read as u64, else as a string
    std::string error;
  };
  // The position is where the value starts, so two leading spaces give column 3. In the last case
  // the cut removes ".5" from the message, yet the value is still called a floating point number.
  const Case cases[] = {
      {"  \"abc\"", true, "invalid type: string \"abc\", expected u64 at line 1 column 3"},
      // A long value is cut for the message, never inside a UTF-8 sequence.
      {"\"a" + cyrillic + "\"", true,
       "invalid type: string \"a" + shown + "\", expected u64 at line 1 column 1"},
      {std::string(70, '9') + ".5", false,
       "invalid type: floating point `" + std::string(64, '9') +
           "`, expected a string at line 1 column 1"},
  };
  for (const auto& c : cases) {
    Reader r(c.doc);
    // Only the chosen read runs, and auto copies the error out of a result that ends with this
    // statement.
    auto error = c.as_number ? r.u64().error() : r.string().error();
    EXPECT_EQ(error.to_string(), c.error) << c.doc;
  }
}

// A record's array form of the wrong length: the count of values it holds, and what a
// record that has its own words for an array with values to spare says instead.
TEST(JsonRecord, ArrayOfTheWrongLength) {
  constexpr quillet::json::FieldSpec fields[] = {{"a", true}, {"b", false}};
  const quillet::json::RecordSpec plain{"struct Pair", fields};
  const quillet::json::RecordSpec worded{"struct Pair", fields, "fewer elements in array"};
  struct Case {
    const quillet::json::RecordSpec& spec;
    const char* doc;
    const char* error;
  };
  const Case cases[] = {
      {plain, "[1,2,3,[4]]",
       "invalid length 4, expected struct Pair with 2 elements at line 1 column 11"},
      {worded, "[1,2,3,[4]]",
       "invalid length 4, expected fewer elements in array at line 1 column 11"},
      {plain, "[]", "invalid length 0, expected struct Pair with 2 elements at line 1 column 2"},
      {worded, "[]", "invalid length 0, expected struct Pair with 2 elements at line 1 column 2"},
      {worded, "[1,2]", ""},
  };
  for (const auto& c : cases) {
    auto st = quillet::json::read_document(c.doc, [&](Reader& r) {
      return quillet::json::read_record(r, c.spec,
                                        [](std::size_t, Reader& rr) { return rr.skip(); });
    });
    EXPECT_EQ(st.ok() ? "" : st.error().to_string(), c.error) << c.doc;
  }
}

TEST(JsonWriter, CompactAndIndented) {
  // One sequence of calls drives both writers, so the outputs can differ in layout alone. The
  // callers give keys and values; commas and colons come from the writer.
  auto build = [](quillet::json::Writer& w) {
    w.begin_object();
    w.key("a");
    w.u64(1);
    w.key("b");
    w.begin_array();
    w.string("x\"\x01");
    w.null();
    w.end_array();
    w.key("c");
    w.begin_object();
    w.end_object();
    w.key("d");
    w.begin_array();
    w.end_array();
    w.end_object();
  };
  quillet::json::Writer compact;
  build(compact);
  EXPECT_EQ(compact.str(), R"({"a":1,"b":["x\"\u0001",null],"c":{},"d":[]})");
  quillet::json::Writer pretty("  ");
  build(pretty);
  // The indent string is repeated once per nesting level, so array items get four spaces, while
  // empty objects and arrays stay on one line.
  EXPECT_EQ(pretty.str(),
            "{\n  \"a\": 1,\n  \"b\": [\n    \"x\\\"\\u0001\",\n    null\n  ],\n  \"c\": {},\n  "
            "\"d\": []\n}");
}

TEST(JsonWriter, NumbersInTheirShortestFormThatReadsBack) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.1, "0.1"},
      {1.5, "1.5"},
      {0.3, "0.3"},
      {123456.789, "123456.789"},
      {-1.5, "-1.5"},
      // Whole numbers keep one decimal.
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2.0, "2.0"},
      {100.0, "100.0"},
      {-42.0, "-42.0"},
      {9007199254740992.0, "9007199254740992.0"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.8, "1234567890123456.8"},
      // Plain decimals from 1e-4 on; below, an exponent without leading zeros.
      {1e-4, "0.0001"},
      {0.00012, "0.00012"},
      {1e-5, "1e-5"},
      {2.5e-5, "2.5e-5"},
      {-2.5e-5, "-2.5e-5"},
      {1e-7, "1e-7"},
      {5e-324, "5e-324"},
      {-5e-324, "-5e-324"},
      // From 1e16 on, an exponent without a plus sign.
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1e21, "1e21"},
      {-1e21, "-1e21"},
      {1.2345678901234568e17, "1.2345678901234568e17"},
      {1e100, "1e100"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      // JSON has no NaN or infinity.
      {std::nan(""), "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  for (const Case& c : cases) {
    quillet::json::Writer w;
    w.f64(c.value);
    EXPECT_EQ(w.str(), c.text);
    if (!std::isfinite(c.value)) continue;
    double back = 0;
    auto [end, ec] = std::from_chars(w.str().data(), w.str().data() + w.str().size(), back);
    ASSERT_EQ(ec, std::errc()) << c.text;
    EXPECT_EQ(end, w.str().data() + w.str().size()) << c.text;
    EXPECT_EQ(std::memcmp(&back, &c.value, sizeof back), 0) << c.text;  // -0.0 too
  }
}

TEST(JsonWriter, Escaping) {
  EXPECT_EQ(quillet::json::quoted("\b\t\n\f\r\x1f/Ж\\"), "\"\\b\\t\\n\\f\\r\\u001f/Ж\\\\\"");
}

}  // namespace
