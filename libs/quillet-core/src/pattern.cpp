/*
 * Matches relative paths against glob masks, ignoring letter case. A mask is trimmed, parsed into
 * tokens and emitted as a flat program of small instructions; matching folds the path once and
 * runs it through the programs until one accepts. Masks without "/" are tested against the last
 * path component, the others against the whole path. Mask literals and the path go through the
 * same fold, while character classes are closed over case instead, so a change to one side needs a
 * matching change to the other.
 */
#include "quillet-core/pattern.h"

#include <unicode/uniset.h>

#include <fmt/format.h>

#include <cstdint>
#include <utility>

#include "quillet-core/text.h"

namespace quillet {

namespace {

// Text and mask literals are compared in lower case. The final sigma depends
// on context, so it is folded into the ordinary one on both sides.
std::u32string fold(std::string_view utf8) {
  std::u32string out = utf8_to_u32(lower_full(utf8));
  for (char32_t& c : out)
    if (c == U'\u03C2') c = U'\u03C3';
  return out;
}

bool is_sep(char32_t c) {
  return c == U'/' || c == U'\\';
}

}  // namespace

namespace detail {

// A mask compiled into a small automaton, run over the folded text by
// following all states at once: linear in the text, no backtracking.
class Glob {
 public:
  static Result<Glob, std::string> compile(std::u32string_view mask);
  // Expects text already folded, and accepts only when the whole of it fits the mask.
  bool matches(std::u32string_view text) const;

 private:
  struct Token {
    enum Kind { Literal, Sep, One, Star, Class, Folders, Rest, Alternatives } kind;
    explicit Token(Kind k) : kind(k) {}
    std::u32string literal;                   // Literal
    std::size_t cls = 0;                      // Class
    std::vector<std::vector<Token>> options;  // Alternatives
  };
  // One instruction. The kinds that read a character go on to the next index when it fits; Split
  // and Jump move without reading.
  struct Op {
    // NotSep: one character other than "/"; Any: one character, "/" included.
    enum Kind : uint8_t { Char, NotSep, Any, InClass, Split, Jump, Dead, Match } kind;
    char32_t ch = 0;
    std::uint32_t a = 0, b = 0;  // Split targets, Jump target, class index
  };
  struct CharClass {
    std::vector<std::pair<char32_t, char32_t>> ranges;  // closed over case
    bool negated = false;
    bool contains(char32_t c) const;
  };

  Result<std::vector<Token>, std::string> parse(std::u32string_view m);
  Result<void, std::string> parse_class(std::u32string_view m, std::size_t& i, Token& out);
  void emit(const std::vector<Token>& tokens);
  void emit_loop(Op::Kind step);
  std::uint32_t push(Op op) {
    program_.push_back(op);
    return static_cast<std::uint32_t>(program_.size() - 1);
  }
  std::uint32_t here() const { return static_cast<std::uint32_t>(program_.size()); }

