#pragma once
// URL parsing by the WHATWG URL rules, for the two schemes the engine talks:
// http and https. Parses absolute URLs and resolves relative references
// against a base, and writes every part in its canonical form (lower-cased
// scheme and host, IPv4 as dotted decimal, IPv6 compressed in brackets,
// default port dropped, dot segments removed, percent-encoding applied).
//
// Limits, by design:
// - Any other scheme ("ftp:", "mailto:", "file:", ...) is recognised but not
//   taken apart: the result carries the lower-cased scheme, `path` holds the
//   rest of the input unchanged, and `host` the host of its authority when it
//   has one (a domain for ftp, ws, wss and file as for http, the text as given
//   for other schemes), so that a redirect to it can be judged by its host. An
//   authority a browser would refuse fails here too. Every other part is empty.
//   Callers refuse such URLs by their scheme. A relative reference cannot be
//   resolved against a base of another scheme.
// - International domain names are converted with ICU's UTS #46 mapping
//   (non-transitional, with the bidi and joiner checks); label and domain
//   lengths and hyphen positions are not checked, as the standard asks.
// - Input is taken as UTF-8; bytes that are not UTF-8 are percent-encoded as
//   they are in the userinfo, path, query and fragment, and refused in a
//   domain.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillet-core/result.h"

namespace morvane {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::string host;                     // serialised: domain, dotted IPv4, or IPv6 in brackets;
                                        // empty when the URL has none
  std::optional<std::uint16_t> port;    // none when absent or the scheme's default
  std::string path;                     // serialised, starts with "/" (http and https)
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // http or https: the schemes this parser takes apart.
  bool is_special() const;
  // The whole URL in canonical form.
  std::string href() const;
  // href() without username and password, for log lines and messages: the
  // credentials must never be written anywhere.
  std::string href_without_credentials() const;
  // The host is one of the spellings the engine allows plain http for:
  // "localhost", "127.0.0.1" or "[::1]". Other addresses of 127.0.0.0/8 are
  // not loopback for this purpose.
  bool host_is_loopback() const;
};

// Parses `input` as an absolute URL, or as a reference relative to `base`
// when one is given. The error is a short English text naming the failure.
quillet::Result<Url, std::string> parse_url(std::string_view input, const Url* base = nullptr);

}  // namespace morvane
