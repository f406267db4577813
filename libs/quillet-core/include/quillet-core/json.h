#pragma once
// Strict JSON: a pull reader with no document tree, and a writer.
//
// The reader takes untrusted bytes from the network and from files anyone can
// edit, so it checks everything: UTF-8, escapes and surrogate pairs, integer
// ranges, a nesting limit that also holds while skipping unknown values, and
// that nothing but white space follows the document.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillet-core/result.h"

namespace quillet::json {

struct Error {
  std::string message;
  std::size_t line = 0;    // 1-based; 0 when unknown
  std::size_t column = 0;  // 1-based
  // "message at line L column C", or the message alone when the position is unknown.
  std::string to_string() const;
};

template <class T>
using JResult = Result<T, Error>;
using Status = Result<void, Error>;

enum class Kind { Null, Bool, Number, String, Array, Object };

class Reader {
 public:
  static constexpr unsigned kDefaultMaxDepth = 128;

  explicit Reader(std::string_view text, unsigned max_depth = kDefaultMaxDepth);

  // The kind of the next value, after white space. Fails at the end of the
  // input or on a byte that starts no value.
  JResult<Kind> peek();

  Status begin_object();
  // Moves to the next member of the object opened last. Returns false after
  // the closing brace. `key` stays valid until the next call on this reader.
  JResult<bool> next_member(std::string_view& key);

  Status begin_array();
  // Returns true when another element follows, false after the closing bracket.
  JResult<bool> next_element();

  JResult<std::string> string();
  // Like string(), but the view is only valid until the next call on this reader.
  JResult<std::string_view> string_view();
  JResult<std::uint64_t> u64();
  JResult<std::uint32_t> u32();
  JResult<std::int64_t> i64();
  JResult<bool> boolean();
  Status null();
  // Consumes null when it comes next; returns whether it did.
  JResult<bool> maybe_null();

  // Skips one well-formed value of any kind.
  Status skip();
  // Only white space may follow the document.
  Status finish();

  // An error at the current position.
  Error error(std::string message) const;
  // "invalid type: <what the next value is>, expected <expected>".
  Error invalid_type(std::string_view expected);

 private:
  void skip_ws();
  Status enter();
  JResult<std::string_view> parse_string();
  struct Number {
    std::string_view text;
    bool negative = false;
    bool integral = true;
  };
  JResult<Number> parse_number();
  JResult<std::uint64_t> unsigned_value(std::uint64_t max, std::string_view type_name);
  Status literal(std::string_view word);
  Status skip_value();
  std::string describe_next();

  std::string_view text_;
  std::size_t pos_ = 0;
  unsigned depth_ = 0;
  unsigned max_depth_;
  bool first_ = false;
  std::string buf_;
};

// One field of a record: its JSON key and whether an absent key fails the read.
struct FieldSpec {
  std::string_view name;
  bool required;
};

// A record is read as an object or as the array of its values in declaration
// order. `name` is how messages describe it ("struct Channel").
struct RecordSpec {
  std::string_view name;
  std::span<const FieldSpec> fields;
  // What an array with more values than fields is said to expect; empty: the record
  // with its number of fields, as for an array that is too short.
  std::string_view expected_when_longer = {};
};

namespace detail {
Status record_kind(Reader& r, const RecordSpec& spec, bool& is_array);
Error array_length(Reader& r, const RecordSpec& spec, std::size_t got);
Error missing_field(Reader& r, std::string_view name);
Error duplicate_field(Reader& r, std::string_view name);
}  // namespace detail

// Reads one record. `read_field(index, reader)` reads the value of field
// `index` and returns a Status. Unknown keys are skipped, a key given twice
// fails, missing required keys fail in declaration order.
template <class F>
Status read_record(Reader& r, const RecordSpec& spec, F&& read_field) {
  bool is_array = false;
  QTRY_VOID(detail::record_kind(r, spec, is_array));
  const std::size_t n = spec.fields.size();
  if (is_array) {
    std::size_t min = 0;
    for (std::size_t i = 0; i < n; ++i)
      if (spec.fields[i].required) min = i + 1;
    std::size_t got = 0;
    for (;;) {
      bool more = QTRY(r.next_element());
      if (!more) break;
      if (got == n) return fail(detail::array_length(r, spec, got + 1));
      QTRY_VOID(read_field(got, r));
      ++got;
    }
    if (got < min) return fail(detail::array_length(r, spec, got));
    return {};
  }
  std::uint64_t seen = 0;  // records have far fewer than 64 fields
  std::string_view key;
  for (;;) {
    bool more = QTRY(r.next_member(key));
    if (!more) break;
    std::size_t i = 0;
    while (i < n && spec.fields[i].name != key) ++i;
    if (i == n) {
      QTRY_VOID(r.skip());
      continue;
    }
    if (seen & (std::uint64_t{1} << i))
      return fail(detail::duplicate_field(r, spec.fields[i].name));
    seen |= std::uint64_t{1} << i;
    QTRY_VOID(read_field(i, r));
  }
  for (std::size_t i = 0; i < n; ++i)
    if (spec.fields[i].required && !(seen & (std::uint64_t{1} << i)))
      return fail(detail::missing_field(r, spec.fields[i].name));
  return {};
}

// Reads a list: `read_item(reader)` reads one element.
template <class F>
Status read_list(Reader& r, F&& read_item) {
  auto k = QTRY(r.peek());
  if (k != Kind::Array) return fail(r.invalid_type("a sequence"));
  QTRY_VOID(r.begin_array());
  for (;;) {
    bool more = QTRY(r.next_element());
    if (!more) return {};
    QTRY_VOID(read_item(r));
  }
}

Status read_string_list(Reader& r, std::vector<std::string>& out);

// Reads a whole document: `read_value(reader)` reads the top-level value, then
// only white space may follow.
template <class F>
Status read_document(std::string_view text, F&& read_value,
                     unsigned max_depth = Reader::kDefaultMaxDepth) {
  Reader r(text, max_depth);
  QTRY_VOID(read_value(r));
  return r.finish();
}

// Writes JSON text. With an empty indent the output is compact; otherwise
// each member and element stands on its own line, indented by `indent` per
// level, and empty containers are written "{}" and "[]".
class Writer {
 public:
  explicit Writer(std::string indent = {}) : indent_(std::move(indent)) {}

  void begin_object();
  void end_object();
  void key(std::string_view k);
  void begin_array();
  void end_array();

  void string(std::string_view s);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  // The shortest form that reads back to `v` ("0.1", "2.0", "1e-5", "1.5e16"); null for
  // NaN and the infinities.
  void f64(double v);
  void boolean(bool v);
  void null();
  // An already serialised JSON value.
  void raw(std::string_view json);

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent();

  std::string indent_;
  std::string out_;
  struct Level {
    bool empty = true;
  };
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// Appends `s` as a JSON string literal: quotation mark and backslash escaped,
// \b \t \n \f \r, other control characters as \u00xx, everything else as is.
void append_quoted(std::string& out, std::string_view s);
std::string quoted(std::string_view s);

}  // namespace quillet::json
