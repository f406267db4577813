#pragma once
// A sandbox for the stored sign-in: the launcher's data folder and the per-user key
// folder (through the variable that moves it) both inside one temporary folder.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "morvane-launcher/protect.h"
#include "morvane-launcher/stored_account.h"
#include "temp_dir.h"

namespace morvane::launcher::testing {

class AccountSandbox : public ::testing::Test {
 protected:
  void SetUp() override { use_key_dir("keys"); }
  void TearDown() override { ::unsetenv(kKeyDirVariable); }
  // Points the per-user key at another folder: the key of another user, as far as the
  // stored sign-in can tell.
  void use_key_dir(const std::string& name) { ::setenv(kKeyDirVariable, (tmp_ / name).c_str(), 1); }
  std::filesystem::path file() const { return tmp_ / "data" / "account.json"; }
  std::string file_text() const { return testing_support::TempDir::read(file()); }
  void write_file(std::string_view text) const { tmp_.write("data/account.json", text); }

  testing_support::TempDir tmp_;
};

}  // namespace morvane::launcher::testing
