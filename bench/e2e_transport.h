#pragma once
// The transport floor of the end-to-end benchmark: the chunk requests of an install
// made with plain libcurl transfers into files, four at a time.

#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_data.h"
#include "e2e_process.h"

namespace e2e {

struct Transfer {
  std::string url;
  std::string name;  // of the file it goes to
  std::uint64_t size = 0;
};

// Fetches every transfer into its own file below `dir` on kThreads threads, each with
// one easy handle and so one kept-alive connection, as the engine's four downloads
// are. Any transfer that fails, is not answered 200 or brings another size ends the
// program.
inline Run fetch_to_files(const std::vector<Transfer>& transfers, const fs::path& dir) {
  fs::create_directories(dir);
  ::sync();
  return on_threads(transfers.size(), [&](std::size_t i) {
    thread_local std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(),
                                                                          &curl_easy_cleanup);
    const Transfer& t = transfers[i];
    const fs::path path = dir / t.name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) bench::die("cannot write " + path.string());
    curl_easy_setopt(easy.get(), CURLOPT_URL, t.url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, f);  // the default callback fwrites
    const CURLcode code = curl_easy_perform(easy.get());
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    curl_off_t got = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_SIZE_DOWNLOAD_T, &got);
    if (std::fclose(f) != 0) bench::die("cannot write " + path.string());
    if (code != CURLE_OK || status != 200 || static_cast<std::uint64_t>(got) != t.size)
      bench::die(fmt::format("{}: {} (HTTP {}), {} bytes of {}", t.url, curl_easy_strerror(code),
                             status, got, t.size));
  });
}

}  // namespace e2e
