#include "update_http.h"

#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "morvane-engine/url.h"
#include "quillet-core/json.h"

namespace morvane::launcher::update_http {

namespace {

struct Body {
  std::string data;
  std::uint64_t max = 0;
  bool too_large = false;
};

// libcurl passes 1 as the unnamed size, so `n` is the byte count. Returning fewer bytes than
// offered aborts the transfer: with a limit of 10 and 8 bytes held, 3 more stop it and nothing is
// appended.
std::size_t on_body(char* p, std::size_t, std::size_t n, void* ud) {
  auto* b = static_cast<Body*>(ud);
  if (b->data.size() + n > b->max) {
    b->too_large = true;
    return 0;
  }
  b->data.append(p, n);
  return n;
}

// The URL for a message: never the credentials it may carry.
std::string safe_url(const std::string& url) {
  auto parsed = parse_url(url);
  return parsed ? parsed->href_without_credentials() : std::string("<not a URL>");
}

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

UpdateResult<Reply> get(const Client& client, const std::string& url, std::string_view accept) {
  static std::once_flag once;
  // Global set-up has to come before the first handle, and call_once keeps concurrent first calls
  // from racing.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return quillet::fail(std::string("HTTP client could not be initialised"));
  CURL* e = easy.get();
  std::unique_ptr<curl_slist, ListDeleter> headers(
      curl_slist_append(nullptr, fmt::format("Accept: {}", accept).c_str()));
  Body body;
  body.max = client.max_body;
  char errbuf[CURL_ERROR_SIZE] = {};
  // Whole seconds below one byte a second: curl's form of the idle read time-out.
  long idle_s = static_cast<long>((client.read_timeout.count() + 999) / 1000);

  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, client.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  // Keeps libcurl from using signals for time-outs, which do not mix with several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // The time-out is rounded up, so 1500 ms become 2 s. It is at least 1, because 0 would turn the
  // check off.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, idle_s < 1 ? 1L : idle_s);
  // Refuses a body whose announced length is too large; on_body catches one without an announced
  // length. A limit of 0 means no limit to curl, but on_body then refuses the first byte.
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(client.max_body));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
  if (!client.ca_pem.empty()) {
    // With CURL_BLOB_COPY curl keeps its own copy, so `blob` may go out of scope before the
    // transfer.
    curl_blob blob{const_cast<char*>(client.ca_pem.data()), client.ca_pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
  } else {
    use_system_trust_store(e);
  }

  CURLcode code = curl_easy_perform(e);
  // Tested ahead of the general error, since a stop by on_body would otherwise show up as a plain
  // write error.
  if (body.too_large || code == CURLE_FILESIZE_EXCEEDED)
    return quillet::fail(fmt::format("the response from {} is larger than {} bytes", safe_url(url),
                                     client.max_body));
  if (code != CURLE_OK) {
    std::string text = curl_easy_strerror(code);
    // The buffer can stay empty on failure, so the generic text comes first and the detail is
    // added when there is one.
    if (errbuf[0] != '\0') text += fmt::format(": {}", errbuf);
    return quillet::fail(fmt::format("{} ({})", text, safe_url(url)));
  }
  Reply reply;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(body.data);
  return reply;
}

UpdateResult<void> decode_json(std::string_view body) {
  auto decoded =
      quillet::json::read_document(body, [](quillet::json::Reader& r) { return r.skip(); });
  if (!decoded) return quillet::fail(decoded.error().to_string());
  return {};
}

}  // namespace morvane::launcher::update_http
