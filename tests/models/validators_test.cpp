/*
 * Tests two validators as used through platform::Validation::Check. ValidatorError fails every
 * value and records "Validation Error" under the given key. validatorNoMatch passes a value only
 * when its RE2 pattern finds no match, and otherwise records a message naming the pattern.
 */
#include "models/validators.h"

#include <gtest/gtest.h>

#include "platform/validation.h"

namespace models {
namespace {

TEST(ValidatorErrorTest, NeverPassesAndCarriesItsDefaultMessage) {
  ValidatorError v;
  for (std::string_view value : {"", "x", "any value"}) EXPECT_FALSE(v.IsSatisfied(value)) << value;

  platform::Validation record;
  record.Check("mlist.PostFrom", "posters", v);
  ASSERT_EQ(record.errors().size(), 1u);
  EXPECT_EQ(record.errors()[0].key, "mlist.PostFrom");
  EXPECT_EQ(record.errors()[0].message, "Validation Error");
}

TEST(ValidatorNoMatchTest, PassesExactlyWhenThePatternFindsNoMatch) {
  const RE2 re("-(owner|request)$");
  validatorNoMatch v{re};
  struct Case {
    const char* text;
    bool passes;
  } cases[] = {{"team", true}, {"team-owner", false}, {"team-request", false}, {"team-owners", true},
               {"team-Owner", true}, {"", true}};
  // Matching is case-sensitive and anchored only by the pattern's own "$", so "team-Owner" and
  // "team-owners" pass, as does the empty string.
  for (const auto& c : cases) EXPECT_EQ(v.IsSatisfied(c.text), c.passes) << c.text;

  platform::Validation record;
  record.Check("mlist.Name", "a-owner", v);
  ASSERT_EQ(record.errors().size(), 1u);
  EXPECT_EQ(record.errors()[0].message, "Must not match -(owner|request)$\n");
}

}  // namespace
}  // namespace models
