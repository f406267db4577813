// The version order on hostile texts, one per line: it must be a strict
// order wherever it answers, so sorting versions from a channel and a server
// can never go wrong: never a < a, never both a < b and b < a, and a < b < c
// gives a < c.

#include <string>

#include "fuzz_support.h"
#include "morvane-engine/status.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto v = fuzz::lines(fuzz::as_text(data, size));
  if (v.size() > 8) v.resize(8);
  auto show = [](std::string_view a, std::string_view b) {
    return "\"" + std::string(a) + "\" and \"" + std::string(b) + "\"";
  };
  for (std::string_view a : v) {
    FUZZ_CHECK(!morvane::version_less(a, a), show(a, a));
    for (std::string_view b : v) {
      const bool ab = morvane::version_less(a, b);
      FUZZ_CHECK(!(ab && morvane::version_less(b, a)), show(a, b));
      if (!ab) continue;
      for (std::string_view c : v)
        if (morvane::version_less(b, c))
          FUZZ_CHECK(morvane::version_less(a, c), show(a, c) + " via \"" + std::string(b) + "\"");
    }
  }
  return 0;
}
