// The preserve-mask compiler and matcher on hostile masks and paths.
//
// Input: masks one per line, then a line "--", then paths one per line;
// without "--" every line is tried as a mask and as a path. On any input the
// matcher must give the same answer whatever the ASCII case of the path. When
// everything is printable ASCII and small, each answer is checked against a
// plain backtracking matcher of the same glob language.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "quillet-core/pattern.h"

namespace {

// ---- the reference: printable ASCII only ----

struct Tok {
  // Star stays within one path component, Folders stands for zero or more whole folders with their
  // slashes, and Rest takes everything to the end, slashes included.
  enum Kind { Lit, Sep, One, Star, Class, Folders, Rest, Alt } kind;
  explicit Tok(Kind k) : kind(k) {}
  char ch = 0;                                // Lit, lower case
  std::vector<std::pair<char, char>> ranges;  // Class
  bool negated = false;                       // Class
  std::vector<std::vector<Tok>> options;      // Alt, empty ones dropped
};

bool is_sep(char c) {
  return c == '/' || c == '\\';
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// Turns a mask into tokens in one pass, or gives nullopt for a mask that is not valid: an unclosed
// class or brace, a nested brace, or a reversed range.
std::optional<std::vector<Tok>> ref_parse(std::string_view m) {
  std::vector<Tok> top;
  std::vector<std::vector<Tok>> options;
  bool in_braces = false;
  // Tokens go to the option being read while inside braces, and to the top level otherwise.
  auto cur = [&]() -> std::vector<Tok>& { return in_braces ? options.back() : top; };
  for (std::size_t i = 0; i < m.size();) {
    char c = m[i];
    if (c == '*') {
      std::size_t j = i;
      while (j < m.size() && m[j] == '*') ++j;
      bool whole = j - i >= 2 && (i == 0 || is_sep(m[i - 1])) && (j == m.size() || is_sep(m[j]));
      if (!whole) {
        cur().emplace_back(Tok::Star);
        i = j;
      } else if (j == m.size()) {
        cur().emplace_back(Tok::Rest);
        i = j;
      } else {
        cur().emplace_back(Tok::Folders);
        // Steps over the separator as well, since Folders already accounts for it; a Sep token
        // left here would demand a second slash.
        i = j + 1;
      }
      continue;
    }
    if (c == '[') {
      Tok t{Tok::Class};
      std::size_t j = i + 1;
      if (j < m.size() && (m[j] == '!' || m[j] == '^')) {
        t.negated = true;
        ++j;
      }
      for (bool first = true;; first = false) {
        if (j >= m.size()) return std::nullopt;
        // A "]" in first place, also after the negation sign, is a member and not the end: "[]a]"
        // holds "]" and "a", and "[]" is unclosed.
        if (m[j] == ']' && !first) {
          ++j;
          break;
        }
        // A "-" just before the closing "]" is an ordinary member, so "[a-]" holds "a" and "-".
        if (j + 2 < m.size() && m[j + 1] == '-' && m[j + 2] != ']') {
          if (m[j] > m[j + 2]) return std::nullopt;
          t.ranges.emplace_back(m[j], m[j + 2]);
          j += 3;
        } else {
          t.ranges.emplace_back(m[j], m[j]);
          ++j;
        }
      }
      cur().push_back(std::move(t));
      i = j;
      continue;
    }
    if (c == '?') {
      cur().emplace_back(Tok::One);
    } else if (c == '{') {
      if (in_braces) return std::nullopt;
      in_braces = true;
      options.assign(1, {});
    } else if (c == ',' && in_braces) {
      options.emplace_back();
    } else if (c == '}' && in_braces) {
      Tok alt{Tok::Alt};
      // Empty options vanish, so "{a,,b}" has two. "{}" leaves an Alt without options, which
      // expand turns into no sequence at all, and the mask then matches nothing.
      for (auto& o : options)
        if (!o.empty()) alt.options.push_back(std::move(o));
      in_braces = false;
      top.push_back(std::move(alt));
    } else if (is_sep(c)) {
      cur().emplace_back(Tok::Sep);
    } else {
      Tok t{Tok::Lit};
      // Literals are lowered to fit the lowered text. Class ranges keep their case, and class_has
      // tries both cases instead.
      t.ch = lower(c);
      cur().push_back(std::move(t));
    }
    ++i;
  }
  if (in_braces) return std::nullopt;
  return top;
}

// Every sequence without alternatives that `toks` stands for; false past `cap`.
bool expand(const std::vector<Tok>& toks, std::vector<std::vector<Tok>>& out, std::size_t cap) {
  // Starts from one empty sequence, so a plain token extends each sequence and an Alt multiplies
  // them. Options hold no Alt themselves, as ref_parse refuses nesting, so one pass is enough.
  out.assign(1, {});
  for (const Tok& t : toks) {
    if (t.kind != Tok::Alt) {
      for (auto& seq : out) seq.push_back(t);
      continue;
    }
    std::vector<std::vector<Tok>> next;
    for (const auto& seq : out)
      for (const auto& opt : t.options) {
        next.push_back(seq);
        next.back().insert(next.back().end(), opt.begin(), opt.end());
        // With a cap of 64, six "{a,b}" in a row give exactly 64 sequences and pass; a seventh
        // goes over.
        if (next.size() > cap) return false;
      }
    out = std::move(next);
  }
  return true;
}

bool class_has(const Tok& t, char c) {
  // Comes before the negation, so that "[!a]" does not match a slash either.
  if (c == '/') return false;
  bool in = false;
  // The text is lower case, so "[A-Z]" finds "b" through its upper-case form. Negation applies
  // after both tries: "[!A]" refuses "a".
  for (auto [lo, hi] : t.ranges)
    if ((c >= lo && c <= hi) || (upper(c) >= lo && upper(c) <= hi)) in = true;
  return in != t.negated;
}

// Whether `seq` matches all of the lower-cased `text`, by dynamic programming
// over (token, position).
bool ref_match(const std::vector<Tok>& seq, std::string_view text) {
  const std::size_t n = text.size();
  // ok[k][i]: tokens k.. match text i..
  std::vector<std::vector<char>> ok(seq.size() + 1, std::vector<char>(n + 1, 0));
  // With no tokens left, only the end of the text matches.
  ok[seq.size()][n] = 1;
  // Runs from the last token back, because row k reads only row k + 1.
  for (std::size_t k = seq.size(); k-- > 0;) {
    const Tok& t = seq[k];
    for (std::size_t i = n + 1; i-- > 0;) {
      bool r = false;
      switch (t.kind) {
        case Tok::Lit:
          r = i < n && text[i] == t.ch && ok[k + 1][i + 1];
          break;
        case Tok::Sep:
          r = i < n && text[i] == '/' && ok[k + 1][i + 1];
          break;
        case Tok::One:
          r = i < n && text[i] != '/' && ok[k + 1][i + 1];
          break;
        case Tok::Class:
          r = i < n && class_has(t, text[i]) && ok[k + 1][i + 1];
          break;
        case Tok::Star:
          for (std::size_t e = i; !r && e <= n; ++e) {
            if (ok[k + 1][e]) r = true;
            // The star may end right before a slash but not pass it, hence the test after ok is
            // read for this position.
            if (e < n && text[e] == '/') break;
          }
          break;
        case Tok::Rest:
          for (std::size_t e = i; !r && e <= n; ++e) r = ok[k + 1][e];
          break;
        case Tok::Folders:
          r = ok[k + 1][i];
          for (std::size_t e = i + 1; !r && e <= n; ++e) r = text[e - 1] == '/' && ok[k + 1][e];
          break;
        case Tok::Alt:
          // Not reached with sequences from expand, which has replaced each Alt by its options.
          break;
      }
      ok[k][i] = r;
    }
  }
  return ok[0][0];
}

struct RefMask {
  std::vector<std::vector<Tok>> seqs;
  bool whole_path;
};

bool printable(std::string_view s) {
  // Bytes from 0x80 up fail whether char is signed or not: they are either negative or above 0x7F.
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// Looking for spaces is enough, as the caller has already turned away masks with tabs or other
// control characters.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::string swap_ascii_case(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = c == lower(c) ? upper(c) : lower(c);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto all = fuzz::lines(fuzz::as_text(data, size));
  // Bounds the work, since each path is tried against the masks.
  if (all.size() > 64) return 0;
  std::vector<std::string> masks;
  std::vector<std::string_view> paths;
  auto split = std::find(all.begin(), all.end(), "--");
  for (auto it = all.begin(); it != split; ++it) masks.emplace_back(*it);
  if (split == all.end())
    paths.assign(all.begin(), all.end());
  else
    paths.assign(split + 1, all.end());

  // The masks go in untrimmed, while the reference trims its own copy, so the comparison covers
  // that handling as well.
  auto set = quillet::PatternSet::create(masks);

  // The reference, when everything is small printable ASCII.
  bool checkable = masks.size() <= 8 && paths.size() <= 16;
  std::vector<RefMask> ref;
  bool ref_ok = true;
  for (const auto& m : masks) {
    if (!checkable) break;
    // Leaving the loop here makes ref incomplete, so checkable must be cleared to keep it from
    // being used.
    if (!printable(m) || m.size() > 40) {
      checkable = false;
      break;
    }
    std::string_view t = trim_blanks(m);
    if (t.empty()) continue;
    auto toks = ref_parse(t);
    if (!toks) {
      // One invalid mask settles it: the whole set is expected to be refused, whatever the later
      // masks are.
      ref_ok = false;
      break;
    }
    RefMask rm{{}, t.find('/') != std::string_view::npos};
    if (!expand(*toks, rm.seqs, 64)) {
      checkable = false;
      break;
    }
    ref.push_back(std::move(rm));
  }
  if (checkable) FUZZ_CHECK(set.ok() == ref_ok, "the masks compile in only one of the two");
  if (!set) {
    FUZZ_CHECK(set.error().kind() == quillet::CoreErrorKind::Other, set.error().debug());
    return 0;
  }

  for (std::string_view path : paths) {
    const bool got = set->is_match(path);
    // Holds for every path, including those with bytes the reference cannot judge; only ASCII
    // letters are swapped.
    FUZZ_CHECK(set->is_match(swap_ascii_case(path)) == got,
               "the answer depends on the case of " + std::string(path));
    // Drops the comparison for this path alone; the later ones are still checked.
    if (!checkable || !printable(path) || path.size() > 80) continue;
    std::string text;
    for (char c : path) text.push_back(lower(c));
    std::string_view name = text;
    if (auto slash = name.rfind('/'); slash != std::string_view::npos)
      name.remove_prefix(slash + 1);
    // The set matches when any sequence of any mask does, so with no usable mask the expected
    // answer is false.
    bool want = false;
    for (const auto& rm : ref)
      for (const auto& seq : rm.seqs)
        if (ref_match(seq, rm.whole_path ? std::string_view(text) : name)) want = true;
    FUZZ_CHECK(got == want, "the matcher and the reference disagree on " + std::string(path));
  }
  return 0;
}
