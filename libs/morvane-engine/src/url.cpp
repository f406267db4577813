/*
 * Parses URLs much as the WHATWG URL standard describes for browsers and writes them back as
 * normalised text. parse_url walks the input as a byte-driven state machine, filling a Url and
 * borrowing missing parts from an optional base. Only http and https URLs are taken apart; for
 * another scheme the text after the colon stays whole in the path and only the host is worked out.
 * A bracketed http or https host goes to the IPv6 parser; otherwise it is percent-decoded,
 * lower-cased or run through IDNA, checked for forbidden characters and, if its last label is
 * numeric, read as IPv4. Components are stored already encoded, so href only joins them. Bad input
 * yields a short message instead of a partly filled Url.
 */
#include "morvane-engine/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <utility>

#include <fmt/format.h>

namespace morvane {
namespace {

using quillet::fail;
using HostResult = quillet::Result<std::string, std::string>;

// Lies outside the byte range 0 to 255, so the end of input can go through the same comparisons as
// a real byte and match no character class.
constexpr int kEof = -1;

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
bool is_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_hex(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Valid only for input that passed is_hex. Setting bit 0x20 folds upper case to lower: 'A' is
// 0x41, becomes 0x61, and gives 10.
int hex_value(int c) {
  return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}
char to_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Folds ASCII letters only; other bytes must match exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  return true;
}

// The percent-encode sets, each a superset of the one before it. Bytes of
// multi-byte UTF-8 sequences are above 0x7E, so encoding byte by byte is the
// same as encoding the code point's UTF-8 form.
bool in_c0_control_set(unsigned char c) {
  return c < 0x20 || c > 0x7E;
}
bool in_fragment_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
// Built on the control set and not on the fragment set: '#' is encoded here, while '`' is left
// alone until the path set adds it.
bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(unsigned char c) {
  return in_query_set(c) || c == '\'';
}
bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}';
}
// '%' is in none of these sets, so an escape already in the input, such as "%41", passes through
// and is not encoded twice. The range '[' to '^' covers the brackets, the backslash and the caret.
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|';
}

