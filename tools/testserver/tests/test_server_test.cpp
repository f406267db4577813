// The scripted server is what other tests trust to misbehave exactly as told; these
// cases pin the behaviours they rely on, seen through a plain libcurl client.

#include "morvane-testserver/test_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using testserver::Answer;
using testserver::BodyMode;
using testserver::RangeMode;
using testserver::Server;

// What one transfer produced. `headers` holds the raw header lines with their line ends, and
// `pieces` counts the write callbacks that delivered the body.
struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string headers;
  std::string body;
  int pieces = 0;
};

// Describes one request. The setters return *this, so a temporary can be configured and handed to
// fetch() in a single expression.
struct Call {
  explicit Call(std::string u) : url(std::move(u)) {}
  Call& header(std::string h) {
    headers.push_back(std::move(h));
    return *this;
  }
  Call& with_post(std::string b) {
    post = std::move(b);
    return *this;
  }
  Call& without_test_ca() {
    trust_test_ca = false;
    return *this;
  }
  Call& timeout(long ms) {
    timeout_ms = ms;
    return *this;
  }
  Call& stop_after(std::size_t n) {
    abort_after = n;
    return *this;
  }

  std::string url;
  std::vector<std::string> headers;
  std::string post;  // non-empty: a POST with this body
  bool trust_test_ca = true;
  long timeout_ms = 10000;
  std::size_t abort_after = 0;  // stop reading once this many body bytes arrived
};

// Runs one blocking transfer on a fresh handle, so no connection or option carries over between
// calls. Failures are returned in `code`, not asserted, because many cases expect one.
Reply fetch(const Call& c) {
  Reply r;
  CURL* h = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& s : c.headers) list = curl_slist_append(list, s.c_str());
  curl_easy_setopt(h, CURLOPT_URL, c.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, c.timeout_ms);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Setting the field switches the method to POST. libcurl keeps only the pointer, which stays
  // valid because `c` outlives the transfer.
  if (!c.post.empty()) curl_easy_setopt(h, CURLOPT_POSTFIELDS, c.post.c_str());
  curl_blob ca{const_cast<char*>(testserver::ca_pem().data()), testserver::ca_pem().size(),
               CURL_BLOB_COPY};
  // When this is skipped, libcurl falls back to its default trust store, which does not know the
  // generated CA.
  if (c.trust_test_ca) curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca);
  struct Sink {
    Reply* r;
    std::size_t abort_after;
  } sink{&r, c.abort_after};
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  // The unary plus turns the lambda into a plain function pointer; curl_easy_setopt is variadic
  // and would not convert it.
  curl_easy_setopt(
      h, CURLOPT_WRITEFUNCTION, +[](char* p, std::size_t, std::size_t n, void* ud) -> std::size_t {
        auto* s = static_cast<Sink*>(ud);
        s->r->body.append(p, n);
        s->r->pieces++;
        // Returning fewer bytes than were offered makes libcurl stop with CURLE_WRITE_ERROR. The
        // piece that crosses the limit is already appended, so the body may be longer than
        // `abort_after`.
        if (s->abort_after != 0 && s->r->body.size() >= s->abort_after) return 0;
        return n;
      });
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &r.headers);
  curl_easy_setopt(
      h, CURLOPT_HEADERFUNCTION, +[](char* p, std::size_t, std::size_t n, void* ud) -> std::size_t {
        static_cast<std::string*>(ud)->append(p, n);
        return n;
      });
  r.code = curl_easy_perform(h);
  // Stays 0 when no response status arrived.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
  // libcurl does not copy the header list, so it can be freed only after the transfer.
  curl_slist_free_all(list);
  curl_easy_cleanup(h);
  return r;
}

