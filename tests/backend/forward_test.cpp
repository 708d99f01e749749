// ssh-command-local, the local keeper of the users' forwarding files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Wraps the text in single quotes for the shell, turning each embedded quote into '\'' (close,
// escaped quote, reopen). For example, a'b becomes 'a'\''b'. Run hands one command line to
// std::system, so names like "a b", "a*" or "a\nb" must arrive as one unchanged argument.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Each test gets two fresh directories. data_ is passed as MAILWEB_DATA, and io_ holds the
// standard input, output and error files, so these never show up in the data tree that the tests
// inspect.
class SshCommandLocal : public testing::Test {
 protected:
  // Runs the built command with `args`, `input` on its standard input and
  // the test's data directory.
  Result Run(const std::vector<std::string>& args, const std::string& input = "") {
    // The input is always written to a file, even when empty, so the command's standard input is a
    // redirect that reaches end of file at once.
    std::string in = io_.Write("in", input);
    std::string line =
        "MAILWEB_DATA=" + Quote(data_.path()) + " " + Quote(MAILWEB_BINARY_DIR "/backend/ssh-command-local");
    for (const auto& a : args) line += " " + Quote(a);
    // Both output files are truncated on every run, so a Result only ever holds the latest
    // command's text.
    line += " <" + Quote(in) + " >" + Quote(io_.path() + "/out") + " 2>" + Quote(io_.path() + "/err");
    int rc = std::system(line.c_str());
    Result r;
    // std::system returns a wait status. A shell or command ended by a signal reports -1, which
    // the tests never mistake for the 0 or 1 they expect.
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = ReadFile(io_.path() + "/out");
    r.err = ReadFile(io_.path() + "/err");
    return r;
  }
  // The command is expected to keep each user's files under <data>/home/<user>, and the tests read
  // them there directly to check the bytes on disk.
  std::string Home(const std::string& user) const { return data_.path() + "/home/" + user; }

  TempDir data_;
  TempDir io_;
};

