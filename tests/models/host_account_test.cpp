#include <gtest/gtest.h>

#include "models/host_account.h"

namespace {

TEST(HostAccount, FindsAccountsOfThisHostOnly) {
  EXPECT_TRUE(models::IsHostAccount("root"));
  for (const char* none : {"", "no-such-account-here-4711", "ROOT", "root\n"}) {
    EXPECT_FALSE(models::IsHostAccount(none)) << none;
  }
  EXPECT_FALSE(models::IsHostAccount(std::string_view("ro\0ot", 5)));
}

}  // namespace
