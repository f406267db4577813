/*
 * Checks that an account record is saved with its token sealed, read back, converted from a
 * plain-token form and removed, and that the seal does not open under another key. The fixture
 * gives its tests an account file and a key folder in a temporary directory; switching the key
 * folder plays the part of another user. A save seals the token, making a key if there is none,
 * and goes through account.tmp; a load opens the token and rewrites the file when the token was
 * plain. The last test calls the sealing functions directly and sets the key folder variable
 * itself.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "account_fixture.h"
#include "morvane-launcher/protect.h"
#include "morvane-launcher/stored_account.h"

namespace morvane::launcher {
namespace {

using StoredAccountTest = testing::AccountSandbox;

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// The ASCII prefix "tok-" is what the leak check searches for; the Cyrillic letters and the quotes
// exercise the escaping.
const StoredAccount kAccount{"tok-Секрет-1", "a@b.c", "Ада \"А\""};

TEST_F(StoredAccountTest, WrittenFormReadsBackAndHidesTheToken) {
  ASSERT_TRUE(kAccount.save(file()));
  const std::string text = file_text();
  EXPECT_EQ(text.find("tok-"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("{\n  \"token_protected\": \"")) << text;
  EXPECT_TRUE(
      text.ends_with("\",\n  \"email\": \"a@b.c\",\n  \"display_name\": \"Ада \\\"А\\\"\"\n}"))
      << text;
  EXPECT_EQ(StoredAccount::load(file()), kAccount);
  EXPECT_EQ(file_text(), text);  // reading never rewrites the protected form

  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(mode_of(tmp_ / "keys"), 0700u);
  EXPECT_EQ(mode_of(tmp_ / "keys" / "account.key"), 0600u);
  EXPECT_FALSE(std::filesystem::exists(file().parent_path() / "account.tmp"));

  // Each save seals anew.
  ASSERT_TRUE(kAccount.save(file()));
  // The same record gives different text each time, so saved accounts can be compared only after
  // loading them.
  EXPECT_NE(file_text(), text);
  EXPECT_EQ(StoredAccount::load(file()), kAccount);
}

TEST_F(StoredAccountTest, FileForms) {
  struct Row {
    const char* name;
    std::string text;
    bool loads;
  };
  // The plain form needs token, email and display_name as strings, a token that is not empty, and
  // email just once; unknown keys are skipped.
  const Row rows[] = {
      {"plain", R"({"token":"p-tok","email":"e","display_name":"d"})", true},
      {"plain, unknown keys",
       R"({"x":[1,{"y":null}],"token":"p-tok","email":"e","display_name":"d"})", true},
      {"plain, empty token", R"({"token":"","email":"e","display_name":"d"})", false},
      {"no display_name", R"({"token":"p-tok","email":"e"})", false},
      {"no token", R"({"email":"e","display_name":"d"})", false},
      {"null email", R"({"token":"p-tok","email":null,"display_name":"d"})", false},
      {"token of another type", R"({"token":1,"email":"e","display_name":"d"})", false},
      {"email twice", R"({"token":"p-tok","email":"e","email":"e","display_name":"d"})", false},
      {"array form", R"(["p-tok","e","d"])", false},
      {"text after it", R"({"token":"p-tok","email":"e","display_name":"d"} x)", false},
      {"protected, not base64", R"({"token_protected":"*!","email":"e","display_name":"d"})",
       false},
      {"protected, garbage",
       R"({"token_protected":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","email":"e","display_name":"d"})",
       false},
      {"garbage", "\x01\xff garbage", false},
      {"empty", "", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    write_file(row.text);
    auto got = StoredAccount::load(file());
    ASSERT_EQ(got.has_value(), row.loads);
    if (!row.loads) {
      EXPECT_EQ(file_text(), row.text);  // what does not load stays as it was
      continue;
    }
    EXPECT_EQ(*got, (StoredAccount{"p-tok", "e", "d"}));
    // The plain form is protected at once.
    const std::string now = file_text();
    // Loading the plain form has a side effect: it seals the token and rewrites the file, which
    // the second load below then reads.
    EXPECT_EQ(now.find("p-tok"), std::string::npos) << now;
    EXPECT_NE(now.find("\"token_protected\""), std::string::npos) << now;
    EXPECT_EQ(mode_of(file()), 0600u);
    EXPECT_EQ(StoredAccount::load(file()), got);
  }
}

TEST_F(StoredAccountTest, ProtectedTokenWinsOverPlainOne) {
  auto text = stored_account_text({"sealed-tok", "e", "d"}, TokenProtection::user());
  ASSERT_TRUE(text);
  std::string both = *text;
  // Position 1 is just after the opening brace, so the plain token comes first and would win if
  // the reader took the first token it met.
  both.insert(1, "\"token\":\"plain-tok\",");
  write_file(both);
  auto got = StoredAccount::load(file());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->token, "sealed-tok");
}

TEST_F(StoredAccountTest, EmptyProtectedTokenIsNoSignIn) {
  // Saving accepts an empty token; loading is where it is refused, and the file is left in place.
  ASSERT_TRUE((StoredAccount{"", "e", "d"}.save(file())));
  EXPECT_FALSE(StoredAccount::load(file()));
  EXPECT_TRUE(std::filesystem::exists(file()));
}

TEST_F(StoredAccountTest, CopiedFromAnotherUserDoesNotOpen) {
  ASSERT_TRUE(kAccount.save(file()));
  const std::string text = file_text();
  // The account file stays and only the key folder changes; going back to "keys" later shows that
  // the failed load damaged neither.
  use_key_dir("other-user-keys");
  EXPECT_FALSE(StoredAccount::load(file()));
  EXPECT_EQ(file_text(), text);
  // Asking did not make that user a key either.
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "other-user-keys" / "account.key"));
  use_key_dir("keys");
  EXPECT_EQ(StoredAccount::load(file()), kAccount);
}

TEST_F(StoredAccountTest, RemoveAndFailures) {
  EXPECT_FALSE(StoredAccount::load(file()));  // no file
  StoredAccount::remove(file());              // nothing to remove: ignored
  ASSERT_TRUE(kAccount.save(file()));
  StoredAccount::remove(file());
  EXPECT_FALSE(std::filesystem::exists(file()));

  // A data folder that cannot be made: the OS error, nothing written.
  tmp_.write("blocker", "x");
  // "blocker" is a regular file, so no folder can exist below it and creating the parent gives
  // ENOTDIR.
  auto saved = kAccount.save(tmp_ / "blocker" / "account.json");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), std::errc::not_a_directory);
}

TEST_F(StoredAccountTest, KeyFolderTooOpenOrKeyBroken) {
  // A key folder others may enter is closed to them before the key is made.
  std::filesystem::create_directories(tmp_ / "keys");
  std::filesystem::permissions(tmp_ / "keys", std::filesystem::perms::all);
  ASSERT_TRUE(kAccount.save(file()));
  // The folder existed with mode 0777, and the save narrows it to 0700 instead of accepting it as
  // found.
  EXPECT_EQ(mode_of(tmp_ / "keys"), 0700u);
  // A key file of the wrong size is no key: nothing opens, and no save replaces it.
  tmp_.write("keys/account.key", "short");
  EXPECT_FALSE(StoredAccount::load(file()));
  EXPECT_FALSE(kAccount.save(file()));
}

// Overlapping sign-ins share "account.tmp": each save must still land whole.
TEST_F(StoredAccountTest, OverlappingSavesAndRemovals) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      const StoredAccount mine{"tok-" + std::to_string(t), "e", "d"};
      for (int i = 0; i < 20; ++i) {
        // One thread of the six mixes 10 removals into its saves, so a load may find no file and
        // its result is ignored. What counts is that none of the 110 saves fails.
        if (t == 0 && i % 2 == 1) {
          StoredAccount::remove(file());
          continue;
        }
        if (!mine.save(file())) ++failures;
        (void)StoredAccount::load(file());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  ASSERT_TRUE(kAccount.save(file()));
  EXPECT_EQ(StoredAccount::load(file()), kAccount);
}

TEST(ProtectTest, RoundTripAndTampering) {
  testing_support::TempDir tmp;
  ::setenv(kKeyDirVariable, (tmp / "k").c_str(), 1);
  // The third text is 4096 zero bytes, which must not be cut at the first one.
  for (std::string plain : {std::string(), std::string("x"), std::string(4096, '\0')}) {
    auto sealed = protect_for_user(plain);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(unprotect_for_user(*sealed), plain);
    std::string bad = *sealed;
    // Flipping one bit of the last byte must make opening fail, for the empty text too.
    bad.back() ^= 1;
    EXPECT_FALSE(unprotect_for_user(bad));
    EXPECT_FALSE(unprotect_for_user(sealed->substr(0, 10)));
  }
  ::unsetenv(kKeyDirVariable);
}

}  // namespace
}  // namespace morvane::launcher
