/*
 * Checks the CSV export helpers: quoting one field and guarding it against spreadsheet formulas,
 * building the whole members sheet, and making the download file name.
 */
#include "controllers/csv_export.h"

#include <gtest/gtest.h>

#include <string>

namespace controllers {
namespace {

// Quotes are added when a field holds a comma, quote, CR or LF, with inner quotes doubled. A
// leading =, +, -, @, tab or CR first gets a ' mark, and the quoting then wraps that mark too, so
// =a,b comes out as "'=a,b".
TEST(CsvField, QuotesAndDefusesFormulas) {
  struct Case {
    std::string text, field;
  } cases[] = {
      {"", ""},
      {"taro@example.ac.jp", "taro@example.ac.jp"},
      {"山田 太郎", "山田 太郎"},
      {"Yamada, Taro", "\"Yamada, Taro\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {"it's", "it's"},
      // a spreadsheet would run these as formulas
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"=1+2", "'=1+2"},
      {"+81 3", "'+81 3"},
      {"-cmd@x.jp", "'-cmd@x.jp"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"=a,b", "\"'=a,b\""},
      // only the first character counts
      {"a=b@x.jp", "a=b@x.jp"},
      {"x-y", "x-y"},
  };
  for (const auto& c : cases) EXPECT_EQ(CsvField(c.text), c.field) << testing::PrintToString(c.text);
}

TEST(MembersCsvText, IsUtf8WithAHeaderAndCrLfLines) {
  // The third member shows both rules in one row: the address gets the ' mark, and the name is
  // quoted with its inner quotes doubled.
  const std::string csv = MembersCsvText({{"a@x.jp", "山田 太郎"}, {"b@x.jp", ""}, {"=c@x.jp", "Doe, \"J\""}});
  EXPECT_EQ(csv,
            "\xEF\xBB\xBF"
            "メールアドレス,名前\r\n"
            "a@x.jp,山田 太郎\r\n"
            "b@x.jp,\r\n"
            "'=c@x.jp,\"Doe, \"\"J\"\"\"\r\n");
  EXPECT_EQ(MembersCsvText({}), "\xEF\xBB\xBF" "メールアドレス,名前\r\n");
}

TEST(MembersCsvFileName, KeepsOnlyPlainBytes) {
  EXPECT_EQ(MembersCsvFileName("team-a.2024_x"), "team-a.2024_x-members.csv");
  // Every byte outside letters, digits, '-', '.' and '_' becomes one '_'; here the quote, ';', CR,
  // LF and '/' give a_b_c__d_e.
  EXPECT_EQ(MembersCsvFileName("a\"b;c\r\nd/e"), "a_b_c__d_e-members.csv");
  // Three katakana of three UTF-8 bytes each give nine underscores.
  EXPECT_EQ(MembersCsvFileName("チーム"), "_________-members.csv");
  EXPECT_EQ(MembersCsvFileName(""), "list-members.csv");
}

}  // namespace
}  // namespace controllers
