#include "quillet-core/json.h"

#include <charconv>
#include <cstring>

#include <fmt/format.h>

namespace quillet::json {

std::string Error::to_string() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

Reader::Reader(std::string_view text, unsigned max_depth) : text_(text), max_depth_(max_depth) {}

Error Reader::error(std::string message) const {
  Error e;
  e.message = std::move(message);
  std::size_t line = 1, col = 0;
  std::size_t end = pos_ < text_.size() ? pos_ + 1 : text_.size();
  for (std::size_t i = 0; i < end; ++i) {
    if (text_[i] == '\n') {
      ++line;
      col = 0;
    } else {
      ++col;
    }
  }
  e.line = line;
  e.column = col;
  return e;
}

void Reader::skip_ws() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r')
      ++pos_;
    else
      break;
  }
}

JResult<Kind> Reader::peek() {
  skip_ws();
  if (pos_ >= text_.size()) return fail(error("EOF while parsing a value"));
  switch (text_[pos_]) {
    case 'n':
      return Kind::Null;
    case 't':
    case 'f':
      return Kind::Bool;
    case '"':
      return Kind::String;
    case '[':
      return Kind::Array;
    case '{':
      return Kind::Object;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return Kind::Number;
    default:
      return fail(error("expected value"));
  }
}

Status Reader::enter() {
  if (depth_ >= max_depth_) return fail(error("recursion limit exceeded"));
  ++depth_;
  return {};
}

Status Reader::begin_object() {
  skip_ws();
  if (pos_ >= text_.size()) return fail(error("EOF while parsing a value"));
  if (text_[pos_] != '{') return fail(invalid_type("a map"));
  QTRY_VOID(enter());
  ++pos_;
  first_ = true;
  return {};
}

JResult<bool> Reader::next_member(std::string_view& key) {
  skip_ws();
  if (pos_ >= text_.size()) return fail(error("EOF while parsing an object"));
  char c = text_[pos_];
  if (first_) {
    first_ = false;
    if (c == '}') {
      ++pos_;
      --depth_;
      return false;
    }
  } else {
    if (c == '}') {
      ++pos_;
      --depth_;
      return false;
    }
    if (c != ',') return fail(error("expected `,` or `}`"));
    ++pos_;
    skip_ws();
    if (pos_ >= text_.size()) return fail(error("EOF while parsing an object"));
    c = text_[pos_];
    if (c == '}') return fail(error("trailing comma"));
  }
  if (c != '"') return fail(error("key must be a string"));
  key = QTRY(parse_string());
  skip_ws();
  if (pos_ >= text_.size()) return fail(error("EOF while parsing an object"));
  if (text_[pos_] != ':') return fail(error("expected `:`"));
  ++pos_;
  return true;
}

Status Reader::begin_array() {
  skip_ws();
  if (pos_ >= text_.size()) return fail(error("EOF while parsing a value"));
  if (text_[pos_] != '[') return fail(invalid_type("a sequence"));
  QTRY_VOID(enter());
  ++pos_;
  first_ = true;
  return {};
}