// Writes the byte as it is or, if the set holds it, as "%" and two upper-case hex digits: a space
// (0x20) becomes "%20".
void append_encoded(std::string& out, unsigned char c, bool (*in_set)(unsigned char)) {
  if (!in_set(c)) {
    out += static_cast<char>(c);
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

// Makes a single pass, so "%2541" becomes "%41" and is not decoded again. A "%" without two hex
// digits after it stays as text; in a domain the forbidden character check then refuses it.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// A domain refuses, beyond a host's, every control, space, "%" and DEL.
bool is_forbidden_domain_code_point(unsigned char c) {
  // Needed after percent-decoding and IDNA mapping, since either can produce a character that the
  // raw text did not show: "a%2Fb" decodes to "a/b" and is refused for its slash.
  return c <= 0x20 || c == '%' || c == 0x7F || is_forbidden_host_code_point(c);
}

// ---- IPv6 ----

using Ipv6 = std::array<std::uint16_t, 8>;

// Takes the text between the brackets. Pieces are stored from the left as they are read; if a "::"
// was seen, those after it are moved to the right end once the input is used up.
quillet::Result<Ipv6, std::string> parse_ipv6(std::string_view in) {
  const std::string_view kInvalid = "invalid IPv6 address";
  Ipv6 a{};
  int piece = 0;
  // Index of the first piece after "::", or -1 while none was seen. A second "::" is refused
  // because the split of zeros between the two would be ambiguous.
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int {
    return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof;
  };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail(std::string(kInvalid));
    p += 2;
    // The "::" itself takes up one piece, which stays zero, so at least one piece is always
    // compressed.
    compress = ++piece;
  }
  while (at(p) != kEof) {
    // Keeps every write to a[piece] within the eight elements.
    if (piece == 8) return fail(std::string(kInvalid));
    if (at(p) == ':') {
      if (compress >= 0) return fail(std::string(kInvalid));
      ++p;
      // One colon was consumed after the previous piece, so a colon here is the second of a "::".
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0 || piece > 6) return fail(std::string(kInvalid));
      // The digits just read as hex belong to the first decimal number; step back and read them
      // again in base 10.
      p -= length;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int v4 = -1;
        if (numbers_seen > 0) {
          if (at(p) != '.' || numbers_seen >= 4) return fail(std::string(kInvalid));
          ++p;
        }
        if (!is_digit(at(p))) return fail(std::string(kInvalid));
        while (is_digit(at(p))) {
          const int d = at(p) - '0';
          // v4 is 0 here only if the number began with "0" and another digit follows, so "0"
          // passes and "01" does not.
          if (v4 == 0) return fail(std::string(kInvalid));  // no leading zeros
          v4 = v4 < 0 ? d : v4 * 10 + d;
          if (v4 > 255) return fail(std::string(kInvalid));
          ++p;
        }
        // Two decimal numbers share a piece, the first in the high byte: "1.2" gives 1, then 1 *
        // 0x100 + 2 = 0x0102. The piece index moves on after the second and fourth number.
        a[piece] = static_cast<std::uint16_t>(a[piece] * 0x100 + v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail(std::string(kInvalid));
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon must be followed by something: "1:" fails, while "1::" goes on and is
      // handled as a compression at the top of the loop.
      if (at(p) == kEof) return fail(std::string(kInvalid));
    } else if (at(p) != kEof) {
      return fail(std::string(kInvalid));
    }
    a[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress >= 0) {
    // Number of pieces after the "::". They are swapped from last to first into the end of the
    // array, leaving zeros in the gap. For "1::2", compress is 2 and piece 3, so one swap moves
    // the 2 from a[2] to a[7].
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::" all eight pieces must be spelled out.
    return fail(std::string(kInvalid));
  }
  return a;
}

std::string serialize_ipv6(const Ipv6& a) {
  // The first longest run of two or more zero pieces becomes "::".
  int compress = -1;
  // Starting at 1 leaves a lone zero piece written as "0", and the strict comparison below keeps
  // the earlier of two equally long runs.
  int best = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      out += i == 0 ? "::" : ":";
      // The piece before the run has already written its own colon, so one more completes the
      // "::"; only a run at the start needs both. The loop's own increment accounts for the last
      // skipped piece.
      i += best - 1;
      continue;
    }
    out += fmt::format("{:x}", a[i]);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- IPv4 ----

// Values past 2^32 are held at a cap: every caller refuses them anyway, and
// the input may have any number of digits.
constexpr std::uint64_t kIpv4Cap = std::uint64_t{1} << 33;

// Reads a decimal number, hex after "0x" or octal after a leading "0": "010" is 8 and "08" fails.
// A bare "0x" counts as 0. On failure `out` is left untouched.
bool parse_ipv4_number(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t v = 0;
  for (char ch : s) {
    unsigned d;
    if (radix == 16 && is_hex(ch))
      d = hex_value(ch);
    else if (is_digit(ch) && static_cast<unsigned>(ch - '0') < radix)
      d = ch - '0';
    else
      return false;
    v = v * radix + d;
    // Capping at each digit also keeps the next multiplication far below the 64-bit limit.
    if (v > kIpv4Cap) v = kIpv4Cap;
  }
  out = v;
  return true;
}

// A domain whose last label (ignoring one trailing dot) is a number is
// parsed as an IPv4 address, and must then be a valid one.
bool ends_in_number(std::string_view domain) {
  // Only one dot is dropped, so a name ending in two dots has an empty last label and is not taken
  // for a number.
  if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  const std::string_view last = domain.substr(domain.rfind('.') + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char ch : last) all_digits = all_digits && is_digit(ch);
  std::uint64_t ignored;
  return all_digits || parse_ipv4_number(last, ignored);
}

HostResult parse_ipv4(std::string_view domain) {
  const std::string_view kInvalid = "invalid IPv4 address";
  if (domain.size() > 1 && domain.back() == '.') domain.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  for (;;) {
    const std::size_t dot = domain.find('.');
    // Checked before the number is stored, so a fifth part is refused and never written past the
    // array.
    if (count == numbers.size()) return fail(std::string(kInvalid));
    if (!parse_ipv4_number(domain.substr(0, dot), numbers[count++]))
      return fail(std::string(kInvalid));
    if (dot == std::string_view::npos) break;
    domain.remove_prefix(dot + 1);
  }
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return fail(std::string(kInvalid));
  // With `count` numbers, 5 - count bytes remain for the last one: a lone number must be below
  // 2^32, the last of four below 256.
  if (numbers[count - 1] >= std::uint64_t{1} << (8 * (5 - count)))
    return fail(std::string(kInvalid));
  std::uint64_t v = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) v += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (v >> 24) & 0xFF, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

// ---- domains ----

const UIDNA* uts46() {
  // Opened on the first call and kept for the life of the process; the static's initialiser runs
  // once even if several threads arrive together. A failed open is remembered as null, and
  // idna_to_ascii then refuses each name it is given.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    // Nontransitional processing keeps letters such as "ß" distinct instead of mapping them to
    // "ss", so the two spellings remain different hosts.
    UIDNA* p =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return U_SUCCESS(status) ? p : nullptr;
  }();
  return idna;
}

// Errors that ICU always reports but URLs allow: hyphen placement and DNS
// length limits.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

HostResult idna_to_ascii(const std::string& domain) {
  const std::string_view kInvalid = "invalid international domain name";
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > INT32_MAX / 4) return fail(std::string(kInvalid));
  // A first guess at the size; if ICU needs more, it reports the full length and the second
  // attempt uses exactly that.
  std::string out(domain.size() * 4 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t len =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.resize(static_cast<std::size_t>(len));
      continue;
    }
    // ICU reports problems with the name in info.errors, separately from the status, so both have
    // to be checked.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0)
      return fail(std::string(kInvalid));
    out.resize(static_cast<std::size_t>(len));
    return out;
  }
  return fail(std::string(kInvalid));
}

