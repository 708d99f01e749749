/*
 * Checks the account lookups against the machine running the tests, which must have root and
 * www-data accounts. The plain lookup matches exactly, so another case, a trailing line feed or an
 * inner NUL finds nothing; the second lookup ignores case only.
 */
#include <gtest/gtest.h>

#include "models/host_account.h"

namespace {

TEST(HostAccount, FindsAccountsOfThisHostOnly) {
  EXPECT_TRUE(models::IsHostAccount("root"));
  for (const char* none : {"", "no-such-account-here-4711", "ROOT", "root\n"}) {
    EXPECT_FALSE(models::IsHostAccount(none)) << none;
  }
  // The view's length 5 keeps the NUL inside the name.
  EXPECT_FALSE(models::IsHostAccount(std::string_view("ro\0ot", 5)));
}

}  // namespace

namespace {

TEST(HostAccount, IgnoringCaseFindsAccountsInAnyCase) {
  for (const char* name : {"root", "ROOT", "Root", "WWW-DATA", "www-Data"}) {
    EXPECT_TRUE(models::IsHostAccountIgnoringCase(name)) << name;
  }
  for (const char* none : {"", "no-such-account-here-4711", "root\n", "roo"}) {
    EXPECT_FALSE(models::IsHostAccountIgnoringCase(none)) << none;
  }
  EXPECT_FALSE(models::IsHostAccountIgnoringCase(std::string_view("RO\0OT", 5)));
}

}  // namespace
