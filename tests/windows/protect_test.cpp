// The stored sign-in's per-user protection on the real data-protection service.

#include <gtest/gtest.h>

#include <string>

#include "morvane-launcher/protect.h"

namespace {

using morvane::launcher::protect_for_user;
using morvane::launcher::unprotect_for_user;

TEST(Protect, OpensForTheSameUserAndRefusesChangedBytes) {
  for (std::string plain : {std::string(), std::string("tok-Секрет"), std::string(4096, '\0')}) {
    SCOPED_TRACE(plain.size());
    auto sealed = protect_for_user(plain);
    ASSERT_TRUE(sealed) << sealed.error().message();
    EXPECT_EQ(sealed->find("tok-"), std::string::npos);
    EXPECT_EQ(unprotect_for_user(*sealed), plain);
    // The blob ends with its signature.
    std::string changed = *sealed;
    changed.back() ^= 1;
    EXPECT_FALSE(unprotect_for_user(changed));
    EXPECT_FALSE(unprotect_for_user(sealed->substr(0, sealed->size() - 1)));
  }
  EXPECT_FALSE(unprotect_for_user(""));
  EXPECT_FALSE(unprotect_for_user("not protected"));
}

}  // namespace