// A label starting with "xn--" goes through IDNA even in a pure ASCII name, because its punycode
// must be validated. The ASCII check covers every byte, so one non-ASCII character anywhere sends
// the whole name to ICU.
HostResult domain_to_ascii(const std::string& domain) {
  // Plain ASCII names without punycode labels need only lower-casing.
  bool needs_idna = false;
  for (std::size_t i = 0; i < domain.size() && !needs_idna; ++i) {
    const bool label_start = i == 0 || domain[i - 1] == '.';
    needs_idna = static_cast<unsigned char>(domain[i]) >= 0x80 ||
                 (label_start && iequals(std::string_view(domain).substr(i, 4), "xn--"));
  }
  std::string out;
  if (needs_idna) {
    out = QTRY(idna_to_ascii(domain));
  } else {
    out = domain;
    for (char& ch : out) ch = to_lower(ch);
  }
  // Comes after the conversion because mapping may drop characters and leave nothing of a
  // non-empty name.
  if (out.empty()) return fail(std::string("empty host"));
  for (unsigned char ch : out)
    if (is_forbidden_domain_code_point(ch))
      return fail(std::string("forbidden code point in host"));
  return out;
}

// The input must not be empty, since front() is read at once; the callers deal with an empty host
// first.
HostResult parse_host(std::string_view input) {
  if (input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return fail(std::string("unclosed IPv6 address"));
    const Ipv6 a = QTRY(parse_ipv6(input.substr(1, input.size() - 2)));
    return serialize_ipv6(a);
  }
  std::string domain = QTRY(domain_to_ascii(percent_decode(input)));
  // Runs on the converted name, so digits that were percent-encoded or that IDNA maps to ASCII are
  // recognised as an IPv4 address too.
  if (ends_in_number(domain)) return parse_ipv4(domain);
  return domain;
}

// ---- hosts of other schemes ----
//
// A URL of another scheme is not taken apart, but its host is found as a browser finds
// it, so that the redirect rule can compare it with the base host.