  std::vector<Op> program_;
  std::vector<CharClass> classes_;
};

bool Glob::CharClass::contains(char32_t c) const {
  // Tested before negation, so "[!a]" does not accept "/" and a class cannot cross into another
  // folder.
  if (c == U'/') return false;
  bool in = false;
  for (auto [lo, hi] : ranges)
    if (c >= lo && c <= hi) {
      in = true;
      break;
    }
  // For "[!a-c]", "b" gives in = true and is refused, while "d" gives false and is accepted.
  return in != negated;
}

// Called with i at the "[". Success moves i past the "]" and stores the index of the new class in
// out; failure leaves i alone.
Result<void, std::string> Glob::parse_class(std::u32string_view m, std::size_t& i, Token& out) {
  CharClass cls;
  std::size_t j = i + 1;
  if (j < m.size() && (m[j] == U'!' || m[j] == U'^')) {
    cls.negated = true;
    ++j;
  }
  icu::UnicodeSet set;
  for (bool first = true;; first = false) {
    if (j >= m.size()) return fail(std::string("unclosed character class; missing ']'"));
    char32_t c = m[j];
    // A "]" right after "[" or the negation sign is an ordinary member: "[]a]" holds "]" and "a".
    if (c == U']' && !first) {
      ++j;
      break;
    }
    // "[a-c]" is taken as one range of three characters; in "[a-]" the "-" stands before the
    // closing bracket and is a plain member.
    if (j + 2 < m.size() && m[j + 1] == U'-' && m[j + 2] != U']') {
      char32_t hi = m[j + 2];
      if (c > hi)
        return fail(fmt::format("invalid range; '{}' > '{}'", u32_to_utf8(std::u32string(1, c)),
                                u32_to_utf8(std::u32string(1, hi))));
      set.add(static_cast<UChar32>(c), static_cast<UChar32>(hi));
      j += 3;
    } else {
      set.add(static_cast<UChar32>(c));
      ++j;
    }
  }
  // The text is folded but the class is not, so "[A-C]" must gain a, b and c here to match it.
  set.closeOver(USET_CASE_INSENSITIVE);
  for (int32_t k = 0; k < set.getRangeCount(); ++k)
    cls.ranges.emplace_back(static_cast<char32_t>(set.getRangeStart(k)),
                            static_cast<char32_t>(set.getRangeEnd(k)));
  out.kind = Token::Class;
  out.cls = classes_.size();
  classes_.push_back(std::move(cls));
  i = j;
  return {};
}

// Reads left to right and appends to cur, which is the top list or, inside braces, the current
// option. Groups do not nest, so one list of options is enough.
Result<std::vector<Glob::Token>, std::string> Glob::parse(std::u32string_view m) {
  std::vector<Token> top;
  std::vector<Token>* cur = &top;
  std::vector<std::vector<Token>> options;
  bool in_braces = false;
  auto literal = [&](char32_t c) {
    // Adjacent plain characters share one token, so they are later folded together as a string.
    if (cur->empty() || cur->back().kind != Token::Literal) cur->push_back(Token{Token::Literal});
    cur->back().literal.push_back(c);
  };
  for (std::size_t i = 0; i < m.size();) {
    char32_t c = m[i];
    switch (c) {
      case U'*': {
        std::size_t j = i;
        while (j < m.size() && m[j] == U'*') ++j;
        bool whole = j - i >= 2 && (i == 0 || is_sep(m[i - 1])) && (j == m.size() || is_sep(m[j]));
        if (!whole) {
          cur->push_back(Token{Token::Star});
          i = j;
        } else if (j == m.size()) {
          cur->push_back(Token{Token::Rest});
          i = j;
        } else {
          // The folders take the separator after them along.
          cur->push_back(Token{Token::Folders});
          i = j + 1;
        }
        continue;
      }
      case U'?':
        cur->push_back(Token{Token::One});
        break;
      case U'[': {
        Token t{Token::Class};
        QTRY_VOID(parse_class(m, i, t));
        cur->push_back(std::move(t));
        continue;
      }
      case U'{':
        if (in_braces) return fail(std::string("nested alternate groups are not allowed"));
        in_braces = true;
        options.assign(1, {});
        cur = &options.back();
        break;
      case U',':
        if (!in_braces) {
          literal(c);
          break;
        }
        options.emplace_back();
        // emplace_back may have moved the options, so cur is taken afresh.
        cur = &options.back();
        break;
      case U'}': {
        if (!in_braces) {
          literal(c);
          break;
        }
        Token alt{Token::Alternatives};
        // Empty options are dropped: "{a,}" equals "{a}", and "{}" or "{,}" is left with none.
        for (auto& o : options)
          if (!o.empty()) alt.options.push_back(std::move(o));
        top.push_back(std::move(alt));
        cur = &top;
        in_braces = false;
        break;
      }
      case U'/':
      case U'\\':
        cur->push_back(Token{Token::Sep});
        break;
      default:
        literal(c);
        break;
    }
    ++i;
  }
  if (in_braces) return fail(std::string("unclosed alternate group; missing '}'"));
  return top;
}

// Lays out zero or more steps as three instructions. Starting at index 5, Split goes to 6 or 8,
// the step sits at 6, and Jump at 7 returns to 5.
void Glob::emit_loop(Op::Kind step) {
  std::uint32_t split = push({Op::Split});
  push({step});
  push({Op::Jump, 0, split});
  program_[split].a = split + 1;
  program_[split].b = here();
}

void Glob::emit(const std::vector<Token>& tokens) {
  for (const Token& t : tokens) {
    switch (t.kind) {
      case Token::Literal:
        // Folding can yield more characters than the literal had, so the instructions follow the
        // folded text.
        for (char32_t c : fold(u32_to_utf8(t.literal))) push({Op::Char, c});
        break;
      case Token::Sep:
        push({Op::Char, U'/'});
        break;
      case Token::One:
        push({Op::NotSep});
        break;
      case Token::Star:
        emit_loop(Op::NotSep);
        break;
      case Token::Rest:
        emit_loop(Op::Any);
        break;
      case Token::Folders: {
        // Nothing, or any text that ends in "/".
        std::uint32_t split = push({Op::Split});
        emit_loop(Op::Any);
        push({Op::Char, U'/'});
        program_[split].a = split + 1;
        program_[split].b = here();
        break;
      }
      case Token::Class:
        push({Op::InClass, 0, static_cast<std::uint32_t>(t.cls)});
        break;
      case Token::Alternatives: {
        if (t.options.empty()) {
          // A group without options matches nothing, so a state that reaches it is dropped.
          push({Op::Dead});
          break;
        }
        // "{a,b}" at index 0 becomes Split to 1 or 3, Char a at 1, Jump to 4 at 2, Char b at 3.
        // The jumps are collected because the end is not known until the last option is out.
        std::vector<std::uint32_t> exits;
        for (std::size_t k = 0; k < t.options.size(); ++k) {
          bool last = k + 1 == t.options.size();
          std::uint32_t split = last ? 0 : push({Op::Split});
          emit(t.options[k]);
          if (last) break;
          exits.push_back(push({Op::Jump}));
          program_[split].a = split + 1;
          program_[split].b = here();
        }
        for (std::uint32_t e : exits) program_[e].a = here();
        break;
      }
    }
  }
}

Result<Glob, std::string> Glob::compile(std::u32string_view mask) {
  Glob g;
  auto tokens = QTRY(g.parse(mask));
  g.emit(tokens);
  g.push({Op::Match});
  return g;
}

bool Glob::matches(std::u32string_view text) const {
  const std::size_t n = program_.size();
  std::vector<std::uint32_t> current, next, stack;
  // The step at which an instruction was last added. Steps run from 0 to the text length, so
  // SIZE_MAX means not yet.
  std::vector<std::size_t> mark(n, SIZE_MAX);
  // Adds a state and every state it reaches without reading, for step `step`.
  auto add = [&](std::vector<std::uint32_t>& list, std::uint32_t pc, std::size_t step) {
    stack.push_back(pc);
    while (!stack.empty()) {
      std::uint32_t p = stack.back();
      stack.pop_back();
      // An instruction joins a step's list once, which also keeps the walk through Split and Jump
      // finite.
      if (mark[p] == step) continue;
      mark[p] = step;
      const Op& op = program_[p];
      if (op.kind == Op::Split) {
        stack.push_back(op.b);
        stack.push_back(op.a);
      } else if (op.kind == Op::Jump) {
        stack.push_back(op.a);
      } else if (op.kind != Op::Dead) {
        list.push_back(p);
      }
    }
  };
  add(current, 0, 0);
  for (std::size_t i = 0; i < text.size() && !current.empty(); ++i) {
    char32_t c = text[i];
    next.clear();
    for (std::uint32_t p : current) {
      const Op& op = program_[p];
      bool step = false;
      switch (op.kind) {
        case Op::Char:
          step = c == op.ch;
          break;
        case Op::NotSep:
          step = c != U'/';
          break;
        case Op::Any:
          step = true;
          break;
        case Op::InClass:
          step = classes_[op.a].contains(c);
          break;
        default:
          break;
      }
      if (step) add(next, p + 1, i + 1);
    }
    std::swap(current, next);
  }
  // Match reads nothing, so it counts just when reached after the last character; one reached
  // earlier falls out of the list at the next step.
  for (std::uint32_t p : current)
    if (program_[p].kind == Op::Match) return true;
  return false;
}

}  // namespace detail

// Defaulted here, where Glob is a complete type, as copying and destroying its elements requires.
PatternSet::PatternSet() = default;
PatternSet::~PatternSet() = default;
PatternSet::PatternSet(const PatternSet&) = default;
PatternSet::PatternSet(PatternSet&&) noexcept = default;
PatternSet& PatternSet::operator=(const PatternSet&) = default;
PatternSet& PatternSet::operator=(PatternSet&&) noexcept = default;

CoreResult<PatternSet> PatternSet::create(std::span<const std::string> masks) {
  PatternSet set;
  for (const std::string& raw : masks) {
    std::string_view mask = trim_white_space(raw);
    if (mask.empty()) continue;
    auto glob = detail::Glob::compile(utf8_to_u32(mask));
    // One bad mask fails the whole set, and the message names it as trimmed.
    if (!glob) return fail(CoreError::other(fmt::format("маска {}: {}", mask, glob.error())));
    // Only "/" decides: a mask written with "\" stays a name mask.
    auto& target = mask.find('/') == std::string_view::npos ? set.name_set_ : set.path_set_;
    target.push_back(std::move(glob).value());
  }
  return set;
}

bool PatternSet::is_match(std::string_view rel_path) const {
  if (name_set_.empty() && path_set_.empty()) return false;
  std::u32string path = fold(rel_path);
  std::u32string_view whole = path;
  std::size_t slash = whole.rfind(U'/');
  std::u32string_view name = slash == std::u32string_view::npos ? whole : whole.substr(slash + 1);
  for (const auto& g : name_set_)
    if (g.matches(name)) return true;
  for (const auto& g : path_set_)
    if (g.matches(whole)) return true;
  return false;
}

}  // namespace quillet
