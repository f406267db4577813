/*
 * Checks the options, lists the input in sorted order, then cuts and stores chunks on a worker
 * pool. Each scan fills its own manifest entry by index, so thread timing does not change the
 * order, while a mutex guards the shared table of stored chunks. Faults are then applied, the
 * manifest is serialised and signed, and the channel is built around the digest of the final
 * manifest bytes. Chunks reach the disk before the documents that name them, so an error before
 * those last writes leaves an existing channel file as it was.
 */
#include "morvane-release/release.h"

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "morvane-release/writers.h"
#include "quillet-core/hash.h"
#include "quillet-core/pool.h"

namespace morvane::release {

namespace fs = std::filesystem;

using quillet::fail;
template <class T>
using SResult = quillet::Result<T, std::string>;

namespace {

// One compression context per thread, reused for every chunk it compresses.
struct CompressContext {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ~CompressContext() { ZSTD_freeCCtx(c); }
};

// One zstd frame with the content size in its header.
SResult<std::string> zstd_frame(const std::uint8_t* d, std::size_t n, int level) {
  thread_local CompressContext ctx;
  if (ctx.c == nullptr) std::abort();
  // Clears the parameters along with the session, so nothing carries over from the previous chunk;
  // both settings must follow it.
  ZSTD_CCtx_reset(ctx.c, ZSTD_reset_session_and_parameters);
  ZSTD_CCtx_setParameter(ctx.c, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(ctx.c, ZSTD_c_contentSizeFlag, 1);
  // Room for the worst case, so incompressible data still fits; the string is cut to the real
  // frame length afterwards.
  std::string out(ZSTD_compressBound(n), '\0');
  const std::size_t r = ZSTD_compress2(ctx.c, out.data(), out.size(), d, n);
  if (ZSTD_isError(r)) return fail(fmt::format("zstd: {}", ZSTD_getErrorName(r)));
  out.resize(r);
  return out;
}

// Written under a temporary name and renamed, so a reader never sees half a file.
SResult<void> write_file(const fs::path& p, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  // Workers may create the same folder at the same time, so an error counts only if the folder is
  // not there afterwards.
  if (ec && !fs::is_directory(p.parent_path()))
    return fail(fmt::format("cannot create {}: {}", p.parent_path().string(), ec.message()));
  fs::path tmp = p;
  // The temporary file sits beside its target, so the rename stays within one folder. Two writers
  // of the same path would share this name; store() prevents that by letting one caller per hash
  // through.
  tmp += ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the check so that an error on flushing is noticed before the rename makes the
    // file visible.
    f.close();
    if (!f) return fail("cannot write " + tmp.string());
  }
  fs::rename(tmp, p, ec);
  if (ec) return fail(fmt::format("cannot rename {}: {}", tmp.string(), ec.message()));
  return {};
}

SResult<std::string> read_range(const fs::path& p, std::uint64_t offset, std::uint32_t size) {
  std::ifstream f(p, std::ios::binary);
  std::string out(size, '\0');
  f.seekg(static_cast<std::streamoff>(offset));
  f.read(out.data(), size);
  // A short read also sets the fail bit, so a file that shrank after the scan gives an error, not
  // zero padding.
  if (!f || f.gcount() != static_cast<std::streamsize>(size))
    return fail("cannot read " + p.string());
  return out;
}

// A relative "/"-separated path that stays inside the output folder.
bool stays_inside(std::string_view rel) {
  if (rel.empty() || rel.front() == '/' || rel.find('\\') != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = rel.find('/', start);
    const std::string_view part = rel.substr(start, end - start);
    // Refuses "../x", "a//b" and "a/": the last two contain an empty part.
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// `channel` says which document is being asked about: applies(Docs::manifest, true) is false, and
// Docs::none matches neither.
bool applies(Docs d, bool channel) {
  return d == Docs::both || d == (channel ? Docs::channel : Docs::manifest);
}

// `rel` is the path written to the manifest; `abs` is the one to open, and is itself relative when
// the input folder was given so.
struct InputFile {
  std::string rel;
  fs::path abs;
  bool exec = false;
};

// Scans run as pool tasks and submit compression tasks to the same pool. Call run() once, and read
// distinct() and written() only after it: distinct() takes no lock.
class Builder {
 public:
  Builder(const ReleaseOptions& o, unsigned threads)
      : opts_(o),
        chunker_(o.chunking),
        // Scanners compress chunks themselves once this much waits for the
        // pool, which bounds memory on large files.
        inflight_limit_(std::max<std::uint64_t>(64u << 20, 4ull * threads * o.chunking.max)),
        pool_(threads) {}

  // Cuts, hashes and stores every file; fills `entries` (stored sizes included).
  SResult<void> run(const std::vector<InputFile>& files, std::vector<quillet::FileEntry>& entries) {
    // Sized before the first submit, because the tasks keep references to elements; neither vector
    // may grow until the wait is over.
    entries.resize(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
      pool_.submit([this, &f = files[i], &e = entries[i]] { scan(f, e); });
    // Must cover the compression tasks that the scans submit as well, since the sizes read below
    // come from them.
    pool_.wait();
    if (failed_) return fail(error_);
    // A scan cannot fill in `cs` itself: the chunk may still be pending in another task, with 0 in
    // the table.
    for (auto& e : entries)
      for (auto& c : e.chunks) c.cs = stored_.at(c.h);
    return {};
  }

  std::uint64_t distinct() const { return stored_.size(); }
  std::uint64_t written() const { return written_; }

 private:
  // Keeps the first error. The flag is set after the text, and the other tasks test it to stop
  // early.
  void set_error(std::string e) {
    std::lock_guard l(mu_);
    if (!failed_) error_ = std::move(e);
    failed_ = true;
  }

  // Slides a buffer over the file, so memory use does not grow with file size, and hashes each
  // chunk and the whole file in the same pass. The entry's path, size and digest are set only when
  // the end is reached.
  void scan(const InputFile& f, quillet::FileEntry& e) {
    if (failed_) return;
    std::ifstream in(f.abs, std::ios::binary);
    if (!in) return set_error("cannot open " + f.abs.string());
    const std::size_t max = opts_.chunking.max;
    // At least twice the largest chunk, so a refill always leaves more than cut() needs. With the
    // default 1 MiB maximum this is 8 MiB; with 16 MiB it is 32 MiB.
    std::vector<std::uint8_t> buf(std::max<std::size_t>(8u << 20, 2 * max));
    std::size_t begin = 0, end = 0;
    bool eof = false;
    std::uint64_t offset = 0;
    quillet::Sha256 whole;
    for (;;) {
      // cut() takes a short range for the end of the file. Without this refill, boundaries would
      // depend on the buffer size and equal content would no longer give equal chunks.
      if (!eof && end - begin < max) {
        std::copy(buf.begin() + begin, buf.begin() + end, buf.begin());
        end -= begin;
        begin = 0;
        while (!eof && end < buf.size()) {
          in.read(reinterpret_cast<char*>(buf.data() + end),
                  static_cast<std::streamsize>(buf.size() - end));
          // Counted before the stream state is tested: the last read usually fails at end of file
          // but still delivers bytes.
          end += static_cast<std::size_t>(in.gcount());
          if (in.bad()) return set_error("cannot read " + f.abs.string());
          if (!in) eof = true;
        }
      }
      // An empty file leaves here at once, with no chunks, size 0 and the digest of no bytes.
      if (begin == end) break;
      const std::uint8_t* p = buf.data() + begin;
      const std::size_t n = chunker_.cut(p, end - begin);
      std::string h = quillet::sha256_hex({reinterpret_cast<const char*>(p), n});
      whole.update(p, n);
      // The final 0 is the stored size, filled in by run(). The hash is copied here because the
      // next line moves it away.
      e.chunks.push_back({h, offset, static_cast<std::uint32_t>(n), 0});
      store(std::move(h), p, n);
      if (failed_) return;
      begin += n;
      offset += n;
    }
    e.path = f.rel;
    e.size = offset;
    e.sha256 = whole.finish_hex();
    e.exec = f.exec;
  }

  void store(std::string h, const std::uint8_t* d, std::size_t n) {
    {
      std::lock_guard l(mu_);
      // The inserted 0 claims the hash: the thread that inserts it stores the chunk, and later
      // ones return without waiting for it.
      if (!stored_.try_emplace(h, 0).second) return;  // another chunk of the build has it
    }
    std::error_code ec;
    const std::uint64_t have = fs::file_size(opts_.output / chunk_file(h), ec);
    // The existing frame is kept as it is and its size becomes `cs`, so a new compression level
    // does not change chunks already in the store. These do not count as written. An empty file is
    // treated as missing.
    if (!ec && have > 0 && have <= UINT32_MAX) {  // an earlier version stored it
      std::lock_guard l(mu_);
      stored_[h] = static_cast<std::uint32_t>(have);
      return;
    }
    // Compressing on the scanning thread needs no copy and slows down reading. With the default
    // chunk size the limit is 64 MiB for up to 16 threads and 128 MiB for 32.
    if (inflight_ + n > inflight_limit_) return compress(h, d, n);
    inflight_ += n;
    // The scan goes on to reuse its buffer, so a queued task needs its own bytes.
    auto copy = std::make_shared<std::vector<std::uint8_t>>(d, d + n);
    pool_.submit([this, h = std::move(h), copy] {
      compress(h, copy->data(), copy->size());
      // Reached after a failed compression too, because compress() records errors and returns
      // normally.
      inflight_ -= copy->size();
    });
  }

  void compress(const std::string& h, const std::uint8_t* d, std::size_t n) {
    if (failed_) return;
    auto frame = zstd_frame(d, n, opts_.zstd_level);
    if (!frame) return set_error(frame.error());
    auto w = write_file(opts_.output / chunk_file(h), *frame);
    if (!w) return set_error(w.error());
    ++written_;
    std::lock_guard l(mu_);
    stored_[h] = static_cast<std::uint32_t>(frame->size());
  }

  // Held by reference, so the options must outlive the builder.
  const ReleaseOptions& opts_;
  Chunker chunker_;
  const std::uint64_t inflight_limit_;
  std::atomic<std::uint64_t> inflight_{0};
  std::atomic<std::uint64_t> written_{0};
  std::atomic<bool> failed_{false};
  // Guards `error_` and `stored_` while tasks run.
  std::mutex mu_;
  std::string error_;
  std::unordered_map<std::string, std::uint32_t> stored_;  // hash -> stored size (0: pending)
  quillet::WorkerPool pool_;  // last: its threads stop before the rest goes
};

SResult<std::vector<InputFile>> list_files(const ReleaseOptions& o) {
  std::vector<InputFile> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(o.input, ec), end; !ec && it != end; it.increment(ec)) {
    // Does not follow links, so a symbolic link is refused below as not a regular file.
    const fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    // Only files are recorded, so an empty folder leaves no trace in the manifest.
    if (fs::is_directory(st)) continue;
    if (!fs::is_regular_file(st))
      return fail("not a regular file or folder: " + it->path().string());
    InputFile f;
    f.rel = it->path().lexically_relative(o.input).generic_string();
    f.abs = it->path();
    constexpr auto any_exec =
        fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    f.exec = o.exec_from_mode && (st.permissions() & any_exec) != fs::perms::none;
    files.push_back(std::move(f));
  }
  if (ec) return fail(fmt::format("cannot list {}: {}", o.input.string(), ec.message()));
  // Directory order is unspecified. Sorting gives the same input the same manifest order and the
  // same default executable.
  std::sort(files.begin(), files.end(),
            [](const InputFile& a, const InputFile& b) { return a.rel < b.rel; });
  for (const auto& p : o.exec_paths) {
    auto it =
        std::find_if(files.begin(), files.end(), [&](const InputFile& f) { return f.rel == p; });
    if (it == files.end()) return fail("exec path is not a file of the release: " + p);
    it->exec = true;
  }
  return files;
}

SResult<void> check_options(const ReleaseOptions& o) {
  QTRY_VOID(check_params(o.chunking));
  if (o.version.empty()) return fail(std::string("a version is required"));
  // The name becomes a single file name under "channels/", so a slash is refused as well.
  if (!stays_inside(o.channel) || o.channel.find('/') != std::string::npos)
    return fail("unusable channel name: " + o.channel);
  if (!o.manifest_path.empty() && !stays_inside(o.manifest_path))
    return fail("the manifest path must stay inside the output: " + o.manifest_path);
  // The version is checked as a path only when the manifest's file name is made from it.
  if (o.manifest_path.empty() && !stays_inside("manifests/" + o.version + ".json"))
    return fail("unusable version for a manifest file name: " + o.version);
  if (o.zstd_level < ZSTD_minCLevel() || o.zstd_level > ZSTD_maxCLevel())
    return fail(fmt::format("zstd level must lie in {}..{}", ZSTD_minCLevel(), ZSTD_maxCLevel()));
  if (o.key.key_id.empty()) return fail(std::string("a key id is required"));
  std::error_code ec;
  if (!fs::is_directory(o.input, ec)) return fail("not a folder: " + o.input.string());
  if (o.output.empty()) return fail(std::string("an output folder is required"));
  // An output inside the input would be listed as game files.
  auto normal = [&](const fs::path& p) {
    // Resolves links in the part that exists, so the output folder need not exist yet.
    fs::path n = fs::weakly_canonical(p, ec).lexically_normal();
    // "game/" ends in an empty component that would not match "game/out"; taking the parent drops
    // it.
    return n.has_filename() ? n : n.parent_path();
  };
  const fs::path in = normal(o.input);
  const fs::path out = normal(o.output);
  // Compares whole components: for input /a/game, the outputs /a/game and /a/game/out are refused,
  // while /a/game2 passes.
  const auto [i, _] = std::mismatch(in.begin(), in.end(), out.begin(), out.end());
  if (i == in.end()) return fail(std::string("the output folder must not lie inside the input"));
  return {};
}

std::string now_utc() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(t));
}

// Replaces the stored form of the first chunk of `path` with a frame of
// `content_of(original)`, and records its new stored size everywhere.
template <class F>
SResult<std::string> refit_chunk(const ReleaseOptions& o, const std::vector<InputFile>& files,
                                 quillet::Manifest& m, const std::string& path, F content_of) {
  auto fe = std::find_if(m.files.begin(), m.files.end(),
                         [&](const quillet::FileEntry& e) { return e.path == path; });
  if (fe == m.files.end() || fe->chunks.empty())
    return fail("fault target is not a non-empty file of the release: " + path);
  const quillet::ChunkRef c = fe->chunks.front();
  // Works by index because m.files still matches `files` one to one; entries for hostile paths
  // must be added only after this.
  const auto& src = files[static_cast<std::size_t>(fe - m.files.begin())].abs;
  std::string original = QTRY(read_range(src, c.o, c.s));
  const std::string content = content_of(std::move(original));
  const std::string frame = QTRY(zstd_frame(reinterpret_cast<const std::uint8_t*>(content.data()),
                                            content.size(), o.zstd_level));
  QTRY_VOID(write_file(o.output / chunk_file(c.h), frame));
  // The store has one file per hash, so every reference to it, in any file, must get the new size.
  for (auto& e : m.files)
    for (auto& r : e.chunks)
      if (r.h == c.h) r.cs = static_cast<std::uint32_t>(frame.size());
  return c.h;
}

}  // namespace

std::string chunk_file(std::string_view hash) {
  return fmt::format("chunks/{}/{}", hash.substr(0, 2), hash);
}

SResult<ReleaseInfo> build_release(const ReleaseOptions& o) {
  QTRY_VOID(check_options(o));
  const std::vector<InputFile> files = QTRY(list_files(o));

  quillet::Manifest m;
  m.schema = 1;
  m.product = o.product;
  m.version = o.version;
  m.build = o.build;
  m.chunking = {"fastcdc", o.chunking.min, o.chunking.avg, o.chunking.max, "sha256", "zstd"};
  m.chunk_base = o.chunk_base;
  m.launch.working_dir = o.working_dir;
  m.preserve = o.preserve;

  ReleaseInfo info;
  {
    // hardware_concurrency() may return 0 when the number is unknown.
    const unsigned threads =
        o.threads ? o.threads : std::max(1u, std::thread::hardware_concurrency());
    // The scope ends the pool's threads before the faults below rewrite files in the store.
    Builder b(o, threads);
    QTRY_VOID(b.run(files, m.files));
    info.chunks = b.distinct();
    info.chunks_written = b.written();
  }
  for (const auto& f : m.files) m.total_size += f.size;

  m.launch.exe = o.exe;
  if (m.launch.exe.empty()) {
    if (m.files.empty()) return fail(std::string("no files to release"));
    auto e = std::find_if(m.files.begin(), m.files.end(), [](const auto& f) { return f.exec; });
    m.launch.exe = (e != m.files.end() ? *e : m.files.front()).path;
  }

  const Faults& fx = o.faults;
  if (!fx.damage_chunk_of.empty()) {
    info.damaged_chunk = QTRY(refit_chunk(o, files, m, fx.damage_chunk_of, [](std::string s) {
      // Flipping every bit of one byte changes the content but not its length. Chunks are never
      // empty, so s[0] exists.
      s[0] = static_cast<char>(s[0] ^ 0xff);
      return s;
    }));
  }
  if (!fx.short_chunk_of.empty()) {
    info.short_chunk = QTRY(refit_chunk(o, files, m, fx.short_chunk_of, [](std::string s) {
      s.pop_back();
      return s;
    }));
    // A shared chunk would keep only the second change. With the damage fault off its hash is
    // empty and cannot match.
    if (info.short_chunk == info.damaged_chunk)
      return fail(std::string("the damage and size faults hit the same chunk"));
  }
  {
    // The keys are views into m.files, so the map must be gone before the next step adds entries.
    // Run after the faults, it sums the changed sizes, and a chunk used twice counts once.
    std::unordered_map<std::string_view, std::uint32_t> distinct;
    for (const auto& f : m.files)
      for (const auto& r : f.chunks) distinct.emplace(r.h, r.cs);
    for (const auto& [h, cs] : distinct) info.stored_bytes += cs;
  }
  for (const auto& p : fx.hostile_paths) m.files.push_back({p, 0, quillet::sha256_hex(""), false, {}});

  // Derived from the real seed, so a repeated build gives the same bad signature. XOR with a
  // nonzero value changes each byte, so the seed always differs.
  const KeyPair other = [&] {
    Seed s = o.key.seed;
    for (auto& b : s) b ^= 0x5a;
    return key_from_seed(s, o.key.key_id);
  }();
  // Key and key id are chosen separately, so both faults can apply to one document.
  auto sign = [&](std::string_view bytes, bool channel) {
    const KeyPair& k = applies(fx.bad_signature, channel) ? other : o.key;
    const std::string& id = applies(fx.unknown_key, channel) ? fx.unknown_key_id : o.key.key_id;
    return k.sign_as(id, bytes) + "\n";
  };

  std::string manifest_bytes = manifest_json(m);
  const std::string manifest_sig = sign(manifest_bytes, false);
  // Placed between signing and hashing: the signature covers the old bytes, the channel's digest
  // the new ones.
  if (applies(fx.changed_after_signing, false)) manifest_bytes += "\n";

  quillet::Channel c;
  c.schema = 1;
  c.channel = o.channel;
  c.seq = o.seq;
  c.version = o.version;
  c.manifest = o.manifest_path.empty() ? "manifests/" + o.version + ".json" : o.manifest_path;
  info.manifest_sha256 = quillet::sha256_hex(manifest_bytes);
  c.manifest_sha256 =
      fx.wrong_manifest_digest ? quillet::sha256_hex(manifest_bytes + "other") : info.manifest_sha256;
  c.published_at = o.published_at.empty() ? now_utc() : o.published_at;
  c.min_launcher = o.min_launcher;
  c.servers = o.servers;
  c.launch_profiles = o.launch_profiles;
  c.notes = o.notes;

  std::string channel_bytes = channel_json(c);
  const std::string channel_sig = sign(channel_bytes, true);
  if (applies(fx.changed_after_signing, true)) channel_bytes += "\n";

  info.manifest_file = c.manifest;
  info.channel_file = "channels/" + o.channel + ".json";
  // The manifest and its signature go first, so a channel file never names a manifest that is not
  // yet written.
  QTRY_VOID(write_file(o.output / info.manifest_file, manifest_bytes));
  QTRY_VOID(write_file(o.output / (info.manifest_file + ".sig"), manifest_sig));
  QTRY_VOID(write_file(o.output / info.channel_file, channel_bytes));
  QTRY_VOID(write_file(o.output / (info.channel_file + ".sig"), channel_sig));

  info.key_line = o.key.key_line();
  info.channel = std::move(c);
  info.manifest = std::move(m);
  return info;
}

}  // namespace morvane::release