// Schemes a browser gives a domain host to, like http and https.
bool has_domain_host(std::string_view scheme) {
  return scheme == "ftp" || scheme == "ws" || scheme == "wss";
}

bool is_slash(char c) {
  return c == '/' || c == '\\';
}

// A half-open range of offsets into the text after "scheme:", so begin equal to end is an
// authority that is present but empty.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Where the authority lies in `rest`, the text after "scheme:"; none without one.
std::optional<Span> find_authority(std::string_view scheme, std::string_view rest) {
  std::size_t begin = 0;
  // A backslash ends the authority as a slash does, except for schemes that are neither "file" nor
  // given a domain host; the last branch narrows the set for those.
  std::string_view ends = "/\\?#";
  if (has_domain_host(scheme)) {
    // Any run of slashes, even none, comes before the authority.
    while (begin < rest.size() && is_slash(rest[begin])) ++begin;
  } else if (scheme == "file") {
    if (rest.size() < 2 || !is_slash(rest[0]) || !is_slash(rest[1])) return std::nullopt;
    begin = 2;
  } else {
    if (!rest.starts_with("//")) return std::nullopt;
    begin = 2;
    ends = "/?#";
  }
  return Span{begin, std::min(rest.find_first_of(ends, begin), rest.size())};
}


// The host of a scheme without domains: the text as given, controls and non-ASCII
// bytes percent-encoded, or an IPv6 address.
HostResult parse_opaque_host(std::string_view input) {
  if (input.empty()) return std::string();
  if (input.front() == '[') return parse_host(input);
  std::string out;
  for (unsigned char c : input) {
    if (is_forbidden_host_code_point(c)) return fail(std::string("forbidden code point in host"));
    // '%' and letter case are left as given: nothing is decoded or lower-cased, unlike in
    // parse_host.
    append_encoded(out, c, in_c0_control_set);
  }
  return out;
}

HostResult parse_file_host(std::string_view input) {
  // "file://C:/x" names a drive, not a host.
  if (input.empty() ||
      (input.size() == 2 && is_alpha(input[0]) && (input[1] == ':' || input[1] == '|')))
    return std::string();
  std::string host = QTRY(parse_host(input));
  return host == "localhost" ? std::string() : host;
}

// The host of a URL of another scheme, empty when it has none; the authority is checked
// as far as a browser would refuse it.
HostResult other_scheme_host(std::string_view scheme, std::string_view rest) {
  // No authority, as in "mailto:a@b", means no host, which is a success and not an error.
  const std::optional<Span> span = find_authority(scheme, rest);
  if (!span) return std::string();
  std::string_view authority = rest.substr(span->begin, span->end - span->begin);
  if (scheme == "file") return parse_file_host(authority);

  // Credentials may themselves contain "@", so the last one marks where the host starts.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return fail(std::string("empty host"));
  }
  // Finds the colon before the port, skipping those within an IPv6 address: in "[::1]:80" it stops
  // at offset 5. Without a port, `colon` ends at the authority's length.
  bool inside_brackets = false;
  std::size_t colon = 0;
  for (; colon < authority.size(); ++colon) {
    if (authority[colon] == '[') inside_brackets = true;
    if (authority[colon] == ']') inside_brackets = false;
    if (authority[colon] == ':' && !inside_brackets) break;
  }
  const std::string_view host = authority.substr(0, colon);
  // An empty host followed by a port is refused for every scheme handled here; without one it is
  // refused only where a domain is required.
  if (host.empty() && (colon < authority.size() || has_domain_host(scheme)))
    return fail(std::string("empty host"));
  if (colon < authority.size()) {
    unsigned port = 0;
    for (char d : authority.substr(colon + 1)) {
      if (!is_digit(d)) return fail(std::string("invalid port"));
      port = port * 10 + static_cast<unsigned>(d - '0');
      if (port > 65535) return fail(std::string("port out of range"));
    }
  }
  return has_domain_host(scheme) ? parse_host(host) : parse_opaque_host(host);
}

