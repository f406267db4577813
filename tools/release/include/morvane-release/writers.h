#pragma once
// JSON text of the channel file and of the manifest, with every field in
// declaration order; they read back with Channel::deserialize and
// Manifest::deserialize.

#include <string>

#include "quillet-core/formats.h"

namespace morvane::release {

// Indented by two spaces, with a final line feed. A server without a status
// URL and a profile without a server leave that key out.
std::string channel_json(const quillet::Channel& c);
std::string manifest_json(const quillet::Manifest& m);

}  // namespace morvane::release
