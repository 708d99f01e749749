#include <gtest/gtest.h>

#include "platform/unicode.h"

namespace platform {
namespace {

using namespace std::string_literals;

TEST(FoldNameTest, EveryWayOfTypingOneNameFoldsAlike) {
  struct Case {
    std::string typed;
    std::optional<std::string> folded;
  } cases[] = {
      {"taro", "taro"},
      {" taro", "taro"},
      {"taro ", "taro"},
      {"TARO", "taro"},
      {"ｔａｒｏ", "taro"},            // full width
      {"taro\u3000", "taro"},          // ideographic space
      {"\u00a0taro\u2003", "taro"},    // no-break space, em space
      {"ta\u200bro", "taro"},          // zero width space: a default ignorable
      {"Stra\u00dfe", "strasse"},      // full case folding
      {"ｶﾞ", "ガ"},                    // half-width kana composes
      {"ta ro", "ta ro"},              // blanks inside stay
      {"山田", "山田"},
      {"   ", ""},
      {"", ""},
      {"z1\0x"s, std::nullopt},        // NUL
      {"a\tb", std::nullopt},          // C0
      {"taro\x7f", std::nullopt},      // DEL
      {"taro\u0085", std::nullopt},    // C1 (next line)
      {"taro\xff", std::nullopt},      // not UTF-8
      {"\xc0\xaf", std::nullopt},      // overlong
      {"\xed\xa0\x80", std::nullopt},  // a surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(FoldName(c.typed), c.folded) << c.typed;
}

TEST(Utf8Test, WellFormedTextAndCuts) {
  EXPECT_TRUE(IsUtf8(""));
  EXPECT_TRUE(IsUtf8("taro 山田 \U0001F600"));
  EXPECT_TRUE(IsUtf8("a\0b"s));
  for (const char* bad : {"\xff", "a\x80", "\xe5\xb1", "\xf4\x90\x80\x80", "\xc1\xbf"}) EXPECT_FALSE(IsUtf8(bad)) << bad;

  EXPECT_TRUE(HasControlCharacter("a\nb"));
  EXPECT_TRUE(HasControlCharacter("a\u009fb"));
  EXPECT_FALSE(HasControlCharacter("山田 taro"));

  EXPECT_EQ(TruncateUtf8("山田太郎", 7), "山田");  // three bytes each: the third character is not split
  EXPECT_EQ(TruncateUtf8("山田太郎", 6), "山田");
  EXPECT_EQ(TruncateUtf8("abc", 10), "abc");
  EXPECT_EQ(TruncateUtf8("abc", 0), "");
}

}  // namespace
}  // namespace platform
