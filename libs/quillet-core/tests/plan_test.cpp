/*
 * Checks how make_plan compares a manifest with the recorded files and splits the work into keep,
 * assemble and to_delete. The first two hold indexes into the manifest's files, so a plan is read
 * together with the manifest it came from, as bytes(m) does; to_delete holds recorded paths. The
 * cases cover near matches, preserve masks and an empty side.
 */
#include "quillet-core/plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using quillet::FileEntry;
using quillet::FileState;
using quillet::make_plan;
using quillet::Manifest;
using quillet::PatternSet;
using quillet::Plan;

namespace {

// Only equality of the hashes matters here, so one repeated letter at the length of a SHA-256 in
// hex is enough.
const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

FileEntry file(std::string path, std::uint64_t size, const std::string& sha) {
  FileEntry f;
  f.path = std::move(path);
  f.size = size;
  f.sha256 = sha;
  return f;
}

PatternSet masks(std::vector<std::string> list) {
  auto set = PatternSet::create(list);
  EXPECT_TRUE(set);
  return set ? std::move(set).value() : PatternSet{};
}

TEST(Plan, KeepsOnlyFilesRecordedWithTheSameHashAndSize) {
  Manifest m;
  m.files = {file("VARGA_FIELD/Binaries/game.exe", 100, kHashA),  // recorded as is
             file("VARGA_FIELD/data.pak", 5, kHashA),             // recorded as Data.PAK
             file("a/same-hash.bin", 10, kHashA),                 // other size
             file("a/same-size.bin", 10, kHashA),                 // other hash
             file("a/new.bin", 7, kHashB)};
  // The middle number does not decide what is kept: the first file stays with 12345 there, though
  // file() sets nothing to compare it with.
  const std::map<std::string, FileState> recorded = {
      {"VARGA_FIELD/Binaries/game.exe", {100, 12345, kHashA}},
      {"VARGA_FIELD/Data.PAK", {5, 0, kHashA}},
      {"a/same-hash.bin", {11, 0, kHashA}},
      {"a/same-size.bin", {10, 0, kHashB}},
  };
  Plan plan = make_plan(m, recorded, PatternSet{});
  EXPECT_EQ(plan.keep, (std::vector<std::size_t>{0}));
  EXPECT_EQ(plan.assemble, (std::vector<std::size_t>{1, 2, 3, 4}));
  // Data.PAK is still listed, in another letter case: never deleted.
  EXPECT_TRUE(plan.to_delete.empty());
  // Only files to assemble count, 32 bytes here; the 100 of the kept game.exe are left out.
  EXPECT_EQ(plan.bytes(m), 5u + 10 + 10 + 7);
}

TEST(Plan, DeletesUnlistedRecordedFilesThatNoMaskPreserves) {
  Manifest m;
  m.files = {file("VARGA_FIELD/Content/base.pak", 3, kHashA)};
  // The masks the caller compiled are the ones that count.
  m.preserve = {"[unclosed"};
  const std::map<std::string, FileState> recorded = {
      {"VARGA_FIELD/Content/base.pak", {3, 0, kHashA}},
      {"VARGA_FIELD/Content/old.pak", {1, 0, kHashA}},
      {"VARGA_FIELD/Saved/SaveGames/slot1.sav", {1, 0, kHashA}},
      {"VARGA_FIELD/Saved", {1, 0, kHashA}},
      {"Config/Game.INI", {1, 0, kHashA}},
      {"Zeta.bin", {1, 0, kHashA}},
      {"alpha.bin", {1, 0, kHashA}},
  };
  // The first mask saves slot1.sav but not the recorded file "VARGA_FIELD/Saved", which has
  // nothing below it. The second saves Game.INI in spite of its capitals.
  Plan plan = make_plan(m, recorded, masks({"VARGA_FIELD/Saved/**", "*.ini"}));
  EXPECT_EQ(plan.keep, (std::vector<std::size_t>{0}));
  EXPECT_TRUE(plan.assemble.empty());
  // Paths come in the byte order of the map, so "Zeta.bin" precedes "alpha.bin".
  EXPECT_EQ(plan.to_delete,
            (std::vector<std::string>{"VARGA_FIELD/Content/old.pak", "VARGA_FIELD/Saved",
                                      "Zeta.bin", "alpha.bin"}));
  EXPECT_EQ(plan.bytes(m), 0u);
}

TEST(Plan, EmptySides) {
  Manifest m;
  m.files = {file("b", 2, kHashA), file("a", 0, kHashB)};
  Plan fresh = make_plan(m, {}, PatternSet{});
  EXPECT_TRUE(fresh.keep.empty());
  // Indexes follow the manifest, not the path order, and the file of size 0 is assembled too.
  EXPECT_EQ(fresh.assemble, (std::vector<std::size_t>{0, 1}));
  EXPECT_TRUE(fresh.to_delete.empty());
  EXPECT_EQ(fresh.bytes(m), 2u);

  Manifest none;
  const std::map<std::string, FileState> recorded = {
      {"b/x", {1, 0, kHashA}}, {"B/y", {1, 0, kHashA}}, {"a", {1, 0, kHashA}}};
  // With an empty manifest and no masks, every recorded file is deleted.
  Plan gone = make_plan(none, recorded, PatternSet{});
  EXPECT_TRUE(gone.keep.empty());
  EXPECT_TRUE(gone.assemble.empty());
  EXPECT_EQ(gone.to_delete, (std::vector<std::string>{"B/y", "a", "b/x"}));
}

}  // namespace
