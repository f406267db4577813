/*
 * Turns the argument list into a CommandLine in one pass from left to right, stopping at the first
 * error. Switches without a value are handled in the loop itself; other flags are looked up in a
 * table of handlers that write straight into the result or into locals of the parser. Checks that
 * involve several options, and the making of the signing key, wait until the loop is done, so the
 * order of flags does not matter to them.
 */
#include "morvane-release/cli.h"

#include <charconv>
#include <functional>
#include <map>

namespace morvane::release {

using quillet::fail;
template <class T>
using SResult = quillet::Result<T, std::string>;

const char* const kUsage = R"(usage: morvane-release --input DIR --output DIR --version V [options]

Release:
  --channel NAME          channel name (test)
  --seq N                 channel sequence number (1)
  --manifest PATH         manifest path in the output (manifests/<version>.json)
  --published-at TEXT     publication time (now, UTC)
  --min-launcher V        lowest launcher version (0.1.0)
  --server ID,TITLE,ADDRESS[,STATUS]            a game server (repeatable)
  --profile ID,TITLE,[SERVER][,ARG...]          a launch profile (repeatable)
  --notes TEXT            release notes
Manifest:
  --product NAME          product name (morvane)
  --build-source S, --build-at S, --build-ue S, --build-config S, --build-platform S
  --chunk-base PATH       chunk_base of the manifest (empty)
  --exe PATH              game executable (first file with an execute bit)
  --working-dir PATH      working folder of the game (empty)
  --preserve MASK         a preserve mask (repeatable)
  --exec PATH             mark a file executable (repeatable)
  --no-exec-bits          do not take exec flags from the file modes
Chunks:
  --chunk-min N, --chunk-avg N, --chunk-max N   sizes, with an optional K or M (64K/256K/1M)
  --level N               zstd level (3)
  --threads N             worker threads (one per processor)
Signing:
  --key HEX | --key @FILE 32-byte Ed25519 seed, as hex or a file (hex or raw)
  --test-key              the fixed test key
  --key-id ID             key id (k1)
  --key-list FILE         also write the key-list line to FILE
Faults (for tests):
  --fault-manifest-digest
  --fault-bad-signature channel|manifest|both
  --fault-unknown-key channel|manifest|both
  --fault-changed-after-signing channel|manifest|both
  --fault-damage-chunk PATH      damage the first chunk of this file
  --fault-short-chunk PATH       store the first chunk of this file one byte short
  --fault-hostile-path RAW       an extra manifest entry with this path (repeatable)
)";