// ---- paths ----

bool is_single_dot(std::string_view s) {
  return s == "." || iequals(s, "%2e");
}
// '%' is not encoded in paths, so an escaped dot reaches this test as "%2e" or "%2E" and counts as
// a plain dot.
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// The path is kept serialised: each segment preceded by "/".
void shorten_path(std::string& path) {
  // Removes the last segment with its slash: "/a/b" becomes "/a", and "/a/" also becomes "/a". An
  // empty path stays empty, so ".." cannot climb above the root.
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos) path.erase(slash);
}

// Meant for http and https only; anything other than "http" gets 443.
std::uint16_t default_port(std::string_view scheme) {
  return scheme == "http" ? 80 : 443;
}

// States of parse_url, named after those of the WHATWG URL standard. Each one handles a single
// byte or the end of input, and may ask for that byte to be reread in the next state.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Relative,
  RelativeSlash,
  Authority,
  Host,
  Port,
  PathStart,
  Path,
  Query,
  Fragment,
};

}  // namespace

// Decides how the other fields are to be read: when false, the path holds everything after
// "scheme:", including any credentials, port, query and fragment.
bool Url::is_special() const {
  return scheme == "http" || scheme == "https";
}

std::string Url::href() const {
  if (!is_special()) return scheme + ":" + path;
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += '@';
  }
  out += host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::href_without_credentials() const {
  if (is_special()) {
    Url bare = *this;
    bare.username.clear();
    bare.password.clear();
    return bare.href();
  }
  // Not taken apart, but an authority may still carry credentials.
  const std::string_view rest = path;
  if (const std::optional<Span> span = find_authority(scheme, rest)) {
    const std::size_t at = rest.substr(span->begin, span->end - span->begin).rfind('@');
    if (at != std::string_view::npos)
      return scheme + ":" + std::string(rest.substr(0, span->begin)) +
             std::string(rest.substr(span->begin + at + 1));
  }
  return href();
}

