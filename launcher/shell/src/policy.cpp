/*
 * Extends the base content security policy with a script-src of 'self' and the page's script
 * hashes.
 */
#include "morvane-shell/policy.h"

namespace morvane::launcher {

std::string page_policy(std::span<const std::string> script_hashes) {
  std::string out(kBasePolicy);
  out += "; script-src 'self'";
  for (const std::string& h : script_hashes) {
    out += ' ';
    out += h;
  }
  return out;
}

}  // namespace morvane::launcher