TEST_F(SshCommandLocal, SavedFilesLoadBackByteForByte) {
  // The content mixes backslashes, quotes, pipes and a leading digit string, so any escaping,
  // quoting or trimming by save or load would change the bytes compared below.
  const std::string forward = "\\1001\na@x.jp\n\"|IFS=' ' && exec /usr/bin/procmail\n";
  const std::string filter = "## header\n\n:0\n|formail -A \"X\" |x 100 |y -- \"m\"@c.jp\n";
  ASSERT_EQ(Run({"1001", "save .forward"}, forward).status, 0);
  ASSERT_EQ(Run({"1001", "save .procmailrc"}, filter).status, 0);
  EXPECT_EQ(ReadFile(Home("1001") + "/.forward"), forward);
  EXPECT_EQ(ReadFile(Home("1001") + "/.procmailrc"), filter);
  Result r = Run({"1001", "load .forward"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, forward);
  EXPECT_EQ(Run({"1001", "load .procmailrc"}).out, filter);
  // another user's files are apart
  EXPECT_EQ(Run({"taro", "load .forward"}).out, "");
  // Saving empty input leaves an empty file rather than keeping the old content.
  ASSERT_EQ(Run({"1001", "save .forward"}, "").status, 0);
  EXPECT_EQ(Run({"1001", "load .forward"}).out, "");
}

// The deep health check's question: the stand-in answers, and says it is one.
TEST_F(SshCommandLocal, CheckAnswersWithANoteThatItIsTheStandIn) {
  Result r = Run({"--check"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "note: local stand-in: forwarding files are kept in " + data_.path() +
                       "/home on this host, not on the mail host\n");
  // Answering the check must not create the home folder as a side effect.
  EXPECT_FALSE(fs::exists(data_.path() + "/home")) << "the check made a folder";
}

TEST_F(SshCommandLocal, MissingFileLoadsAsNoLines) {
  // A file that was never saved is not an error: status 0 and empty output.
  for (const char* request : {"load .forward", "load .procmailrc"}) {
    Result r = Run({"taro", request});
    EXPECT_EQ(r.status, 0) << request << r.err;
    EXPECT_EQ(r.out, "") << request;
  }
}

TEST_F(SshCommandLocal, RefusesUserNamesThatCouldLeaveTheUsersFolder) {
  // Every name is tried with both load and save, including save with input, and each must be
  // refused with status 1 before anything is written.
  for (const std::string user :
       {"", ".", "..", "../x", "../../etc", "-x", "--help", "a/b", "/abs", ".hidden", "a b", "a\nb", "a*"}) {
    for (const std::string request : {"load .forward", "save .forward"}) {
      Result r = Run({user, request}, "x@y.jp\n");
      EXPECT_EQ(r.status, 1) << "[" << user << "] " << request;
      EXPECT_NE(r.err.find("invalid user name"), std::string::npos) << r.err;
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_FALSE(fs::exists(data_.path() + "/home")) << "nothing was written";
  // A name like "../x" that escaped the users' folder would have created data/x.
  EXPECT_FALSE(fs::exists(data_.path() + "/x"));
}

TEST_F(SshCommandLocal, RefusesOtherRequestsAndArgumentCounts) {
  // The request must match exactly. A double space, a trailing space, upper case, an unknown file
  // name or a path in the file name is refused, as is any argument count other than two.
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"taro"},
      {"taro", "load .forward", "extra"},
      {"taro", "load"},
      {"taro", "load .bashrc"},
      {"taro", "save ../.forward"},
      {"taro", "save .forward/x"},
      {"taro", "load  .forward"},
      {"taro", "LOAD .forward"},
      {"taro", "delete .forward"},
      {"taro", "load .forward "},
  };
  for (const auto& args : refused) {
    Result r = Run(args, "x\n");
    EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
    EXPECT_FALSE(r.err.empty()) << testing::PrintToString(args);
  }
  EXPECT_FALSE(fs::exists(data_.path() + "/home"));
}

TEST_F(SshCommandLocal, SaveReplacesTheFileByRenameAndLeavesNoTemporaryFile) {
  ASSERT_EQ(Run({"taro", "save .forward"}, "old@x.jp\n").status, 0);
  // A second name for the old file shows whether it was overwritten in place.
  const std::string keep = data_.path() + "/old-forward";
  // The hard link shares the file's inode. Writing in place would show the new content through
  // keep as well, while a rename puts a new inode under the name and keep retains the old bytes.
  fs::create_hard_link(Home("taro") + "/.forward", keep);
  ASSERT_EQ(Run({"taro", "save .forward"}, "new@x.jp\n").status, 0);
  EXPECT_EQ(ReadFile(Home("taro") + "/.forward"), "new@x.jp\n");
  EXPECT_EQ(ReadFile(keep), "old@x.jp\n");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(Home("taro"))) names.push_back(e.path().filename().string());
  // Only .forward may remain, so the temporary file used for the rename must not be left behind.
  EXPECT_EQ(names, std::vector<std::string>{".forward"});
}

TEST_F(SshCommandLocal, FailedSaveKeepsTheOldFileAndNoTemporaryFile) {
  ASSERT_EQ(Run({"taro", "save .forward"}, "old@x.jp\n").status, 0);
  // The non-empty folder stays at .procmailrc, so the listing below still expects that name next
  // to .forward.
  fs::create_directories(Home("taro") + "/.procmailrc/blocker");  // a folder cannot be replaced by a file
  Result r = Run({"taro", "save .procmailrc"}, "new\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot replace"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(Home("taro") + "/.forward"), "old@x.jp\n");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(Home("taro"))) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // directory_iterator gives no fixed order, hence the sort before comparing.
  EXPECT_EQ(names, (std::vector<std::string>{".forward", ".procmailrc"})) << "no temporary file is left";
}

}  // namespace