TEST(TestServer, PlaysQueueThenDefaultThenNotFoundAndRecordsRequests) {
  Server s;
  s.push("/a", Answer::ok("first"));
  s.push("/a", Answer::with_status(503));
  s.set_default("/a", Answer::ok("default"));

  // The query takes no part in choosing the answer: "/a?x=1" uses the queue pushed for "/a".
  EXPECT_EQ(fetch(Call(s.url("/a?x=1")).header("Authorization: Bearer t")).body, "first");
  EXPECT_EQ(fetch(Call(s.url("/a"))).status, 503);
  EXPECT_EQ(fetch(Call(s.url("/a"))).body, "default");
  EXPECT_EQ(fetch(Call(s.url("/a"))).body, "default");
  EXPECT_EQ(fetch(Call(s.url("/b"))).status, 404);
  // No answer is set for "/p", yet the request must still be recorded with its body and headers.
  EXPECT_EQ(fetch(Call(s.url("/p"))
                      .header("User-Agent: probe/1")
                      .header("Range: bytes=5-")
                      .with_post("payload"))
                .status,
            404);

  // The fetches run one after another, so the record order is fixed: four for "/a", then "/b" at
  // index 4 and "/p" at index 5.
  auto all = s.requests();
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[0].method, "GET");
  EXPECT_EQ(all[0].target, "/a?x=1");
  EXPECT_EQ(all[0].path, "/a");
  EXPECT_EQ(all[0].authorization(), "Bearer t");
  EXPECT_EQ(all[1].authorization(), std::nullopt);
  EXPECT_EQ(all[5].method, "POST");
  EXPECT_EQ(all[5].body, "payload");
  EXPECT_EQ(all[5].user_agent(), "probe/1");
  EXPECT_EQ(all[5].range(), "bytes=5-");
  EXPECT_EQ(s.requests("/a").size(), 4u);
}

