// Channel acceptance on hostile bytes that carry a genuine signature, so that
// the checks after the signature are reached. A channel accepted must be safe
// to use: schema 1, the channel asked for, a sequence number not below the
// floor, a digest text, a manifest path that is a safe relative path and URL,
// a version that is one plain file name, and a known server for every
// profile. The same bytes under a broken signature are never accepted.

#include <string>

#include "fuzz_support.h"
#include "quillet-core/accept.h"
#include "quillet-core/path.h"
#include "test_signer.h"

namespace {

bool is_hex64(std::string_view s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const testing_support::TestSigner signer("fz_1", 7);
  static const auto keys = quillet::parse_keys(signer.key_line());
  if (!keys) std::abort();

  const std::string_view bytes = fuzz::as_text(data, size);
  const std::string sig = signer.sign(bytes);
  // The channel name and floor the document itself would pass with, so that
  // the fuzzer is not stopped there.
  auto read = quillet::Channel::deserialize(bytes);
  const std::string name = read ? read->channel : "test";
  const std::uint64_t floor = read ? read->seq : 0;

  auto got = quillet::accept_channel(bytes, sig, *keys, name, floor);
  if (!got) {
    FUZZ_CHECK(got.error().kind() != quillet::CoreErrorKind::BadSignature &&
                   got.error().kind() != quillet::CoreErrorKind::UnknownKey,
               "a genuine signature refused: " + got.error().debug());
    return 0;
  }
  const quillet::Channel& c = *got;
  FUZZ_CHECK(c.schema == 1, "schema");
  FUZZ_CHECK(c.channel == name && c.seq >= floor, "channel or sequence number");
  FUZZ_CHECK(is_hex64(c.manifest_sha256), "manifest digest: " + c.manifest_sha256);
  FUZZ_CHECK(quillet::validate_rel_path(c.manifest).ok() &&
                 c.manifest.find_first_of("%?#") == std::string::npos,
             "manifest path: " + c.manifest);
  FUZZ_CHECK(quillet::validate_rel_path(c.version).ok() && c.version.find('/') == std::string::npos,
             "version is no plain file name: " + c.version);
  for (const auto& p : c.launch_profiles)
    FUZZ_CHECK(!p.needs_server || c.server(*p.needs_server), "profile without its server: " + p.id);

  // Another channel name, a higher floor, a broken signature: each refused.
  auto other = quillet::accept_channel(bytes, sig, *keys, name + "x", floor);
  FUZZ_CHECK(!other && other.error().kind() == quillet::CoreErrorKind::BadChannel,
             "accepted for another channel");
  if (c.seq < UINT64_MAX) {
    auto rolled = quillet::accept_channel(bytes, sig, *keys, name, c.seq + 1);
    FUZZ_CHECK(!rolled && rolled.error().kind() == quillet::CoreErrorKind::SeqRollback,
               "accepted below the floor");
  }
  const std::string forged = signer.sign(std::string(bytes) + " ");
  FUZZ_CHECK(!quillet::accept_channel(bytes, forged, *keys, name, floor),
             "accepted under the signature of other bytes");
  return 0;
}