bool Url::host_is_loopback() const {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

// `base` may be null, in which case a relative reference fails; a base that is not http or https
// cannot be resolved against either. Surrounding spaces and controls are trimmed, then tabs and
// line breaks are dropped wherever they occur, even inside the scheme or host.
quillet::Result<Url, std::string> parse_url(std::string_view input, const Url* base) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
    input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string s;
  s.reserve(input.size());
  for (char ch : input)
    if (ch != '\t' && ch != '\n' && ch != '\r') s += ch;

  Url url;
  std::string buffer;
  bool at_sign_seen = false;
  bool password_token_seen = false;
  bool inside_brackets = false;
  State state = State::SchemeStart;
  const auto n = static_cast<std::ptrdiff_t>(s.size());

  // Steps that reread the current byte in another state move `p` back one.
  for (std::ptrdiff_t p = 0;; ++p) {
    // One pass is made with c == kEof so that the current state can finish its component. The
    // loop's exit test comes after the switch; a state that steps back at the end gets another
    // pass in the new state.
    const int c = p < n ? static_cast<unsigned char>(s[p]) : kEof;
    const bool next_is_slash = p + 1 < n && s[p + 1] == '/';
    const bool ends_authority = c == kEof || c == '/' || c == '\\' || c == '?' || c == '#';
    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer += to_lower(static_cast<char>(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += to_lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          // A moved-from string has an unspecified value, so it is cleared before it is used
          // again.
          buffer.clear();
          if (!url.is_special()) {
            // The text is kept unencoded, apart from the characters removed above, and its host is
            // worked out now so that a bad authority fails the whole parse.
            url.path = s.substr(static_cast<std::size_t>(p) + 1);
            url.host = QTRY(other_scheme_host(url.scheme, url.path));
            return url;
          }
          // With a base of the same scheme, "https:x" is relative to that base; otherwise "x" is
          // taken as the host.
          state = base != nullptr && base->scheme == url.scheme ? State::SpecialRelativeOrAuthority
                                                                : State::SpecialAuthoritySlashes;
        } else {
          // No scheme after all: start over as a relative reference.
          buffer.clear();
          state = State::NoScheme;
          // The loop's increment makes this 0, so the whole input is reread, as for "a/b" or
          // "page.html".
          p = -1;
        }
        break;

      case State::NoScheme:
        if (base == nullptr) return fail(std::string("relative URL without a base"));
        if (!base->is_special())
          return fail(std::string("relative URL against a base of another scheme"));
        state = State::Relative;
        --p;
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && next_is_slash) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && next_is_slash)
          ++p;
        else
          --p;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Relative:
        url.scheme = base->scheme;
        if (c == '/' || c == '\\') {
          state = State::RelativeSlash;
          break;
        }
        // An empty reference keeps all of this and yields the base without its fragment. "?"
        // replaces the query, "#" keeps it, and anything else drops it along with the last path
        // segment: "c" against "/a/b" gives "/a/c".
        url.username = base->username;
        url.password = base->password;
        url.host = base->host;
        url.port = base->port;
        url.path = base->path;
        url.query = base->query;
        if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          url.query.reset();
          shorten_path(url.path);
          state = State::Path;
          --p;
        }
        break;

      case State::RelativeSlash:
        if (c == '/' || c == '\\') {
          // Two slashes start a new authority, so "//h/x" takes only the scheme from the base;
          // credentials and port must not carry over to another host.
          state = State::SpecialAuthorityIgnoreSlashes;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::Path;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // An earlier "@" turned out to belong to the credentials, so it is put back in encoded
          // form: "a@b@h" gives the user name "a%40b" and the host "h".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (unsigned char b : buffer) {
            // Only the first colon separates user name from password; later ones are encoded as
            // "%3A". The flag outlives this loop because a further "@" may add more text to the
            // password.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, b, in_userinfo_set);
          }
          buffer.clear();
        } else if (ends_authority) {
          if (at_sign_seen && buffer.empty()) return fail(std::string("empty host"));
          // Reread what followed the last "@" as the host.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Host:
        if ((c == ':' && !inside_brackets) || ends_authority) {
          if (buffer.empty()) return fail(std::string("empty host"));
          url.host = QTRY(parse_host(buffer));
          buffer.clear();
          if (c == ':') {
            state = State::Port;
          } else {
            state = State::PathStart;
            --p;
          }
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::Port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (ends_authority) {
          if (!buffer.empty()) {
            unsigned port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<unsigned>(d - '0');
              // Checked after each digit, so a long run of digits cannot overflow the accumulator.
              if (port > 65535) return fail(std::string("port out of range"));
            }
            if (port == default_port(url.scheme))
              url.port.reset();
            else
              url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return fail(std::string("invalid port"));
        }
        break;

      case State::PathStart:
        state = State::Path;
        if (c != '/' && c != '\\') --p;
        break;

      case State::Path:
        if (ends_authority) {
          const bool slash = c == '/' || c == '\\';
          if (is_double_dot(buffer)) {
            // ".." removes a segment and adds a slash only when nothing follows: "/a/b/../c" gives
            // "/a/c", and "/a/b/.." gives "/a/". A single dot follows the same slash rule without
            // removing anything.
            shorten_path(url.path);
            if (!slash) url.path += '/';
          } else if (is_single_dot(buffer)) {
            if (!slash) url.path += '/';
          } else {
            // Empty segments are kept, so "/a//b" stays as it is.
            url.path += '/';
            url.path += buffer;
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          append_encoded(buffer, static_cast<unsigned char>(c), in_path_set);
        }
        break;

      case State::Query:
        if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          // The query is present in this state because each transition into it sets it to ""
          // first; the same holds for the fragment below.
          append_encoded(*url.query, static_cast<unsigned char>(c), in_special_query_set);
        }
        break;

      case State::Fragment:
        if (c != kEof)
          append_encoded(*url.fragment, static_cast<unsigned char>(c), in_fragment_set);
        break;
    }
    if (p >= n) break;
  }
  return url;
}

}  // namespace morvane
