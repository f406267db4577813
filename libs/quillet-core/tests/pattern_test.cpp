/*
 * Pins down the mask language of PatternSet by compiling masks with create and asking is_match
 * about paths. A mask with no "/" is held against the file name alone, one with "/" against the
 * whole path, and letter case is ignored in both. The tests go from single masks through blank
 * ones and lists to masks that create refuses. Where masks must compile, a shared helper builds
 * the set; the refusal test calls create itself to read the error.
 */
#include "quillet-core/pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using quillet::CoreErrorKind;
using quillet::PatternSet;

namespace {

// A failed create is reported but does not end the test. The caller then gets an empty set, which
// matches no path, so value() is never taken from a failed result.
PatternSet compile(std::vector<std::string> masks) {
  auto set = PatternSet::create(masks);
  EXPECT_TRUE(set) << (set ? "" : set.error().display());
  return set ? std::move(set).value() : PatternSet{};
}

TEST(PatternSet, WhatOneMaskMatches) {
  struct Case {
    const char* mask;
    const char* path;
    bool match;
  };
  const Case cases[] = {
      // A folder and everything below it, at any depth, in any letter case.
      {"VARGA_FIELD/Saved/**", "VARGA_FIELD/Saved/Logs/game.log", true},
      {"VARGA_FIELD/Saved/**", "varga_field/saved/SaveGame.sav", true},
      {"VARGA_FIELD/Saved/**", "VARGA_FIELD/Saved/a/b/c/d.bin", true},
      {"VARGA_FIELD/Saved/**", "VARGA_FIELD/Saved", false},
      {"VARGA_FIELD/Saved/**", "VARGA_FIELD/SavedGames/x.sav", false},
      {"VARGA_FIELD/Saved/**", "x/VARGA_FIELD/Saved/a", false},
      {"VARGA_FIELD/Saved/*", "VARGA_FIELD/Saved/SaveGame.sav", true},
      {"VARGA_FIELD/Saved/*", "VARGA_FIELD/Saved/Logs/game.log", false},
      // Name masks apply to the file name in any folder.
      {"*.ini", "Game.INI", true},
      {"*.ini", "VARGA_FIELD/Config/Windows/Game.ini", true},
      {"*.ini", "Game.ini/readme.txt", false},
      {"*", ".hidden", true},
      {"**", "a/b/c", true},
      // "**" as leading, middle and lone component.
      {"**/*.sav", "slot.sav", true},
      {"**/*.sav", "a/b/slot.sav", true},
      {"Saved/**/x.sav", "Saved/x.sav", true},
      {"Saved/**/x.sav", "Saved/a/b/x.sav", true},
      {"Saved/**/x.sav", "Saved/ax.sav", false},
      {"Saved/**/x.sav", "Saved/a/bx.sav", false},
      // "**" inside a component is a "*".
      {"a/x**/b", "a/xyz/b", true},
      {"a/x**/b", "a/x/y/b", false},
      {"a/**b", "a/xb", true},
      {"a/**b", "a/x/b", false},
      // "*", "?" and classes never cross "/".
      {"a/*", "a/b/c", false},
      {"a?b/c", "a/b/c", false},
      {"a?b/c", "axb/c", true},
      {"a??", "aéя", true},
      {"a[/]b/c", "a/b/c", false},
      {"a[!x]b/c", "a/b/c", false},
      {"a[!x]b/c", "ayb/c", true},
      // Classes: ranges, negation, "]" first, case.
      {"[a-c]1", "B1", true},
      {"[a-c]1", "d1", false},
      {"[!a-c]1", "d1", true},
      {"[!a-c]1", "B1", false},
      {"[^a-c]1", "B1", false},
      {"[]x]", "]", true},
      {"[]x]", "X", true},
      {"[a-]", "-", true},
      {"[а-я].sav", "Ж.sav", true},
      // Alternatives; empty ones are dropped.
      {"*.{sav,ini}", "a.INI", true},
      {"*.{sav,ini}", "a.log", false},
      {"Saved/{Logs,Config}/*", "Saved/config/x", true},
      {"a{,b}", "a", false},
      {"a{,b}", "ab", true},
      {"a{}", "a", false},
      {"a{,}", "a", false},
      {"a,b}", "a,b}", true},
      // Case by the full lower-case mapping, Cyrillic and Greek included.
      {"Сохранения/*", "сохранения/слот.sav", true},
      {"ΟΔΟΣ.txt", "οδος.TXT", true},
      {"*Σ", "ΛΟΓΟΣ", true},
      {"ß.txt", "SS.txt", false},
      // "\" stands for "/" and escapes nothing.
      {"a/b\\*", "a/b/c", true},
      {"a/b\\*", "a/b*", false},
      {"Saved\\**", "Saved/x", false},
      // Other characters, white space and line separators included, are literal.
      {"a\u2028b", "a\u2028b", true},
      {"a\u2028b", "a b", false},
      {"x\u0085y", "x\u0085y", true},
      {"x\u0085y", "x y", false},
      {"a b", "a b", true},
      {"a.b", "axb", false},
      {"$(x)+^", "$(X)+^", true},
  };
  // Each row gets a set of its own, so no other mask can cause the match.
  for (const auto& c : cases) {
    EXPECT_EQ(compile({c.mask}).is_match(c.path), c.match) << c.mask << " vs " << c.path;
  }
}

TEST(PatternSet, MasksAreTrimmedAndBlankOnesSkipped) {
  // Blank masks must be dropped, not compiled to an empty pattern, which would match the empty
  // path tried below.
  PatternSet none = compile({"", "   ", "\t\u3000\u2028\u0085", "\u00a0"});
  for (const char* path : {"a", "", " ", "a/b"}) EXPECT_FALSE(none.is_match(path)) << path;
  EXPECT_FALSE(compile({}).is_match("a"));
  EXPECT_FALSE(PatternSet{}.is_match("a"));

  // Still a path mask after trimming: the whole path must match.
  PatternSet saved = compile({" \tVARGA_FIELD/Saved/** \u3000"});
  EXPECT_TRUE(saved.is_match("VARGA_FIELD/Saved/Logs/game.log"));
  EXPECT_FALSE(saved.is_match("Other/VARGA_FIELD/Saved/x"));
}

TEST(PatternSet, AnyMaskOfTheListMatches) {
  PatternSet set = compile({"*.ini", "VARGA_FIELD/Saved/**", "Logs/*.log"});
  EXPECT_TRUE(set.is_match("Config/Engine.ini"));
  EXPECT_TRUE(set.is_match("VARGA_FIELD/Saved/x"));
  EXPECT_TRUE(set.is_match("Logs/a.log"));
  EXPECT_FALSE(set.is_match("Logs/a/b.log"));
  EXPECT_FALSE(set.is_match("VARGA_FIELD/Content/base.pak"));
}

TEST(PatternSet, ABackslashMaskWithoutSlashIsANameMaskAndMatchesNothing) {
  // The kind of mask is chosen before "\" is read as "/". This one has no "/", so it is compared
  // with file names, yet it then demands separators that no file name contains.
  PatternSet set = compile({"VARGA_FIELD\\Saved\\*"});
  for (const char* path : {"VARGA_FIELD/Saved/x", "VARGA_FIELD\\Saved\\x", "x"})
    EXPECT_FALSE(set.is_match(path)) << path;
}

TEST(PatternSet, BadMaskFailsWithTheTrimmedMask) {
  struct Case {
    std::vector<std::string> masks;
    const char* prefix;
  };
  // A "]" right after "[" is a literal member, so "[]" never closes its class. Ranges must not run
  // backwards, and braces must close and cannot nest.
  const Case cases[] = {
      {{"  Saved/[abc  "}, "маска Saved/[abc: "},
      {{"*.ini", "[!"}, "маска [!: "},
      {{"[]"}, "маска []: "},
      {{"[z-a]"}, "маска [z-a]: "},
      {{"{a,b"}, "маска {a,b: "},
      {{"{a,{b,c}}"}, "маска {a,{b,c}}: "},
      // The first bad mask stops compilation.
      {{"ok/**", "\t{x", "[y"}, "маска {x: "},
  };
  for (const auto& c : cases) {
    auto set = PatternSet::create(c.masks);
    ASSERT_FALSE(set) << c.prefix;
    EXPECT_EQ(set.error().kind(), CoreErrorKind::Other);
    const std::string text = set.error().display();
    // Finding the prefix at position 0 means the text starts with it. The size check then demands
    // some reason after the colon, whose wording is left open.
    EXPECT_EQ(text.rfind(c.prefix, 0), 0u) << text;
    EXPECT_GT(text.size(), std::string(c.prefix).size()) << text;
  }
}

}  // namespace
