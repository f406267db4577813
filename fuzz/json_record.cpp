// The record reader on a record of every field kind the formats use. Whatever
// it accepts must be JSON, and what it read must survive being written (object
// and array form, compact and indented) and read again, with the writer's
// output a fixed point.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "quillet-core/json.h"

namespace {

using quillet::json::FieldSpec;
using quillet::json::Reader;
using quillet::json::RecordSpec;
using quillet::json::Status;
using quillet::json::Writer;

struct Inner {
  std::string name;
  std::optional<std::string> note;
  // Assigned only when the field is read; otherwise it stays 0.
  std::uint32_t n = 0;

  bool operator==(const Inner&) const = default;
};

struct Outer {
  std::uint64_t a = 0;
  std::int64_t b = 0;
  bool c = false;
  std::optional<std::string> d;
  std::vector<std::string> e;
  Inner f;
  std::vector<Inner> g;
  // The start value is not zero, so a record read without `h` shows up as 7 and is written out as
  // 7.
  std::uint32_t h = 7;

  bool operator==(const Outer&) const = default;
};

// A field's position here is the index `read_inner` switches on, and also its place in the array
// form of `write_inner`. Reordering one means reordering all three.
constexpr std::array<FieldSpec, 3> kInnerFields{{{"name", true}, {"note", false}, {"n", false}}};
constexpr RecordSpec kInnerSpec{"struct Inner", kInnerFields};
// The same tie holds between this table, the switch in `read_outer` and the order of values in
// `write`.
constexpr std::array<FieldSpec, 8> kOuterFields{{
    {"a", true},
    {"b", true},
    {"c", true},
    {"d", false},
    {"e", false},
    {"f", true},
    {"g", false},
    {"h", false},
}};
constexpr RecordSpec kOuterSpec{"struct Outer", kOuterFields};

// Null leaves the optional empty, just as if the field had not been read, so the null that
// `write_optional` puts out reads back to an equal record.
Status read_optional(Reader& r, std::optional<std::string>& out) {
  if (QTRY(r.maybe_null())) {
    out.reset();
    return {};
  }
  out = QTRY(r.string());
  return {};
}

Status read_inner(Reader& r, Inner& x) {
  return quillet::json::read_record(r, kInnerSpec, [&](std::size_t i, Reader& rr) -> Status {
    switch (i) {
      case 0:
        x.name = QTRY(rr.string());
        return {};
      case 1:
        return read_optional(rr, x.note);
      // Index 2, `n`, lands here. A fourth field added to the table without its own case would be
      // stored in `n` as well.
      default:
        x.n = QTRY(rr.u32());
        return {};
    }
  });
}

Status read_outer(Reader& r, Outer& x) {
  return quillet::json::read_record(r, kOuterSpec, [&](std::size_t i, Reader& rr) -> Status {
    switch (i) {
      case 0:
        x.a = QTRY(rr.u64());
        return {};
      case 1:
        x.b = QTRY(rr.i64());
        return {};
      case 2:
        x.c = QTRY(rr.boolean());
        return {};
      case 3:
        return read_optional(rr, x.d);
      case 4:
        // Cleared first so that the result holds this list alone, whatever the vector held before.
        x.e.clear();
        return quillet::json::read_string_list(rr, x.e);
      case 5:
        return read_inner(rr, x.f);
      case 6:
        x.g.clear();
        return quillet::json::read_list(rr, [&](Reader& e) -> Status {
          // The element is added first and filled in place. The reference from `back()` is used
          // only for this one read, so later growth of the vector cannot leave it dangling.
          x.g.emplace_back();
          return read_inner(e, x.g.back());
        });
      default:
        x.h = QTRY(rr.u32());
        return {};
    }
  });
}

// On an error the partly filled record is dropped and only the error is returned.
quillet::json::JResult<Outer> parse(std::string_view text) {
  Outer x;
  QTRY_VOID(quillet::json::read_document(text, [&](Reader& r) { return read_outer(r, x); }));
  return x;
}

void write_optional(Writer& w, const std::optional<std::string>& v) {
  if (v)
    w.string(*v);
  else
    w.null();
}

void write_inner(Writer& w, const Inner& x, bool as_array) {
  if (as_array) {
    w.begin_array();
    w.string(x.name);
    write_optional(w, x.note);
    // Widening to 64 bits loses nothing, and the value still fits the `u32` read on the way back.
    w.u64(x.n);
    w.end_array();
    return;
  }
  w.begin_object();
  w.key("name");
  w.string(x.name);
  w.key("note");
  write_optional(w, x.note);
  w.key("n");
  w.u64(x.n);
  w.end_object();
}

std::string write(const Outer& x, bool as_array, std::string indent) {
  Writer w(std::move(indent));
  // Keys are written in object form only, which lets one sequence of values serve both forms.
  auto field = [&](const char* key) {
    if (!as_array) w.key(key);
  };
  as_array ? w.begin_array() : w.begin_object();
  field("a");
  w.u64(x.a);
  field("b");
  w.i64(x.b);
  field("c");
  w.boolean(x.c);
  field("d");
  write_optional(w, x.d);
  field("e");
  w.begin_array();
  for (const auto& s : x.e) w.string(s);
  w.end_array();
  field("f");
  write_inner(w, x.f, as_array);
  field("g");
  w.begin_array();
  for (const auto& in : x.g) write_inner(w, in, as_array);
  w.end_array();
  field("h");
  w.u64(x.h);
  as_array ? w.end_array() : w.end_object();
  return w.take();
}

bool is_json(std::string_view text) {
  Reader r(text);
  // `skip` takes one value and `finish` then refuses leftovers, so `{} {}` is not JSON here.
  return r.skip().ok() && r.finish().ok();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto first = parse(text);
  if (!first) return 0;
  FUZZ_CHECK(is_json(text), "the record reader accepted a document that is not JSON");

  for (bool as_array : {false, true}) {
    // With the outer loop this gives four outputs for each accepted input, each parsed afresh.
    for (const char* indent : {"", "  "}) {
      std::string out = write(*first, as_array, indent);
      auto again = parse(out);
      FUZZ_CHECK(again, out + "\n" + again.error().to_string());
      // The records are compared field by field through the defaulted `==`, so a new member is
      // covered without a change here, but it must also be written and read.
      FUZZ_CHECK(*again == *first, "written and read again, the record changed:\n" + out);
      FUZZ_CHECK(write(*again, as_array, indent) == out,
                 "the writer is not a fixed point:\n" + out);
    }
  }
  return 0;
}
