// The stored sign-in's per-user protection on the real data-protection service.
// Wine's does not tie the bytes to a user account (nor to a machine), so that a
// copied file opens for no other user cannot be shown here.

#include <gtest/gtest.h>

#include <string>

#include "morvane-launcher/protect.h"

namespace {

using morvane::launcher::protect_for_user;
using morvane::launcher::unprotect_for_user;

TEST(Protect, OpensForTheSameUserAndRefusesChangedBytes) {
  for (std::string plain : {std::string(), std::string("tok-Секрет"), std::string(4096, '\0'),
                            std::string("tok-") + std::string(100000, 'x')}) {
    SCOPED_TRACE(plain.size());
    auto sealed = protect_for_user(plain);
    ASSERT_TRUE(sealed) << sealed.error().message();
    EXPECT_EQ(sealed->find("tok-"), std::string::npos);
    EXPECT_EQ(unprotect_for_user(*sealed), plain);
    // The blob ends with the encrypted bytes and its signature. Windows signs the
    // header before them too; Wine checks only this end.
    for (std::size_t back = 1; back <= 48; back += 7) {
      std::string changed = *sealed;
      changed[changed.size() - back] ^= 1;
      EXPECT_FALSE(unprotect_for_user(changed)) << back;
    }
    EXPECT_FALSE(unprotect_for_user(sealed->substr(0, sealed->size() - 1)));
  }
  EXPECT_FALSE(unprotect_for_user(""));
  EXPECT_FALSE(unprotect_for_user("not protected"));
}

}  // namespace
