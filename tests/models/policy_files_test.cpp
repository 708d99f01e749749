/*
 * Tests the matching rules of IsListedInFile and LimitInFile on files written to a temporary
 * directory, then the two public lookups that read fixed paths under etc/ of the working
 * directory, and last the example files kept in the source tree's etc/. A missing file behaves as
 * an empty one and leaves the log silent. A path that cannot be read, here a directory, logs an
 * error and still yields no match or the default.
 */
#include "models/policy_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace models {
namespace {

using testsupport::LogCapture;
using testsupport::TempDir;

using testsupport::ScopedChdir;

// Sixty-three bytes, so "#" plus k63 is a 64-byte line; the cases below use it to land exactly on
// the 64-byte piece boundary and just past it.
const std::string k63(63, 'x');

// One table row: `substring` chooses whether a line may appear anywhere inside the key or must
// equal the whole key, with case ignored either way, and `listed` is the expected answer.
struct ListedCase {
  const char* name;
  std::string content;
  std::string key;
  bool substring;
  bool listed;
};

TEST(IsListedInFileTest, MatchesLinesAsTheFileFormatSays) {
  // The long-line rows show that lines are read in 64-byte pieces. "#" plus 63 x's fills one piece
  // as a comment, and the remaining "abcdef" becomes an entry of its own, found inside
  // "zzabcdefzz". A 65-byte line splits into 64 a's and "b", each matchable, but never the whole.
  // A CR is dropped only before an LF, even when that CR falls just past a 64-byte piece.
  const ListedCase cases[] = {
      {"substring", "demo\n", "mydemo", true, true},
      {"substring ignores case of key", "demo\n", "Demo2", true, true},
      {"substring ignores case of line", "DeMo\n", "xdemoy", true, true},
      {"substring no match", "demo\n", "dem", true, false},
      {"exact", "taro\n", "TARO", false, true},
      {"exact is not substring", "taro\n", "taro2", false, false},
      {"leading blank is part of the entry", " demo\n", "demo", true, false},
      {"trailing blank is part of the entry", "demo \n", "demo", false, false},
      {"comment", "# demo\n", "demo", true, false},
      {"blank before # makes an entry", " #x\n", "a #x", true, true},
      {"empty lines skipped, last line without LF", "\n\nabc\n\ndemo", "demo", false, true},
      {"CRLF", "other\r\ndemo\r\n", "demo", false, true},
      {"CR kept when no LF follows", "demo\r", "demo", false, false},
      {"70-byte comment: last 6 bytes an entry", "#" + k63 + "abcdef\n", "zzabcdefzz", true, true},
      {"64-byte comment stays a comment", "#" + k63 + "\n", "#" + k63, false, false},
      {"65-byte line: second piece", std::string(64, 'a') + "b\n", "b", false, true},
      {"65-byte line: first piece", std::string(64, 'a') + "b\n", std::string(64, 'a'), false, true},
      {"65-byte line is not one entry", std::string(64, 'a') + "b\n", std::string(64, 'a') + "b", false, false},
      {"64 bytes then CRLF", std::string(64, 'a') + "\r\n", std::string(64, 'a'), false, true},
      {"later line", "one\ntwo\nthree\n", "three", false, true},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.Write("f.list", c.content);
    // The case name is streamed so that a failing row names itself.
    EXPECT_EQ(IsListedInFile(c.key, path, c.substring), c.listed) << c.name;
  }
}

// The expected value is what LimitInFile returns with a default of 77, so 77 in a row means no
// line applied.
struct LimitCase {
  const char* content;
  const char* key;
  int64_t limit;
};

// Only the first line whose key equals the name, case ignored, counts. A bad number on that line
// gives 0, not the default: "mylist=500 " with a trailing blank yields 0. Blanks around "=" form
// another key, so that line is skipped and 77 comes back. Numbers out of range clamp to INT64_MAX
// or INT64_MIN. A line without "=" is skipped, so "mylist" then "mylist=5" gives 5.
TEST(LimitInFileTest, ReadsTheFirstMatchingLine) {
  const LimitCase cases[] = {
      {"mylist=500\n", "MyList", 500},
      {"MYLIST=500\n", "mylist", 500},
      {"mylist = 500\n", "mylist", 77},
      {"mylist=500 \n", "mylist", 0},
      {"mylist=abc\n", "mylist", 0},
      {"mylist=\n", "mylist", 0},
      {"mylist=1=2\n", "mylist", 0},
      {"mylist=500\nmylist=600\n", "mylist", 500},
      {"other=5\n", "mylist", 77},
      {"# mylist=5\nmylist=6", "mylist", 6},
      {"mylist=+7\n", "mylist", 7},
      {"mylist=-3\n", "mylist", -3},
      {"mylist=500\r\n", "mylist", 500},
      {"mylist=99999999999999999999\n", "mylist", INT64_MAX},
      {"mylist=-99999999999999999999\n", "mylist", INT64_MIN},
      {"mylist\n", "mylist", 77},
      {"mylist\nmylist=5\n", "mylist", 5},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.Write("limits.list", c.content);
    EXPECT_EQ(LimitInFile(path, c.key, 77), c.limit) << c.content;
  }
}

// A file that does not exist is an ordinary state: false and the default come back, and nothing is
// logged.
TEST(PolicyFilesTest, MissingFileCountsAsEmptyAndIsNotLogged) {
  TempDir dir;
  LogCapture log;
  EXPECT_FALSE(IsListedInFile("demo", dir.path() + "/none.list", true));
  EXPECT_EQ(LimitInFile(dir.path() + "/none.list", "demo", 300), 300);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(PolicyFilesTest, ReadFailureIsLoggedAndCountsAsNoMatch) {
  TempDir dir;
  const std::string path = dir.path() + "/dir.list";
  // Reading a directory fails with "Is a directory". The failure is logged at error level with the
  // path, yet both callers still answer false and the default.
  std::filesystem::create_directory(path);
  LogCapture log;
  EXPECT_FALSE(IsListedInFile("demo", path, true));
  EXPECT_EQ(LimitInFile(path, "demo", 300), 300);
  EXPECT_TRUE(log.Contains("error", "Read failed: " + path + ": Is a directory"));
}

TEST(PolicyFilesTest, PublicLookupsReadEtcOfTheWorkingDirectory) {
  TempDir dir;
  // The working directory becomes the temporary one, so the relative etc/ paths resolve inside it;
  // before any file is written, both lookups answer false.
  ScopedChdir chdir(dir.path());
  EXPECT_FALSE(IsUserInAdmin("1001"));
  EXPECT_FALSE(IsNameInBlacklist("mydemo"));

  // The admin list is matched as whole lines and the name blacklist as substrings of the name, so
  // "MyDemo" holds "demo" but "10011" is not "1001".
  dir.Write("etc/ml-admin.list", "# administrators\n1001\n");
  dir.Write("etc/ml-name-black.list", "demo\n");
  EXPECT_TRUE(IsUserInAdmin("1001"));
  EXPECT_FALSE(IsUserInAdmin("10011"));  // whole line only
  EXPECT_TRUE(IsNameInBlacklist("MyDemo"));
  EXPECT_FALSE(IsNameInBlacklist("team"));

  // Edited files take effect at the next call.
  dir.Write("etc/ml-name-black.list", "team\n");
  EXPECT_FALSE(IsNameInBlacklist("mydemo"));
  EXPECT_TRUE(IsNameInBlacklist("myteam"));
}

// The examples shipped in etc/ are read by the demo site, which runs from the
// repository root: they must hold comments only, each a piece of its own.
TEST(PolicyFilesTest, ShippedExamplesAreCommentsOnly) {
  const std::string etc = std::string(MAILWEB_SOURCE_DIR) + "/etc/";
  for (const char* name : {"ml-admin.list", "ml-name-black.list", "ml-limit-members.list"}) {
    const std::string path = etc + name;
    const std::string content = testsupport::ReadFile(path);
    ASSERT_FALSE(content.empty()) << path;
    size_t lines = 0;
    // Splits on LF by hand so that every line is checked, including a last one without LF. Each
    // must be empty or a "#" comment of at most 64 bytes, since a longer one would leave an entry
    // in its next piece.
    for (size_t start = 0, end; start < content.size(); start = end + 1, ++lines) {
      end = content.find('\n', start);
      if (end == std::string::npos) end = content.size();
      const std::string line = content.substr(start, end - start);
      EXPECT_TRUE(line.empty() || (line[0] == '#' && line.size() <= 64)) << path << ": " << line;
    }
    EXPECT_GT(lines, 0u);
    // A default of -1 must come back unchanged, and a key made of "#" words must match no line, so
    // no entry hides among the comments.
    EXPECT_EQ(LimitInFile(path, "yamada-lab", -1), -1) << path;
    EXPECT_FALSE(IsListedInFile("#1001 #admin #postmaster", path, true)) << path;
  }
}

}  // namespace
}  // namespace models
