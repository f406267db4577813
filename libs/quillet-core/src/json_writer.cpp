#include "quillet-core/json.h"

#include <charconv>
#include <cmath>

namespace quillet::json {

void append_quoted(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    const char* esc = nullptr;
    char ubuf[7];
    if (c == '"')
      esc = "\\\"";
    else if (c == '\\')
      esc = "\\\\";
    else if (c < 0x20) {
      switch (c) {
        case '\b':
          esc = "\\b";
          break;
        case '\t':
          esc = "\\t";
          break;
        case '\n':
          esc = "\\n";
          break;
        case '\f':
          esc = "\\f";
          break;
        case '\r':
          esc = "\\r";
          break;
        default:
          ubuf[0] = '\\';
          ubuf[1] = 'u';
          ubuf[2] = '0';
          ubuf[3] = '0';
          ubuf[4] = hex[c >> 4];
          ubuf[5] = hex[c & 15];
          ubuf[6] = 0;
          esc = ubuf;
      }
    }
    if (esc) {
      out.append(s.data() + run, i - run);
      out.append(esc);
      run = i + 1;
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

std::string quoted(std::string_view s) {
  std::string out;
  append_quoted(out, s);
  return out;
}

void Writer::newline_indent() {
  out_.push_back('\n');
  for (std::size_t i = 0; i < levels_.size(); ++i) out_.append(indent_);
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& l = levels_.back();
  if (!l.empty) out_.push_back(',');
  l.empty = false;
  if (!indent_.empty()) newline_indent();
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  levels_.push_back({});
}

void Writer::end_object() {
  bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty && !indent_.empty()) newline_indent();
  out_.push_back('}');
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  levels_.push_back({});
}

void Writer::end_array() {
  bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty && !indent_.empty()) newline_indent();
  out_.push_back(']');
}

void Writer::key(std::string_view k) {
  before_value();
  append_quoted(out_, k);
  out_.append(indent_.empty() ? ":" : ": ");
  after_key_ = true;
}

void Writer::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
}

void Writer::u64(std::uint64_t v) {
  before_value();
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, p);
}

void Writer::i64(std::int64_t v) {
  before_value();
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, p);
}

namespace {

// The shortest digits that read back to `v`: plain decimals from 1e-4 up to below 1e16, a
// whole number with ".0"; otherwise an exponent with neither a plus sign nor leading zeros.
void append_double(std::string& out, double v) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  (void)ec;  // the buffer holds any double
  // buf: [-]d[.ddd]e(+|-)dd[d]
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  const std::size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  if (mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits(mantissa.substr(0, 1));
  if (mantissa.size() > 2) digits.append(mantissa.substr(2));
  std::string_view exp_text = text.substr(e + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  int exp = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);

  if (exp < -4 || exp >= 16) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.append(std::to_string(exp));
  } else if (exp < 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out.append(digits);
  } else {
    const auto whole = static_cast<std::size_t>(exp) + 1;
    if (digits.size() <= whole) {
      out.append(digits);
      out.append(whole - digits.size(), '0');
      out.append(".0");
    } else {
      out.append(digits, 0, whole);
      out.push_back('.');
      out.append(digits, whole);
    }
  }
}

}  // namespace

void Writer::f64(double v) {
  before_value();
  if (!std::isfinite(v)) {
    out_.append("null");  // JSON has no NaN or infinity
    return;
  }
  append_double(out_, v);
}

void Writer::boolean(bool v) {
  before_value();
  out_.append(v ? "true" : "false");
}

void Writer::null() {
  before_value();
  out_.append("null");
}

void Writer::raw(std::string_view json) {
  before_value();
  out_.append(json);
}

}  // namespace quillet::json
