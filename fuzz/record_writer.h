#pragma once
// Writing records back in either form, for the round-trip properties of the
// fuzz targets.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillet-core/json.h"

namespace fuzz {

// Writes a record as an object, or as the array of its values in field order:
// rec["key"] names the next value.
class RecordWriter {
 public:
  RecordWriter(quillet::json::Writer& w, bool as_array) : w_(w), as_array_(as_array) {
    as_array_ ? w_.begin_array() : w_.begin_object();
  }
  ~RecordWriter() { as_array_ ? w_.end_array() : w_.end_object(); }
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  quillet::json::Writer& operator[](const char* key) {
    if (!as_array_) w_.key(key);
    return w_;
  }

 private:
  quillet::json::Writer& w_;
  bool as_array_;
};

inline void write_optional(quillet::json::Writer& w, const std::optional<std::string>& v) {
  v ? w.string(*v) : w.null();
}

inline void write_strings(quillet::json::Writer& w, const std::vector<std::string>& v) {
  w.begin_array();
  for (const auto& s : v) w.string(s);
  w.end_array();
}

// Whether the strict reader takes `text` as one JSON document.
inline bool is_json(std::string_view text) {
  quillet::json::Reader r(text);
  return r.skip().ok() && r.finish().ok();
}

}  // namespace fuzz