// Each case asks for part of a ten-byte body whose digits equal their offsets, so the expected
// text shows the range directly: "bytes=-3" gives offsets 7 to 9, "789".
TEST(TestServer, RangeAnswers) {
  struct Case {
    const char* name;
    RangeMode mode;
    // Replaces the Content-Range value only. In the "lying" case the header claims 0-5 while the
    // body still starts at offset 4.
    std::optional<std::string> lie;
    const char* range;  // nullptr: no Range header
    long status;
    std::string body;
    std::string content_range;  // expected header line, empty: none
  } cases[] = {
      {"honoured open", RangeMode::Honour, {}, "bytes=4-", 206, "456789", "bytes 4-9/10"},
      {"honoured closed", RangeMode::Honour, {}, "bytes=1-2", 206, "12", "bytes 1-2/10"},
      {"honoured suffix", RangeMode::Honour, {}, "bytes=-3", 206, "789", "bytes 7-9/10"},
      {"past the end", RangeMode::Honour, {}, "bytes=10-", 416, "", "bytes */10"},
      {"no header", RangeMode::Honour, {}, nullptr, 200, "0123456789", ""},
      {"ignored", RangeMode::Ignore, {}, "bytes=4-", 200, "0123456789", ""},
      {"lying", RangeMode::Honour, "bytes 0-5/10", "bytes=4-", 206, "456789", "bytes 0-5/10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server s;
    Answer a = Answer::ok("0123456789");
    a.range = c.mode;
    a.content_range = c.lie;
    s.set_default("/f", a);
    Call call(s.url("/f"));
    if (c.range != nullptr) call.header(std::string("Range: ") + c.range);
    Reply r = fetch(call);
    EXPECT_EQ(r.code, CURLE_OK);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    if (c.content_range.empty()) {
      EXPECT_EQ(r.headers.find("Content-Range"), std::string::npos);
    } else {
      // Including the line end pins the whole value, so a longer total such as "/100" would not
      // pass for "/10".
      EXPECT_NE(r.headers.find("Content-Range: " + c.content_range + "\r\n"), std::string::npos)
          << r.headers;
    }
  }
}

TEST(TestServer, BodyModes) {
  Server s;
  Answer cut = Answer::ok("0123456789");
  cut.mode = BodyMode::CutShort;
  cut.cut_after = 4;
  s.set_default("/cut", cut);
  Answer open = Answer::ok("whole");
  open.mode = BodyMode::CloseDelimited;
  s.set_default("/open", open);
  Answer more = Answer::ok("abc");
  more.mode = BodyMode::Overlong;
  more.extra = 5;
  s.set_default("/more", more);
  Answer endless;
  endless.mode = BodyMode::Endless;
  s.set_default("/endless", endless);
  Answer slow = Answer::ok("abcd");
  slow.trickle_interval = std::chrono::milliseconds(20);
  s.set_default("/slow", slow);

  Reply r = fetch(Call(s.url("/cut")));
  // Four of the ten announced bytes arrive before the connection ends, which libcurl reports as a
  // partial file.
  EXPECT_EQ(r.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(r.body, "0123");

  r = fetch(Call(s.url("/open")));
  EXPECT_EQ(r.code, CURLE_OK);
  EXPECT_EQ(r.body, "whole");
  // With no length announced, the end of the connection marks the end of the body, and libcurl
  // counts that as success.
  EXPECT_EQ(r.headers.find("Content-Length"), std::string::npos);

  r = fetch(Call(s.url("/more")));
  // The header announces three bytes although five extra are configured. Only the first three are
  // compared, so the result does not hinge on how the client treats the surplus.
  EXPECT_NE(r.headers.find("Content-Length: 3\r\n"), std::string::npos);
  EXPECT_EQ(r.body.substr(0, 3), "abc");

  // This body has no end, so the client has to stop it, here after 1048576 bytes.
  r = fetch(Call(s.url("/endless")).stop_after(1 << 20));
  EXPECT_EQ(r.code, CURLE_WRITE_ERROR);
  EXPECT_GE(r.body.size(), 1u << 20);

  r = fetch(Call(s.url("/slow")));
  EXPECT_EQ(r.body, "abcd");
  // Four bytes in four callbacks show that the body was sent one byte at a time. Bytes that
  // arrived together would lower the count.
  EXPECT_EQ(r.pieces, 4);
}

TEST(TestServer, TlsWithTestCaForBothLoopbackNames) {
  Server s({.tls = true});
  s.set_default("/x", Answer::ok("secret"));
  EXPECT_EQ(fetch(Call(s.url("/x"))).body, "secret");
  EXPECT_EQ(fetch(Call(s.url("/x", "localhost"))).body, "secret");
  // Same server and URL as the first fetch, so the missing CA is the only difference behind the
  // failure.
  EXPECT_EQ(fetch(Call(s.url("/x")).without_test_ca()).code, CURLE_PEER_FAILED_VERIFICATION);
}

TEST(TestServer, StallsAreBrokenByClientTimeouts) {
  Server hello({.tls = true, .stall_handshake = true});
  EXPECT_EQ(fetch(Call(hello.url("/x")).timeout(300)).code, CURLE_OPERATION_TIMEDOUT);
  // The handshake never completes, so no HTTP request can be counted; the accepted connection is
  // the evidence that the client got through.
  EXPECT_GE(hello.connection_count(), 1u);

  Server plain;
  plain.set_default("/x", Answer::stalled());
  EXPECT_EQ(fetch(Call(plain.url("/x")).timeout(300)).code, CURLE_OPERATION_TIMEDOUT);
  // The stall comes after the request has been read and recorded.
  EXPECT_EQ(plain.request_count(), 1u);
}

TEST(TestServer, DestructionEndsStalledAndEndlessConnections) {
  for (BodyMode mode : {BodyMode::Normal, BodyMode::Endless}) {
    // Declared outside the inner block because the client thread still writes `r` while the server
    // is being destroyed.
    Reply r;
    std::thread client;
    {
      Server s;
      Answer a;
      // The two rounds cover a connection that sends nothing and one that keeps sending.
      a.stall = mode == BodyMode::Normal;
      a.mode = mode;
      a.trickle_interval = std::chrono::milliseconds(mode == BodyMode::Endless ? 10 : 0);
      s.set_default("/x", a);
      // The thread calls s.url() itself. Waiting for the first recorded request ensures that this
      // use of `s` is over before the block destroys it.
      client = std::thread([&] { r = fetch(Call(s.url("/x")).timeout(60000)); });
      while (s.request_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Must precede the checks, since the thread writes `r` until it finishes.
    client.join();
    // The client was released by the server's close, not by its own time-out.
    EXPECT_NE(r.code, CURLE_OPERATION_TIMEDOUT);
    // A stalled answer sent no byte before the close, so the exact code is known. For the endless
    // body only a time-out is ruled out.
    if (mode == BodyMode::Normal) {
      EXPECT_EQ(r.code, CURLE_GOT_NOTHING);
    }
  }
}

}  // namespace
