// The application log: escaping of control characters, the level setting,
// the lines written at every level and the reopening of log.file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/log.h"
#include "platform/request_id.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace platform::log {
namespace {

// Escape keeps a logged value on one line: CR, LF, NUL, other control bytes and DEL become
// backslash escapes, while tab, backslash and UTF-8 text pass unchanged. The NUL case is built
// with an explicit length of 5, since a plain literal would end at the NUL.
TEST(LogEscape, ControlCharactersCannotBreakALine) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"taro", "taro"},
      {"a\nb", "a\\nb"},
      {"a\r\nb", "a\\r\\nb"},
      {"tab\tstays", "tab\tstays"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x01\x1b[31m\x7f", "\\x01\\x1b[31m\\x7f"},
      {"back\\slash é", "back\\slash é"},
  };
  for (const auto& c : cases) EXPECT_EQ(Escape(c.in), c.out) << c.in;
}

TEST(LogEscape, EveryLevelWritesEscapedLines) {
  testsupport::LogCapture capture;
  // The newline comes in through a %s argument, so escaping applies to the formatted line and the
  // forged "INFO" text stays inside the first line.
  Info("user %s", "evil\nINFO forged");
  Error("%s|%d", "x\ry", 7);
  EXPECT_TRUE(capture.Contains("info", "user evil\\nINFO forged"));
  EXPECT_TRUE(capture.Contains("error", "x\\ry|7"));
}

// Each case lists whether debug, info and warn lines reach the file; error lines are expected at
// every level. An empty setting acts as info, and an unknown one such as "loud" makes Init fail
// while lines are still written as at info.
TEST(LogInit, TheLevelSettingDecidesWhatIsWritten) {
  testsupport::TempDir dir;
  struct Case {
    std::string level;
    bool ok;
    bool debug, info, warn;
  } cases[] = {
      {"debug", true, true, true, true}, {"", true, false, true, true},     {"info", true, false, true, true},
      {"warn", true, false, false, true}, {"error", true, false, false, false}, {"loud", false, false, true, true},
  };
  for (const auto& c : cases) {
    // Each case writes its own file, "none.log" for the empty setting, so no case reads lines left
    // by another.
    const std::string file = dir.path() + "/" + (c.level.empty() ? "none" : c.level) + ".log";
    Status s = Init(file, c.level);
    EXPECT_EQ(s.ok(), c.ok) << c.level << ": " << s.message();
    Debug("debug line");
    Info("info line");
    Warn("warn line");
    Error("error line");
    Fatal("fatal line");  // flushes
    const std::string text = testsupport::ReadFile(file);
    EXPECT_EQ(text.find("debug line") != std::string::npos, c.debug) << c.level;
    EXPECT_EQ(text.find("info line") != std::string::npos, c.info) << c.level;
    EXPECT_EQ(text.find("warn line") != std::string::npos, c.warn) << c.level;
    EXPECT_NE(text.find("error line"), std::string::npos) << c.level;
    EXPECT_EQ(Enabled(Level::kDebug), c.debug) << c.level;
  }
  // The log path gets a plain file where its folder must be, so it cannot be opened and the
  // message says standard error is used instead.
  const std::string blocked = dir.Write("file", "") + "/x.log";  // a file where a folder must be
  Status s = Init(blocked, "info");
  EXPECT_EQ(s.message(), "cannot open log.file " + blocked + "; logging to standard error");
  // Init changes the log for the whole process, so the test installs the quiet log again before
  // other tests run.
  testsupport::InstallQuietLog();
}

TEST(LogAlways, WrittenAtEveryLevelAsInfo) {
  testsupport::TempDir dir;
  for (const char* level : {"debug", "info", "warn", "error"}) {
    const std::string file = dir.path() + "/" + level + ".log";
    ASSERT_TRUE(Init(file, level).ok()) << level;
    Info("info line");
    Always("mailweb: started (pid %d)", 42);  // flushes what came before it too
    const std::string text = testsupport::ReadFile(file);
    EXPECT_NE(text.find(" info  mailweb: started (pid 42)\n"), std::string::npos) << level << ": " << text;
    EXPECT_EQ(text.find("info line") != std::string::npos, std::string(level) == "debug" || std::string(level) == "info")
        << level;
  }
  testsupport::InstallQuietLog();
}

// logrotate's way: the file is renamed, then the program asked to reopen.
TEST(LogReopen, AfterARenameTheNextLinesGoToAFreshFile) {
  testsupport::TempDir dir;
  const std::string file = dir.path() + "/mailweb.log";
  ASSERT_TRUE(Init(file, "info").ok());
  // The open handle survives the rename, so this line and the next land in the renamed file until
  // Reopen.
  Error("before the rotation");
  ASSERT_EQ(std::rename(file.c_str(), (file + ".1").c_str()), 0);
  Error("after the rename, before the reopen");
  bool reopened = false;
  ASSERT_TRUE(Reopen(&reopened).ok());
  EXPECT_TRUE(reopened);
  Error("after the reopen");
  const std::string old_file = testsupport::ReadFile(file + ".1");
  const std::string new_file = testsupport::ReadFile(file);
  EXPECT_NE(old_file.find("before the rotation"), std::string::npos) << old_file;
  EXPECT_NE(old_file.find("after the rename, before the reopen"), std::string::npos) << old_file;
  EXPECT_EQ(old_file.find("after the reopen"), std::string::npos) << old_file;
  // "before" occurs in both earlier messages, so one search shows neither reached the new file.
  EXPECT_EQ(new_file.find("before"), std::string::npos) << new_file;
  EXPECT_NE(new_file.find("after the reopen"), std::string::npos) << new_file;

  // A reopen without a rename appends to the same file.
  ASSERT_TRUE(Reopen(&reopened).ok());
  Error("appended");
  const std::string appended = testsupport::ReadFile(file);
  // rfind at position 0 tests that the file still begins with everything read before, so the
  // reopen appended rather than truncated.
  EXPECT_EQ(appended.rfind(new_file, 0), 0u) << appended;
  EXPECT_NE(appended.find("appended"), std::string::npos) << appended;

  // A file that cannot be made: the log stays where it was.
  std::filesystem::rename(file, file + ".2");
  // With a directory at the log path Reopen fails, leaves the flag false and keeps writing to the
  // old handle, which is now the ".2" file.
  std::filesystem::create_directory(file);
  Status s = Reopen(&reopened);
  EXPECT_FALSE(s.ok());
  EXPECT_FALSE(reopened);
  EXPECT_EQ(s.message().rfind("cannot reopen log.file " + file + " (", 0), 0u) << s.message();
  Error("still written");
  EXPECT_NE(testsupport::ReadFile(file + ".2").find("still written"), std::string::npos);
  testsupport::InstallQuietLog();
}

TEST(LogReopen, StandardErrorHasNothingToReopen) {
  // An empty path logs to standard error; the flag starts true so the check shows Reopen clears
  // it.
  ASSERT_TRUE(Init("", "error").ok());
  bool reopened = true;
  EXPECT_TRUE(Reopen(&reopened).ok());
  EXPECT_FALSE(reopened);
  testsupport::InstallQuietLog();
}

// A line written during a request begins with its id; others do not.
TEST(LogInit, LinesOfARequestBeginWithItsId) {
  testsupport::TempDir dir;
  const std::string file = dir.path() + "/ids.log";
  ASSERT_TRUE(Init(file, "info").ok());
  Info("before");
  {
    // While the scoped id lives, each line carries it in brackets after the level; the lines
    // before and after it carry none.
    ScopedRequestId request("K7Q2M9XH4RTA");
    Error("inside");
  }
  Fatal("after");  // flushes
  const std::string text = testsupport::ReadFile(file);
  // Level names are padded to the width of "error", hence two spaces after "info"; Fatal lines are
  // labelled "critical".
  EXPECT_NE(text.find(" info  before\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" error [K7Q2M9XH4RTA] inside\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" critical after\n"), std::string::npos) << text;
  testsupport::InstallQuietLog();
}

}  // namespace
}  // namespace platform::log
