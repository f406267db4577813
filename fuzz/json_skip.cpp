// The strict reader skipping a whole document, checked against an independent
// parser: both must agree on what is JSON, except where the strict reader is
// meant to be stricter (nesting limit, byte order mark) or the other one is
// (numbers too large for a double, a NUL byte taken for the end).

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "quillet-core/json.h"

namespace {

using quillet::json::Reader;
using quillet::json::Status;

// Records how deep the document nests and why the parse stopped.
struct Probe : nlohmann::json_sax<nlohmann::json> {
  std::size_t depth = 0;
  std::size_t max_depth = 0;
  bool failed = false;
  bool number_overflow = false;

  bool open() {
    max_depth = std::max(max_depth, ++depth);
    return true;
  }
  bool close() {
    --depth;
    return true;
  }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& e) override {
    failed = true;
    number_overflow = e.id == 406;
    return false;
  }
};

Status skip_document(std::string_view text, unsigned max_depth) {
  Reader r(text, max_depth);
  QTRY_VOID(r.skip());
  return r.finish();
}

void check_position(std::string_view text, const quillet::json::Error& e) {
  std::size_t lines = 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  FUZZ_CHECK(!e.message.empty(), "an error without a message");
  FUZZ_CHECK(e.line >= 1 && e.line <= lines, e.to_string());
  FUZZ_CHECK(e.column <= text.size(), e.to_string());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);

  // The other parser takes a NUL byte for the end of the input; JSON has no
  // place for one, so it can only be refused, and the part before it is
  // compared instead.
  if (std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    FUZZ_CHECK(!skip_document(text, Reader::kDefaultMaxDepth), "accepted a NUL byte");
    text = text.substr(0, nul);
  }

  Probe probe;
  nlohmann::json::sax_parse(text.begin(), text.end(), &probe, nlohmann::json::input_format_t::json,
                            true, false);
  const bool bom = text.substr(0, 3) == "\xEF\xBB\xBF";

  for (unsigned limit : {Reader::kDefaultMaxDepth, 3u}) {
    Status st = skip_document(text, limit);
    if (!st) check_position(text, st.error());
    if (bom) {
      FUZZ_CHECK(!st, "a byte order mark was taken for white space");
      continue;
    }
    if (probe.number_overflow) continue;  // the other parser stopped early
    if (probe.failed) {
      FUZZ_CHECK(!st, "accepted a document that is not JSON");
    } else if (probe.max_depth > limit) {
      FUZZ_CHECK(!st, "accepted a document nested beyond the limit");
    } else {
      FUZZ_CHECK(st, "refused a JSON document: " + st.error().to_string());
    }
  }
  return 0;
}