namespace {

// With `sizes` set, one upper-case K or M at the end becomes a multiplier: "64K" is read as 64 and
// returned as 65536. Without it the suffix is just an invalid character.
SResult<std::uint64_t> number(const std::string& flag, std::string_view v, bool sizes) {
  std::uint64_t mult = 1;
  if (sizes && !v.empty() && (v.back() == 'K' || v.back() == 'M')) {
    mult = v.back() == 'K' ? 1024 : 1024 * 1024;
    v.remove_suffix(1);
  }
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // from_chars stops at the first character that is no digit, so the end pointer must be compared
  // to refuse "12x". A lone "K" fails as empty. The range test divides instead of multiplying, so
  // the test itself cannot overflow.
  if (v.empty() || ec != std::errc() || p != v.data() + v.size() || n > UINT64_MAX / mult)
    return fail(flag + ": not a number: " + std::string(v));
  return n * mult;
}

// The limit applies after the suffix: "4096M" is 4294967296, one more than UINT32_MAX, and is
// refused.
SResult<std::uint32_t> u32(const std::string& flag, std::string_view v, bool sizes) {
  const std::uint64_t n = QTRY(number(flag, v, sizes));
  if (n > UINT32_MAX) return fail(flag + ": too large: " + std::string(v));
  return static_cast<std::uint32_t>(n);
}

// There is no word for Docs::none; leaving the flag out means that.
SResult<Docs> docs(const std::string& flag, const std::string& v) {
  if (v == "channel") return Docs::channel;
  if (v == "manifest") return Docs::manifest;
  if (v == "both") return Docs::both;
  return fail(flag + ": expected channel, manifest or both, got " + v);
}

// Empty fields are kept: "a,,b" gives three fields and an empty string gives one. There is no
// quoting, so a field cannot contain a comma.
std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = s.find(',', start);
    // Without a further comma the count is npos - start, which still covers the rest of the
    // string, so the last field is taken whole.
    out.push_back(s.substr(start, comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

}  // namespace

SResult<CommandLine> parse_command_line(const std::vector<std::string>& args) {
  CommandLine cl;
  ReleaseOptions& o = cl.release;
  bool have_key = false;
  std::string key_id = "k1";
  Seed seed{};

  using Value = std::function<SResult<void>(const std::string& flag, const std::string& v)>;
  // This and the next three helpers make handlers that hold a reference to their target, which
  // must outlive the table. A repeated flag overwrites the earlier value here, while `list`
  // appends.
  auto text = [](std::string& out) -> Value {
    return [&out](const std::string&, const std::string& v) -> SResult<void> {
      out = v;
      return {};
    };
  };
  auto list = [](std::vector<std::string>& out) -> Value {
    return [&out](const std::string&, const std::string& v) -> SResult<void> {
      out.push_back(v);
      return {};
    };
  };
  auto size = [](std::uint32_t& out) -> Value {
    return [&out](const std::string& f, const std::string& v) -> SResult<void> {
      out = QTRY(u32(f, v, true));
      return {};
    };
  };
  auto docs_of = [](Docs& out) -> Value {
    return [&out](const std::string& f, const std::string& v) -> SResult<void> {
      out = QTRY(docs(f, v));
      return {};
    };
  };

  // The handlers refer to `cl`, `key_id`, `seed` and `have_key` in this call, so the table must
  // stay local to it. A new flag that takes a value needs only an entry here and a line in kUsage.
  const std::map<std::string, Value> with_value = {
      {"--input",
       [&](auto&, const std::string& v) -> SResult<void> {
         o.input = v;
         return {};
       }},
      {"--output",
       [&](auto&, const std::string& v) -> SResult<void> {
         o.output = v;
         return {};
       }},
      {"--version", text(o.version)},
      {"--channel", text(o.channel)},
      {"--seq",
       [&](const std::string& f, const std::string& v) -> SResult<void> {
         o.seq = QTRY(number(f, v, false));
         return {};
       }},
      {"--manifest", text(o.manifest_path)},
      {"--published-at", text(o.published_at)},
      {"--min-launcher", text(o.min_launcher)},
      {"--server",
       [&](const std::string& f, const std::string& v) -> SResult<void> {
         auto p = split(v);
         if (p.size() < 3 || p.size() > 4) return fail(f + ": expected ID,TITLE,ADDRESS[,STATUS]");
         // With three fields the status keeps its initial value. A trailing comma makes a fourth,
         // empty field, which is assigned.
         o.servers.push_back({p[0], p[1], p[2], {}});
         if (p.size() == 4) o.servers.back().status = p[3];
         return {};
       }},
      {"--profile",
       [&](const std::string& f, const std::string& v) -> SResult<void> {
         auto p = split(v);
         if (p.size() < 3) return fail(f + ": expected ID,TITLE,[SERVER][,ARG...]");
         // The size check above makes begin() + 3 valid; with exactly three fields the argument
         // list is empty. For example, "p,Play,,-log" gives no server and the single argument
         // "-log".
         quillet::LaunchProfile lp{p[0], p[1], {}, {p.begin() + 3, p.end()}};
         if (!p[2].empty()) lp.needs_server = p[2];
         o.launch_profiles.push_back(std::move(lp));
         return {};
       }},
      {"--notes", text(o.notes)},
      {"--product", text(o.product)},
      {"--build-source", text(o.build.source)},
      {"--build-at", text(o.build.built_at)},
      {"--build-ue", text(o.build.ue)},
      {"--build-config", text(o.build.config)},
      {"--build-platform", text(o.build.platform)},
      {"--chunk-base", text(o.chunk_base)},
      {"--exe", text(o.exe)},
      {"--working-dir", text(o.working_dir)},
      {"--preserve", list(o.preserve)},
      {"--exec", list(o.exec_paths)},
      {"--chunk-min", size(o.chunking.min)},
      {"--chunk-avg", size(o.chunking.avg)},
      {"--chunk-max", size(o.chunking.max)},
      {"--level",
       [&](const std::string& f, const std::string& v) -> SResult<void> {
         // Read as a signed int because zstd has negative levels, which number() would refuse. The
         // range is checked later, in build_release.
         int n = 0;
         auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
         if (v.empty() || ec != std::errc() || p != v.data() + v.size())
           return fail(f + ": not a number: " + v);
         o.zstd_level = n;
         return {};
       }},
      {"--threads",
       [&](const std::string& f, const std::string& v) -> SResult<void> {
         o.threads = QTRY(u32(f, v, false));
         return {};
       }},
      {"--key",
       [&](const std::string& f, const std::string& v) -> SResult<void> {
         // A hexadecimal seed cannot start with "@", so the prefix tells the two forms apart.
         auto s = v.starts_with("@") ? read_seed_file(v.substr(1)) : parse_seed_hex(v);
         if (!s) return fail(f + ": " + s.error());
         seed = *s;
         have_key = true;
         return {};
       }},
      {"--key-id", text(key_id)},
      {"--key-list", text(cl.key_list_file)},
      {"--fault-bad-signature", docs_of(o.faults.bad_signature)},
      {"--fault-unknown-key", docs_of(o.faults.unknown_key)},
      {"--fault-changed-after-signing", docs_of(o.faults.changed_after_signing)},
      {"--fault-damage-chunk", text(o.faults.damage_chunk_of)},
      {"--fault-short-chunk", text(o.faults.short_chunk_of)},
      {"--fault-hostile-path", list(o.faults.hostile_paths)},
  };

  bool test = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Returns before the final checks, so "--help" works alone. An error in an earlier argument
    // still wins, since the arguments are read in order.
    if (a == "-h" || a == "--help") {
      cl.help = true;
      return cl;
    }
    if (a == "--test-key") {
      test = true;
      continue;
    }
    if (a == "--no-exec-bits") {
      o.exec_from_mode = false;
      continue;
    }
    if (a == "--fault-manifest-digest") {
      o.faults.wrong_manifest_digest = true;
      continue;
    }
    auto it = with_value.find(a);
    if (it == with_value.end()) return fail("unknown argument: " + a);
    // Keeps args[++i] in range. The next argument is taken as the value whatever it looks like:
    // "--notes --help" stores "--help" as the notes.
    if (i + 1 == args.size()) return fail(a + " needs a value");
    QTRY_VOID(it->second(a, args[++i]));
  }

  if (o.input.empty() || o.output.empty() || o.version.empty())
    return fail(std::string("--input, --output and --version are required"));
  // The two flags are equal when neither or both were given, so one comparison refuses both cases.
  if (have_key == test) return fail(std::string("give exactly one of --key and --test-key"));
  // Made only now, so that --key-id counts whether it stands before or after the key option.
  o.key = test ? test_key(key_id) : key_from_seed(seed, key_id);
  return cl;
}

}  // namespace morvane::release
