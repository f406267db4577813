// The benchmark file server, run in a child process and asked with curl.

#include "morvane-static-server/static_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>
#include <string>

#include "temp_dir.h"

namespace {

struct Reply {
  long status = 0;
  std::string body;
};

// curl passes 1 as the element size, so n is the byte count. Returning any other number would make
// curl fail the transfer.
std::size_t collect(char* p, std::size_t, std::size_t n, void* ud) {
  static_cast<std::string*>(ud)->append(p, n);
  return n;
}

// The handle keeps its options between calls, so each one is set again: a null range clears the
// one before, and the body pointer must name this call's reply.
Reply get(CURL* h, const std::string& url, const char* range = nullptr) {
  Reply r;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(h, CURLOPT_RANGE, range);
  // Without this curl would resolve "/../" itself, and the server would never see the dot
  // segments.
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  EXPECT_EQ(curl_easy_perform(h), CURLE_OK);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
  return r;
}

TEST(StaticServer, ServesFilesBelowItsFolderOnly) {
  testing_support::TempDir dir;
  dir.write("root/chunks/ab/abc", "0123456789");
  dir.write("secret", "outside");
  // The socket listens before the fork, so the parent knows the port and can connect even before
  // the child accepts.
  auto l = staticserver::listen_loopback();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) staticserver::serve_forever(l.fd, dir / "root");
  ::close(l.fd);

  const std::string base = "http://127.0.0.1:" + std::to_string(l.port);
  CURL* h = curl_easy_init();  // one handle, so the connection is reused
  // "secret" does exist one level above the root, so its 404s come from the path check.
  // "/chunks/ab" is a folder, and offset 10 is one past the end of the ten-byte file.
  struct Case {
    const char* target;
    const char* range;
    long status;
    const char* body;
  } cases[] = {
      {"/chunks/ab/abc", nullptr, 200, "0123456789"},
      {"/chunks/ab/abc?x=1", nullptr, 200, "0123456789"},
      {"/chunks/ab/abc", "4-", 206, "456789"},
      {"/chunks/ab/abc", "10-", 416, ""},
      {"/chunks/ab/none", nullptr, 404, ""},
      {"/chunks/ab", nullptr, 404, ""},
      {"/../secret", nullptr, 404, ""},
      {"/chunks/../../secret", nullptr, 404, ""},
      {"/chunks//ab/abc", nullptr, 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = get(h, base + c.target, c.range);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
  // Counts the new connections of the last transfer alone; 0 also shows that the 404 and 416
  // replies left the connection open.
  long connects = 0;
  curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects);
  EXPECT_EQ(connects, 0);  // the last request still used the first connection
  curl_easy_cleanup(h);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(StaticServer, CountsRequestsAndBytesIntoSharedMemory) {
  testing_support::TempDir dir;
  dir.write("root/a", "0123456789");
  // Mapped as shared before the fork, so the child's additions are visible here; ordinary memory
  // would be copied for the child.
  void* shared = ::mmap(nullptr, sizeof(staticserver::Counters), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* counters = new (shared) staticserver::Counters;
  auto l = staticserver::listen_loopback();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) staticserver::serve_forever(l.fd, dir / "root", counters);
  ::close(l.fd);

  const std::string base = "http://127.0.0.1:" + std::to_string(l.port);
  CURL* h = curl_easy_init();
  std::uint64_t received = 0;
  // The missing file adds a reply made of headers only, which must be counted as well.
  for (const char* target : {"/a", "/missing", "/a"}) {
    auto r = get(h, base + target);
    long header_bytes = 0;
    curl_easy_getinfo(h, CURLINFO_HEADER_SIZE, &header_bytes);
    // curl's header size includes the status line and the blank line, matching what the server
    // counts.
    received += r.body.size() + static_cast<std::uint64_t>(header_bytes);
  }
  curl_easy_cleanup(h);
  // The server counts a reply after its send returns, which can be after the
  // client already has it: give the child a moment before stopping it.
  for (int i = 0; i < 500 && counters->bytes.load() < received; ++i) ::usleep(10000);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The child is gone by now, so the numbers are final. The wait above ends after 500 rounds of 10
  // ms, so missing bytes fail here instead of hanging.
  EXPECT_EQ(counters->requests.load(), 3u);
  EXPECT_EQ(counters->bytes.load(), received);
  ::munmap(shared, sizeof(staticserver::Counters));
}

}  // namespace
