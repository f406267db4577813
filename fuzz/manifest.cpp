// Manifest::deserialize on hostile bytes. What it accepts must be JSON; written
// back in both record forms and read again it must come out the same.

#include <string>

#include "fuzz_support.h"
#include "quillet-core/formats.h"
#include "record_writer.h"

namespace {

using fuzz::RecordWriter;
using quillet::json::Writer;

// Both record forms come from this one sequence of calls. The array form drops the names, so there
// a value is known only by its place, and the order below must be the reader's field order. A
// field left out here would also escape the comparison, which works on the returned text.
std::string write(const quillet::Manifest& m, bool as_array) {
  Writer w;
  {
    // RecordWriter closes its record in its destructor, so the braces decide where a record ends;
    // this one must be gone before take() is called.
    RecordWriter rec(w, as_array);
    rec["schema"].u64(m.schema);
    rec["product"].string(m.product);
    rec["version"].string(m.version);
    // Writes the name in the object form and nothing in the array form; the nested record that
    // follows is its value.
    rec["build"];
    {
      RecordWriter b(w, as_array);
      b["source"].string(m.build.source);
      b["built_at"].string(m.build.built_at);
      b["ue"].string(m.build.ue);
      b["config"].string(m.build.config);
      b["platform"].string(m.build.platform);
    }
    rec["chunking"];
    {
      RecordWriter c(w, as_array);
      c["algo"].string(m.chunking.algo);
      c["min"].u64(m.chunking.min);
      c["avg"].u64(m.chunking.avg);
      c["max"].u64(m.chunking.max);
      c["hash"].string(m.chunking.hash);
      c["compression"].string(m.chunking.compression);
    }
    rec["chunk_base"].string(m.chunk_base);
    fuzz::write_strings(rec["mirrors"], m.mirrors);
    rec["launch"];
    {
      RecordWriter l(w, as_array);
      l["exe"].string(m.launch.exe);
      l["working_dir"].string(m.launch.working_dir);
    }
    fuzz::write_strings(rec["preserve"], m.preserve);
    rec["total_size"].u64(m.total_size);
    rec["files"].begin_array();
    for (const auto& f : m.files) {
      RecordWriter fr(w, as_array);
      fr["path"].string(f.path);
      fr["size"].u64(f.size);
      fr["sha256"].string(f.sha256);
      fr["exec"].boolean(f.exec);
      fr["chunks"].begin_array();
      for (const auto& ch : f.chunks) {
        // Closed at the end of each turn, so the last chunk record ends before end_array closes
        // the list around it.
        RecordWriter cr(w, as_array);
        cr["h"].string(ch.h);
        cr["o"].u64(ch.o);
        cr["s"].u64(ch.s);
        cr["cs"].u64(ch.cs);
      }
      w.end_array();
    }
    w.end_array();
  }
  return w.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto first = quillet::Manifest::deserialize(text);
  if (!first) {
    FUZZ_CHECK(!first.error().message.empty(), "an error without a message");
    return 0;
  }
  FUZZ_CHECK(fuzz::is_json(text), "accepted a document that is not JSON");

  // Manifests are compared through this object-form text, not field by field.
  const std::string canonical = write(*first, false);
  for (bool as_array : {false, true}) {
    std::string out = write(*first, as_array);
    auto again = quillet::Manifest::deserialize(out);
    FUZZ_CHECK(again, out + "\n" + again.error().to_string());
    // Even when out is in the array form, what was read from it is written as an object again, so
    // both turns compare with the same text.
    FUZZ_CHECK(write(*again, false) == canonical,
               "written and read again, the manifest changed:\n" + out);
  }
  return 0;
}