JResult<bool> Reader::next_element() {
  skip_ws();
  if (pos_ >= text_.size()) return fail(error("EOF while parsing a list"));
  char c = text_[pos_];
  if (c == ']') {
    ++pos_;
    --depth_;
    first_ = false;
    return false;
  }
  if (first_) {
    first_ = false;
    return true;
  }
  if (c != ',') return fail(error("expected `,` or `]`"));
  ++pos_;
  skip_ws();
  if (pos_ < text_.size() && text_[pos_] == ']') return fail(error("trailing comma"));
  return true;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Length of the well-formed UTF-8 sequence at s[0..n), or 0 when it is not one.
std::size_t utf8_sequence(const unsigned char* s, std::size_t n) {
  unsigned char c = s[0];
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return (n >= 2 && (s[1] & 0xC0) == 0x80) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3 || (s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && s[1] < 0xA0) return 0;   // overlong
    if (c == 0xED && s[1] >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4 || (s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80 || (s[3] & 0xC0) != 0x80) return 0;
    if (c == 0xF0 && s[1] < 0x90) return 0;   // overlong
    if (c == 0xF4 && s[1] >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

JResult<std::string_view> Reader::parse_string() {
  // pos_ is at the opening quotation mark.
  ++pos_;
  const std::size_t start = pos_;
  const auto* s = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t n = text_.size();
  // Fast path: no escapes.
  std::size_t i = pos_;
  for (;;) {
    while (i < n && s[i] >= 0x20 && s[i] < 0x80 && s[i] != '"' && s[i] != '\\') ++i;
    if (i >= n) {
      pos_ = n;
      return fail(error("EOF while parsing a string"));
    }
    unsigned char c = s[i];
    if (c == '"') {
      pos_ = i + 1;
      return std::string_view(text_.data() + start, i - start);
    }
    if (c == '\\') break;
    if (c < 0x20) {
      pos_ = i;
      return fail(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    std::size_t len = utf8_sequence(s + i, n - i);
    if (len == 0) {
      pos_ = i;
      return fail(error("invalid unicode code point"));
    }
    i += len;
  }
  // Slow path: escapes present.
  buf_.assign(text_.data() + start, i - start);
  while (true) {
    if (i >= n) {
      pos_ = n;
      return fail(error("EOF while parsing a string"));
    }
    unsigned char c = s[i];
    if (c == '"') {
      pos_ = i + 1;
      return std::string_view(buf_);
    }
    if (c < 0x20) {
      pos_ = i;
      return fail(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c != '\\') {
      std::size_t len = utf8_sequence(s + i, n - i);
      if (len == 0) {
        pos_ = i;
        return fail(error("invalid unicode code point"));
      }
      buf_.append(text_.data() + i, len);
      i += len;
      continue;
    }
    ++i;
    if (i >= n) {
      pos_ = n;
      return fail(error("EOF while parsing a string"));
    }
    char e = static_cast<char>(s[i]);
    ++i;
    switch (e) {
      case '"':
        buf_.push_back('"');
        break;
      case '\\':
        buf_.push_back('\\');
        break;
      case '/':
        buf_.push_back('/');
        break;
      case 'b':
        buf_.push_back('\b');
        break;
      case 'f':
        buf_.push_back('\f');
        break;
      case 'n':
        buf_.push_back('\n');
        break;
      case 'r':
        buf_.push_back('\r');
        break;
      case 't':
        buf_.push_back('\t');
        break;
      case 'u': {
        auto read4 = [&](std::uint32_t& out) -> bool {
          if (n - i < 4) return false;
          std::uint32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            int d = hex_digit(static_cast<char>(s[i + k]));
            if (d < 0) return false;
            v = v * 16 + static_cast<std::uint32_t>(d);
          }
          i += 4;
          out = v;
          return true;
        };
        std::uint32_t cp = 0;
        if (!read4(cp)) {
          pos_ = i;
          return fail(error("invalid escape"));
        }
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          pos_ = i;
          return fail(error("lone trailing surrogate in hex escape"));
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          std::uint32_t lo = 0;
          if (n - i < 2 || s[i] != '\\' || s[i + 1] != 'u') {
            pos_ = i;
            return fail(error("lone leading surrogate in hex escape"));
          }
          i += 2;
          if (!read4(lo)) {
            pos_ = i;
            return fail(error("invalid escape"));
          }
          if (lo < 0xDC00 || lo > 0xDFFF) {
            pos_ = i;
            return fail(error("lone leading surrogate in hex escape"));
          }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        append_utf8(buf_, cp);
        break;
      }
      default:
        pos_ = i - 1;
        return fail(error("invalid escape"));
    }
  }
}

JResult<std::string_view> Reader::string_view() {
  skip_ws();
  if (pos_ >= text_.size()) return fail(error("EOF while parsing a value"));
  if (text_[pos_] != '"') return fail(invalid_type("a string"));
  return parse_string();
}

JResult<std::string> Reader::string() {
  auto v = QTRY(string_view());
  return std::string(v);
}

JResult<Reader::Number> Reader::parse_number() {
  Number num;
  const std::size_t start = pos_;
  const std::size_t n = text_.size();
  auto digit = [&](std::size_t i) { return i < n && text_[i] >= '0' && text_[i] <= '9'; };
  std::size_t i = pos_;
  if (i < n && text_[i] == '-') {
    num.negative = true;
    ++i;
  }
  if (!digit(i)) {
    pos_ = i;
    return fail(error("invalid number"));
  }
  if (text_[i] == '0') {
    ++i;
    if (digit(i)) {
      pos_ = i;
      return fail(error("invalid number"));
    }
  } else {
    while (digit(i)) ++i;
  }
  if (i < n && text_[i] == '.') {
    num.integral = false;
    ++i;
    if (!digit(i)) {
      pos_ = i;
      return fail(error("invalid number"));
    }
    while (digit(i)) ++i;
  }
  if (i < n && (text_[i] == 'e' || text_[i] == 'E')) {
    num.integral = false;
    ++i;
    if (i < n && (text_[i] == '+' || text_[i] == '-')) ++i;
    if (!digit(i)) {
      pos_ = i;
      return fail(error("invalid number"));
    }
    while (digit(i)) ++i;
  }
  num.text = text_.substr(start, i - start);
  pos_ = i;
  return num;
}

JResult<std::uint64_t> Reader::unsigned_value(std::uint64_t max, std::string_view type_name) {
  skip_ws();
  if (pos_ >= text_.size()) return fail(error("EOF while parsing a value"));
  char c = text_[pos_];
  if (c != '-' && (c < '0' || c > '9')) return fail(invalid_type(type_name));
  const std::size_t start = pos_;
  auto num = QTRY(parse_number());
  if (!num.integral)
    return fail(
        error(fmt::format("invalid type: floating point `{}`, expected {}", num.text, type_name)));
  if (num.negative) {
    pos_ = start;
    return fail(
        error(fmt::format("invalid value: integer `{}`, expected {}", num.text, type_name)));
  }
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(num.text.data(), num.text.data() + num.text.size(), v);
  if (ec != std::errc() || p != num.text.data() + num.text.size() || v > max) {
    pos_ = start;
    return fail(
        error(fmt::format("invalid value: integer `{}`, expected {}", num.text, type_name)));
  }
  return v;
}

JResult<std::uint64_t> Reader::u64() {
  return unsigned_value(UINT64_MAX, "u64");
}

JResult<std::uint32_t> Reader::u32() {
  auto v = QTRY(unsigned_value(UINT32_MAX, "u32"));
  return static_cast<std::uint32_t>(v);
}

JResult<std::int64_t> Reader::i64() {
  skip_ws();
  if (pos_ >= text_.size()) return fail(error("EOF while parsing a value"));
  char c = text_[pos_];
  if (c != '-' && (c < '0' || c > '9')) return fail(invalid_type("i64"));
  const std::size_t start = pos_;
  auto num = QTRY(parse_number());
  if (!num.integral)
    return fail(error(fmt::format("invalid type: floating point `{}`, expected i64", num.text)));
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(num.text.data(), num.text.data() + num.text.size(), v);
  if (ec != std::errc() || p != num.text.data() + num.text.size()) {
    pos_ = start;
    return fail(error(fmt::format("invalid value: integer `{}`, expected i64", num.text)));
  }
  return v;
}

Status Reader::literal(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) {
    // Point at the first byte that differs.
    std::size_t k = 0;
    while (pos_ + k < text_.size() && k < word.size() && text_[pos_ + k] == word[k]) ++k;
    pos_ += k;
    if (pos_ >= text_.size()) return fail(error("EOF while parsing a value"));
    return fail(error("expected ident"));
  }
  pos_ += word.size();
  return {};
}

JResult<bool> Reader::boolean() {
  skip_ws();
  if (pos_ >= text_.size()) return fail(error("EOF while parsing a value"));
  if (text_[pos_] == 't') {
    QTRY_VOID(literal("true"));
    return true;
  }
  if (text_[pos_] == 'f') {
    QTRY_VOID(literal("false"));
    return false;
  }
  return fail(invalid_type("a boolean"));
}

Status Reader::null() {
  skip_ws();
  if (pos_ >= text_.size()) return fail(error("EOF while parsing a value"));
  if (text_[pos_] != 'n') return fail(invalid_type("null"));
  return literal("null");
}

JResult<bool> Reader::maybe_null() {
  skip_ws();
  if (pos_ < text_.size() && text_[pos_] == 'n') {
    QTRY_VOID(literal("null"));
    return true;
  }
  return false;
}

Status Reader::skip_value() {
  auto kind = QTRY(peek());
  switch (kind) {
    case Kind::Null:
      return literal("null");
    case Kind::Bool:
      return text_[pos_] == 't' ? literal("true") : literal("false");
    case Kind::Number: {
      auto n = QTRY(parse_number());
      (void)n;
      return {};
    }
    case Kind::String: {
      auto s = QTRY(parse_string());
      (void)s;
      return {};
    }
    case Kind::Array: {
      QTRY_VOID(begin_array());
      for (;;) {
        bool more = QTRY(next_element());
        if (!more) return {};
        QTRY_VOID(skip_value());
      }
    }
    case Kind::Object: {
      QTRY_VOID(begin_object());
      std::string_view key;
      for (;;) {
        bool more = QTRY(next_member(key));
        if (!more) return {};
        QTRY_VOID(skip_value());
      }
    }
  }
  return {};
}

Status Reader::skip() {
  return skip_value();
}

Status Reader::finish() {
  skip_ws();
  if (pos_ < text_.size()) return fail(error("trailing characters"));
  return {};
}

std::string Reader::describe_next() {
  skip_ws();
  if (pos_ >= text_.size()) return "end of input";
  const std::size_t save = pos_;
  std::string what;
  switch (text_[pos_]) {
    case 'n':
      what = "null";
      break;
    case 't':
      what = "boolean `true`";
      break;
    case 'f':
      what = "boolean `false`";
      break;
    case '[':
      what = "sequence";
      break;
    case '{':
      what = "map";
      break;
    case '"': {
      auto s = parse_string();
      if (s.ok()) {
        std::string_view v = s.value();
        if (v.size() > 64) {
          // Cut at a letter's start: the message must stay UTF-8.
          std::size_t cut = 64;
          while (cut > 0 && (static_cast<unsigned char>(v[cut]) & 0xC0) == 0x80) --cut;
          v = v.substr(0, cut);
        }
        what = "string " + quoted(v);
      } else {
        what = "string";
      }
      break;
    }
    default: {
      auto num = parse_number();
      if (num.ok()) {
        std::string_view t = num.value().text;
        if (t.size() > 64) t = t.substr(0, 64);
        what = fmt::format("{} `{}`", num.value().integral ? "integer" : "floating point", t);
      } else {
        what = "invalid value";
      }
    }
  }
  pos_ = save;
  return what;
}

Error Reader::invalid_type(std::string_view expected) {
  return error(fmt::format("invalid type: {}, expected {}", describe_next(), expected));
}

namespace detail {

Status record_kind(Reader& r, const RecordSpec& spec, bool& is_array) {
  auto k = QTRY(r.peek());
  if (k == Kind::Object) {
    is_array = false;
    return r.begin_object();
  }
  if (k == Kind::Array) {
    is_array = true;
    return r.begin_array();
  }
  return fail(r.invalid_type(spec.name));
}

Error array_length(Reader& r, const RecordSpec& spec, std::size_t got) {
  // Called at the first value too many: the rest are counted too, so that the message
  // names every value the array holds.
  if (got > spec.fields.size()) {
    for (;;) {
      if (auto skipped = r.skip(); !skipped) return std::move(skipped).error();
      auto more = r.next_element();
      if (!more) return std::move(more).error();
      if (!*more) break;
      ++got;
    }
    if (!spec.expected_when_longer.empty())
      return r.error(fmt::format("invalid length {}, expected {}", got, spec.expected_when_longer));
  }
  return r.error(fmt::format("invalid length {}, expected {} with {} elements", got, spec.name,
                             spec.fields.size()));
}

Error missing_field(Reader& r, std::string_view name) {
  return r.error(fmt::format("missing field `{}`", name));
}

Error duplicate_field(Reader& r, std::string_view name) {
  return r.error(fmt::format("duplicate field `{}`", name));
}

}  // namespace detail

Status read_string_list(Reader& r, std::vector<std::string>& out) {
  out.clear();
  return read_list(r, [&](Reader& rr) -> Status {
    out.push_back(QTRY(rr.string()));
    return {};
  });
}

}  // namespace quillet::json
