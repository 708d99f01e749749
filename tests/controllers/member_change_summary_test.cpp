/*
 * Checks SummarizeMemberChange, which takes the current members, the typed entries and the number
 * of removals and reports repeated lines, entries that differ from a member only in letter case,
 * the count left unchanged, and whether most of the list would go. The table test also checks that
 * each typed line is counted exactly once: as an addition, as unchanged, or as a duplicate.
 */
#include "controllers/member_change_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace controllers {
namespace {

using models::MMember;
using Texts = std::vector<std::string>;

// Makes one member per address, each with an empty name.
std::vector<MMember> Members(const Texts& emails) {
  std::vector<MMember> out;
  for (const auto& e : emails) out.push_back({e, ""});
  return out;
}

Texts CaseOnly(const MemberChangeSummary& s) {
  Texts out;
  for (const auto& c : s.case_only) out.push_back(c.typed + "=" + c.current);
  return out;
}

TEST(MemberChangeSummary, AccountsForEveryTypedLine) {
  struct Case {
    const char* what;
    Texts current, typed;
    // nsub is not passed to the summary; it is used only in the line-accounting check, while
    // nunsub is passed.
    size_t nsub, nunsub;  // as the edit works them out
    size_t duplicate_lines;
    Texts duplicated, case_only;
    size_t unchanged;
    bool removes_most;
  } cases[] = {
      {"nothing typed, nothing there", {}, {}, 0, 0, 0, {}, {}, 0, false},
      {"one added", {"a@x.jp"}, {"a@x.jp", "b@x.jp"}, 1, 0, 0, {}, {}, 1, false},
      {"a new address typed three times, once in capitals",
       {"a@x.jp"},
       {"a@x.jp", "n@x.jp", "N@X.JP", "n@x.jp"},
       1, 0, 2, {"n@x.jp"}, {}, 1, false},
      {"a member typed twice: one duplicate line, kept once",
       {"a@x.jp", "b@x.jp"},
       {"a@x.jp", "b@x.jp", "a@x.jp"},
       0, 0, 1, {"a@x.jp"}, {}, 2, false},
      {"case-only differences keep the member; the last spelling is reported",
       {"Taro@x.jp", "b@x.jp"},
       {"TARO@x.jp", "b@X.JP", "taro@X.jp"},
       0, 0, 1, {"TARO@x.jp"}, {"taro@X.jp=Taro@x.jp", "b@X.JP=b@x.jp"}, 2, false},
      {"exactly half removed is not most", {"a@x.jp", "b@x.jp"}, {"a@x.jp"}, 0, 1, 0, {}, {}, 1, false},
      {"two of three removed", {"a@x.jp", "b@x.jp", "c@x.jp"}, {"c@x.jp"}, 0, 2, 0, {}, {}, 1, true},
      {"everything replaced", {"a@x.jp"}, {"z@x.jp"}, 1, 1, 0, {}, {}, 0, true},
  };
  // In "a new address typed three times", n, N and n are one address: one addition and two
  // duplicate lines, 1 + 1 + 2 = 4. removes_most is false at 1 of 2 and true at 2 of 3 and at 1 of
  // 1.
  for (const auto& c : cases) {
    const MemberChangeSummary s = SummarizeMemberChange(Members(c.current), Members(c.typed), c.nunsub);
    EXPECT_EQ(s.duplicate_lines, c.duplicate_lines) << c.what;
    EXPECT_EQ(s.duplicated, c.duplicated) << c.what;
    EXPECT_EQ(CaseOnly(s), c.case_only) << c.what;
    EXPECT_EQ(s.unchanged, c.unchanged) << c.what;
    EXPECT_EQ(s.removes_most, c.removes_most) << c.what;
    // Every typed line falls in exactly one group: addition, unchanged or duplicate.
    EXPECT_EQ(c.typed.size(), c.nsub + s.unchanged + s.duplicate_lines) << c.what << ": every line accounted for";
  }
}

// 290 lines typed for an empty list, three of them repeats: 287 are added,
// and the page can say why the numbers differ.
TEST(MemberChangeSummary, ExplainsFewerAdditionsThanLines) {
  Texts typed;
  for (int i = 0; i < 287; ++i) typed.push_back("m" + std::to_string(i) + "@x.jp");
  // Three repeats of m1 and m2 follow the 287 distinct addresses. duplicated reports each address
  // once, in the spelling typed first.
  typed.insert(typed.end(), {"M1@x.jp", "m2@x.jp", "m1@X.jp"});
  const MemberChangeSummary s = SummarizeMemberChange({}, Members(typed), 0);
  EXPECT_EQ(s.duplicate_lines, 3u);
  EXPECT_EQ(s.duplicated, (Texts{"m1@x.jp", "m2@x.jp"}));
  EXPECT_TRUE(s.case_only.empty()) << "no current member to differ from";
  EXPECT_EQ(s.unchanged, 0u);
}

}  // namespace
}  // namespace controllers
