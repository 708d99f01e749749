/*
 * Tests for the list record rules: Validate, the member limit and its lookup, and the name
 * patterns. Each rule adds a (key, message) pair to a Validation, and Run returns them in order so
 * a test compares the whole error list. Policy files under ./etc/ (black list, administrators,
 * member limits) are read relative to the working directory, which the fixture points at an empty
 * temporary directory for each test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "models/mlist.h"
#include "support/temp_dir.h"

namespace models {
namespace {

using Errors = std::vector<std::pair<std::string, std::string>>;

// The rules read ./etc/ relative to the working directory: every test runs
// in a fresh directory, so no policy file exists unless the test writes it.
class MListRulesTest : public testing::Test {
 protected:
  // The old directory is saved before switching; dir_ is declared first, so it already exists
  // here.
  MListRulesTest() : saved_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
  // The directory is restored in the destructor body, which runs before dir_ is destroyed.
  ~MListRulesTest() override { std::filesystem::current_path(saved_); }

  // Passes every rule under default configuration: size 20 equals the default maximum, and
  // PostFrom "any" comes with no posters.
  static MList Valid() {
    MList m;
    m.Name = "team";
    m.Display = "チーム";
    m.Description = "チームの連絡用";
    m.PostSizeLimit = 20;
    m.PostFrom = "any";
    m.CreatedBy = "1001";
    return m;
  }

  // An empty configuration by default, so the built-in defaults apply.
  static Errors Run(const MList& m, const platform::Config& config = platform::Config()) {
    platform::Validation v;
    Validate(config, m, &v);
    Errors out;
    for (const auto& e : v.errors()) out.emplace_back(e.key, e.message);
    return out;
  }

  testsupport::TempDir dir_;

 private:
  std::filesystem::path saved_;
};

// Expected pairs, keyed by the form field under "mlist."; messages are compared exactly.
const std::pair<std::string, std::string> kNameRequired{"mlist.Name", "メーリングリスト名は必須です。"};
const std::pair<std::string, std::string> kNameLong{"mlist.Name", "メーリングリスト名が長すぎます。(最大 40文字)"};
const std::pair<std::string, std::string> kNameInvalid{"mlist.Name", "メーリングリスト名が不正です。"};
const std::pair<std::string, std::string> kNameRefused{"mlist.Name", "そのメーリングリスト名は使用できません。"};
const std::pair<std::string, std::string> kDisplayRequired{"mlist.Display", "名称は必須です。"};
const std::pair<std::string, std::string> kDisplayLong{"mlist.Display", "名称が長すぎます。(最大 100文字)"};
const std::pair<std::string, std::string> kDescRequired{"mlist.Description", "説明は必須です。"};
const std::pair<std::string, std::string> kDescLong{"mlist.Description", "説明が長すぎます。(最大 100文字)"};
const std::pair<std::string, std::string> kPostersNeeded{"mlist.PostFrom", "投稿を許可するアドレスが必要です。"};
const std::pair<std::string, std::string> kPostersRefused{"mlist.PostFrom", "投稿を許可するアドレスは指定できません。"};
const std::pair<std::string, std::string> kSizeSmall{"mlist.PostSizeLimit", "投稿メールサイズ制限が小さすぎます。"};
const std::pair<std::string, std::string> kSizeLarge{"mlist.PostSizeLimit", "投稿メールサイズ制限が大きすぎます。"};

// Builds multibyte text to test limits counted in characters: 100 "あ" passes although it takes
// more than 100 bytes.
std::string Repeat(const std::string& unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

// An empty name fails as both required and invalid; 40 characters pass, 41 fail; only the exact
// lowercase "-owner" or "-unsubscribe" suffix is refused; a display of blanks passes untrimmed;
// PostFrom exactly "posters" needs posters, any other value ("Posters" included) refuses them; the
// size must lie in 1..20.
TEST_F(MListRulesTest, EachRuleRecordsItsKeyAndMessage) {
  struct Case {
    const char* name;
    void (*change)(MList&);
    Errors errors;
  } cases[] = {
      {"valid", [](MList&) {}, {}},
      {"empty name", [](MList& m) { m.Name = ""; }, {kNameRequired, kNameInvalid}},
      {"name of 40", [](MList& m) { m.Name = std::string(40, 'a'); }, {}},
      {"name of 41", [](MList& m) { m.Name = std::string(41, 'a'); }, {kNameLong}},
      {"dotted name", [](MList& m) { m.Name = "list.2024"; }, {}},
      {"hyphen and underscore", [](MList& m) { m.Name = "a-b_c"; }, {}},
      {"one letter", [](MList& m) { m.Name = "x"; }, {}},
      {"leading hyphen", [](MList& m) { m.Name = "-team"; }, {kNameInvalid}},
      {"leading dot", [](MList& m) { m.Name = ".team"; }, {kNameInvalid}},
      {"trailing dot", [](MList& m) { m.Name = "team."; }, {kNameInvalid}},
      {"two dots", [](MList& m) { m.Name = "a..b"; }, {kNameInvalid}},
      {"blank", [](MList& m) { m.Name = "a b"; }, {kNameInvalid}},
      {"beyond ASCII", [](MList& m) { m.Name = "チーム"; }, {kNameInvalid}},
      {"-owner", [](MList& m) { m.Name = "team-owner"; }, {kNameRefused}},
      {"-unsubscribe", [](MList& m) { m.Name = "team-unsubscribe"; }, {kNameRefused}},
      {"-Owner passes", [](MList& m) { m.Name = "team-Owner"; }, {}},
      {"-owners passes", [](MList& m) { m.Name = "team-owners"; }, {}},
      {"empty display", [](MList& m) { m.Display = ""; }, {kDisplayRequired}},
      {"display of blanks", [](MList& m) { m.Display = "   "; }, {}},
      {"display of 100 characters", [](MList& m) { m.Display = Repeat("あ", 100); }, {}},
      {"display of 101 characters", [](MList& m) { m.Display = Repeat("あ", 101); }, {kDisplayLong}},
      {"empty description", [](MList& m) { m.Description = ""; }, {kDescRequired}},
      {"description of 100", [](MList& m) { m.Description = Repeat("説", 100); }, {}},
      {"description of 101", [](MList& m) { m.Description = Repeat("説", 101); }, {kDescLong}},
      {"posters without posters", [](MList& m) { m.PostFrom = "posters"; }, {kPostersNeeded}},
      {"posters with posters",
       [](MList& m) {
         m.PostFrom = "posters";
         m.Posters = {{"a@example.ac.jp", ""}};
       },
       {}},
      {"any with a poster", [](MList& m) { m.Posters = {{"a@example.ac.jp", ""}}; }, {kPostersRefused}},
      {"Posters in capitals counts as other",
       [](MList& m) {
         m.PostFrom = "Posters";
         m.Posters = {{"a@example.ac.jp", ""}};
       },
       {kPostersRefused}},
      {"Posters in capitals without posters", [](MList& m) { m.PostFrom = "Posters"; }, {}},
      {"size 0", [](MList& m) { m.PostSizeLimit = 0; }, {kSizeSmall}},
      {"size -1", [](MList& m) { m.PostSizeLimit = -1; }, {kSizeSmall}},
      {"size 1", [](MList& m) { m.PostSizeLimit = 1; }, {}},
      {"size 21", [](MList& m) { m.PostSizeLimit = 21; }, {kSizeLarge}},
  };
  // Each case starts from Valid, so only the changed field can add errors.
  for (const auto& c : cases) {
    MList m = Valid();
    c.change(m);
    EXPECT_EQ(Run(m), c.errors) << c.name;
  }
}

// Errors follow the rules' order (name, display, description, posters, size) even when every field
// is wrong.
TEST_F(MListRulesTest, ErrorsComeInTheOrderOfTheRules) {
  MList empty = Valid();
  empty.Name = "";
  empty.Display = "";
  empty.Description = "";
  empty.PostFrom = "posters";
  empty.PostSizeLimit = 0;
  EXPECT_EQ(Run(empty), (Errors{kNameRequired, kNameInvalid, kDisplayRequired, kDescRequired, kPostersNeeded,
                                kSizeSmall}));

  dir_.Write("etc/ml-name-black.list", "demo\n");
  MList wrong = Valid();
  // 35 letters plus "demo-owner" make 45 characters, too long, and the name is refused twice: for
  // the "-owner" suffix and for holding the black-listed "demo".
  wrong.Name = std::string(35, 'a') + "demo-owner";
  wrong.Display = Repeat("名", 101);
  wrong.Description = Repeat("説", 101);
  wrong.Posters = {{"a@example.ac.jp", ""}};
  wrong.PostSizeLimit = 21;
  EXPECT_EQ(Run(wrong), (Errors{kNameLong, kNameRefused, kNameRefused, kDisplayLong, kDescLong, kPostersRefused,
                                kSizeLarge}));
}

// The maximum comes from mlist.post_size_limit; a value that is not wholly an integer, such as
// "5x", leaves the default 20.
TEST_F(MListRulesTest, SizeLimitFollowsTheConfiguredMaximum) {
  struct Case {
    std::map<std::string, std::string, std::less<>> config;
    int64_t size;
    Errors errors;
  } cases[] = {
      {{}, 20, {}},
      {{}, 21, {kSizeLarge}},
      {{{"mlist.post_size_limit", "30"}}, 30, {}},
      {{{"mlist.post_size_limit", "30"}}, 31, {kSizeLarge}},
      {{{"mlist.post_size_limit", "5x"}}, 21, {kSizeLarge}},  // not an integer: the default 20
      {{{"mlist.post_size_limit", "5x"}}, 20, {}},
  };
  for (const auto& c : cases) {
    MList m = Valid();
    m.PostSizeLimit = c.size;
    EXPECT_EQ(Run(m, platform::Config(c.config)), c.errors) << c.size;
  }
}

// A black-list entry refuses any name holding it in any case ("mydemo", "Demo2"); a creator listed
// in ml-admin.list, also matched in any case, is exempt.
TEST_F(MListRulesTest, BlackListAppliesUnlessTheCreatorIsAnAdministrator) {
  MList mydemo = Valid();
  mydemo.Name = "mydemo";
  MList demo2 = Valid();
  demo2.Name = "Demo2";

  EXPECT_EQ(Run(mydemo), Errors{});  // no black list: every name passes

  dir_.Write("etc/ml-name-black.list", "# barred names\ndemo\n");
  EXPECT_EQ(Run(mydemo), Errors{kNameRefused});
  EXPECT_EQ(Run(demo2), Errors{kNameRefused});

  dir_.Write("etc/ml-admin.list", "ADMIN1\n");
  MList by_admin = mydemo;
  by_admin.CreatedBy = "admin1";
  EXPECT_EQ(Run(by_admin), Errors{});
  EXPECT_EQ(Run(demo2), Errors{kNameRefused});  // creator 1001 is not listed

  dir_.Write("etc/ml-name-black.list", " demo\n");  // a leading blank matches no valid name
  EXPECT_EQ(Run(mydemo), Errors{});
}

// A record named "mylist" with n default members; the member-limit rules look only at the name and
// the count.
MList WithMembers(size_t n) {
  MList m;
  m.Name = "mylist";
  m.Members.resize(n);
  return m;
}

// Current members plus nsubscribe, negative for removals, must not exceed the limit: 290+10
// passes, 290+11 fails, 303-2 fails. The default 300 gives way to an integer mlist.limit.members,
// and both give way to a file line "name=limit" matched ignoring case; a non-integer file limit
// reads as 0, and other lists' lines are ignored. The error key is empty.
TEST_F(MListRulesTest, MemberLimitCountsCurrentAndNewMembers) {
  struct Case {
    std::map<std::string, std::string, std::less<>> config;
    const char* file;  // ./etc/ml-limit-members.list, or null
    size_t members;
    int64_t nsubscribe;
    const char* error;  // null: passes
  } cases[] = {
      {{}, nullptr, 290, 10, nullptr},
      {{}, nullptr, 290, 11, "会員数が多すぎます。(最大 300)"},
      {{}, nullptr, 302, -2, nullptr},
      {{}, nullptr, 303, -2, "会員数が多すぎます。(最大 300)"},
      {{{"mlist.limit.members", "2"}}, nullptr, 0, 3, "会員数が多すぎます。(最大 2)"},
      {{{"mlist.limit.members", "many"}}, nullptr, 0, 300, nullptr},
      {{}, "MyList=500\n", 0, 500, nullptr},
      {{}, "mylist=500\n", 0, 501, "会員数が多すぎます。(最大 500)"},
      {{}, "mylist=abc\n", 0, 1, "会員数が多すぎます。(最大 0)"},
      {{}, "mylist=abc\n", 0, 0, nullptr},
      {{}, "other=1\n", 0, 300, nullptr},
  };
  for (const auto& c : cases) {
    // Removed first so a file from an earlier case does not carry over; removing a missing file is
    // not an error.
    std::filesystem::remove(dir_.path() + "/etc/ml-limit-members.list");
    if (c.file != nullptr) dir_.Write("etc/ml-limit-members.list", c.file);
    platform::Validation v;
    ValidateLimitMembers(platform::Config(c.config), WithMembers(c.members), &v, c.nsubscribe);
    if (c.error == nullptr) {
      EXPECT_FALSE(v.HasErrors()) << c.members << "+" << c.nsubscribe;
    } else {
      ASSERT_EQ(v.errors().size(), 1u) << c.members << "+" << c.nsubscribe;
      EXPECT_EQ(v.errors()[0].key, "");
      EXPECT_EQ(v.errors()[0].message, c.error);
    }
  }
}

// Default 300, configured 50, and a file entry overriding the configuration.
TEST_F(MListRulesTest, GetLimitMembersPrefersTheFileOverConfiguration) {
  const platform::Config configured(std::map<std::string, std::string, std::less<>>{{"mlist.limit.members", "50"}});
  EXPECT_EQ(GetLimitMembers(platform::Config(), WithMembers(0)), 300);
  EXPECT_EQ(GetLimitMembers(configured, WithMembers(0)), 50);
  dir_.Write("etc/ml-limit-members.list", "mylist=7\n");
  EXPECT_EQ(GetLimitMembers(configured, WithMembers(0)), 7);
}

// A name starts with a word character, continues with word characters and hyphens, and may add
// non-empty dot-separated parts; the refused suffixes count only at the end.
TEST(ListPatternsTest, CompileAtStart) {
  EXPECT_TRUE(CheckListPatterns().ok());
  EXPECT_EQ(nameValidRe().pattern(), R"(^\w[-\w]*(\.[-\w]+)*$)");
  EXPECT_EQ(nameInvalidRe().pattern(), "-(bounces|confirm|join|leave|owner|request|subscribe|unsubscribe)$");
}

}  // namespace
}  // namespace models
