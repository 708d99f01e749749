// The change history's detail text: what is written is read back exactly,
// and broken lines are passed over, not misread.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "models/change_detail.h"

namespace models {
namespace {

// Flattens a detail into one string, one marked entry each, so a whole record compares in one
// expectation and a mismatch prints readably.
std::string Show(const ChangeDetail& d) {
  std::string out;
  for (const auto& m : d.added) out += "+[" + m.Email + "|" + m.Name + "]";
  for (const auto& m : d.removed) out += "-[" + m.Email + "|" + m.Name + "]";
  for (const auto& s : d.settings) out += "=[" + s.key + "|" + s.before + "|" + s.after + "]";
  return out;
}

// Values hold tabs, line feeds, carriage returns and backslashes, yet the encoded text has exactly
// one line feed per entry, so these characters are escaped on write and restored on read.
TEST(ChangeDetailTest, RoundTripsAnyText) {
  const ChangeDetail cases[] = {
      {},
      {{{"a@x.jp", "山田 太郎"}, {"b@x.jp", ""}}, {{"c@x.jp", "C"}}, {}},
      {{}, {}, {{"owners", "a@x.jp", "a@x.jp, b@x.jp"}, {"posters", "", ""}}},
      {{{"t@x.jp", "tab\there"}},
       {{"n@x.jp", "line\nbreak\r\n"}},
       {{"odd\\key", "back\\slash\\t not a tab", "+\t-\t="}}},
  };
  for (const ChangeDetail& c : cases) {
    const std::string text = EncodeChangeDetail(c);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
              static_cast<long>(c.added.size() + c.removed.size() + c.settings.size()))
        << "one line each: " << text;
    ChangeDetail back;
    EXPECT_TRUE(DecodeChangeDetail(text, &back)) << text;
    EXPECT_EQ(Show(back), Show(c)) << text;
  }
}

// A broken line is skipped while the others are still read; the result is true only when every
// line was read, so an empty line counts as broken but a last line without a line feed does not.
TEST(ChangeDetailTest, BrokenLinesArePassedOver) {
  struct Case {
    const char* what;
    std::string text;
    std::string read;
  } cases[] = {
      {"an unknown mark", "*\ta\tb\n+\tok@x.jp\tOK\n", "+[ok@x.jp|OK]"},
      {"too few fields", "+\tonly@x.jp\n=\tk\tv\n", ""},
      {"too many fields", "-\ta\tb\tc\n", ""},
      {"an unknown escape", "+\ta\\q@x.jp\tA\n", ""},
      {"a backslash at the end", "+\ta@x.jp\tA\\\n", ""},
      {"an empty line", "\n=\tk\told\tnew\n", "=[k|old|new]"},
      {"text before the first tab", "+x\ta\tb\n", ""},
      {"no line feed at the end", "-\ta@x.jp\tA", "-[a@x.jp|A]"},
  };
  for (const Case& c : cases) {
    ChangeDetail d;
    const bool all = DecodeChangeDetail(c.text, &d);
    EXPECT_EQ(Show(d), c.read) << c.what;
    EXPECT_EQ(all, std::string(c.what) == "no line feed at the end") << c.what;
  }
}

}  // namespace
}  // namespace models
