// Whether a list's archive folder can be removed, proved before a list is
// deleted: mm-archive-remove's dry run (which uses the same check as
// mm-delete's archive_dir) as the list server's own user and as an
// unprivileged one, and the sudo rule that the admin guide gives.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/daemons.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::CommandResult;
using testsupport::RunCommand;

const std::string kProgram = std::string(MAILWEB_BINARY_DIR) + "/engines/mailman3/mm-archive-remove";
const std::string kAddress = "team@lists.example.ac.jp";

// Runs `argv` as the system user `user` (through setpriv, so only as root).
CommandResult RunAs(const std::string& user, std::vector<std::string> argv) {
  const passwd* pw = ::getpwnam(user.c_str());
  if (pw == nullptr) return {};
  std::vector<std::string> command = {"/usr/bin/setpriv", "--reuid=" + std::to_string(pw->pw_uid),
                                      "--regid=" + std::to_string(pw->pw_gid), "--clear-groups", "--"};
  command.insert(command.end(), argv.begin(), argv.end());
  return RunCommand(command);
}

void Own(const fs::path& path, const std::string& user, mode_t mode) {
  const passwd* pw = ::getpwnam(user.c_str());
  ASSERT_NE(pw, nullptr) << user;
  ASSERT_EQ(::chown(path.c_str(), pw->pw_uid, pw->pw_gid), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

class ArchiveRemoveTest : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as the list server's user";
    if (::getpwnam("list") == nullptr || ::getpwnam("nobody") == nullptr) GTEST_SKIP() << "no users list and nobody";
    ::chmod(dir_.path().c_str(), 0755);  // the other users walk through it
    root_ = dir_.path() + "/prototype";
    fs::create_directories(fs::path(root_) / kAddress / "new");
    std::ofstream(fs::path(root_) / kAddress / "new" / "1.msg") << "Subject: x\n\nx\n";
    // As Mailman leaves them: every folder the list server's, closed to others.
    Own(root_, "list", 0700);
    Own(fs::path(root_) / kAddress, "list", 0700);
    Own(fs::path(root_) / kAddress / "new", "list", 0700);
  }

  testsupport::TempDir dir_;
  std::string root_;
};

TEST_F(ArchiveRemoveTest, AFolderThatCannotBeSeenIsNotTakenForMissing) {
  const std::string folder = root_ + "/" + kAddress;
  CommandResult r = RunAs("nobody", {kProgram, root_, "--dry-run", kAddress});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.Reason(), "cannot see " + folder + ": Permission denied");

  // Seen, but a folder inside cannot be emptied.
  Own(root_, "nobody", 0755);
  Own(folder, "nobody", 0755);
  r = RunAs("nobody", {kProgram, root_, "--dry-run", kAddress});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.Reason(), "cannot empty " + folder + "/new: Permission denied");
  EXPECT_TRUE(fs::exists(folder + "/new/1.msg")) << "a dry run removes nothing";
}

TEST_F(ArchiveRemoveTest, TheListServersUserChecksThenRemoves) {
  const std::string folder = root_ + "/" + kAddress;
  EXPECT_EQ(RunAs("list", {kProgram, root_, "--dry-run", kAddress}).status, 0);
  EXPECT_TRUE(fs::exists(folder + "/new/1.msg"));
  EXPECT_EQ(RunAs("list", {kProgram, root_, kAddress}).status, 0);
  EXPECT_FALSE(fs::exists(folder));
  // Gone already: nothing to do, no error.
  EXPECT_EQ(RunAs("list", {kProgram, root_, "--dry-run", kAddress}).status, 0);
  EXPECT_EQ(RunAs("list", {kProgram, root_, kAddress}).status, 0);
}

TEST_F(ArchiveRemoveTest, TheAddressIsDataNeverAPathOrAnOption) {
  for (const std::string address : {"", "../prototype", "x@y/../../etc", "-rf", "@x", ".hidden@x"}) {
    CommandResult r = RunAs("list", {kProgram, root_, address});
    EXPECT_EQ(r.status, 1) << address;
    EXPECT_EQ(r.Reason(), "not a list address: " + address);
  }
  EXPECT_EQ(RunAs("list", {kProgram, root_}).Reason(), "usage: mm-archive-remove FOLDER [--dry-run] ADDRESS");
  EXPECT_TRUE(fs::exists(root_ + "/" + kAddress + "/new/1.msg"));
}

// The rule of the admin guide, for the user the site runs as (here nobody):
// the list server's user may run the program on the prototype folder alone.
TEST_F(ArchiveRemoveTest, TheSudoRuleLetsTheSiteRemoveThroughTheListServersUserOnly) {
  if (!fs::exists("/usr/bin/sudo")) GTEST_SKIP() << "sudo is not installed";
  const std::string rule_file = "/etc/sudoers.d/mailweb-test-" + std::to_string(::getpid());
  {
    std::ofstream rule(rule_file);
    rule << "nobody ALL=(list) NOPASSWD: " << kProgram << " " << root_ << " *\n";
  }
  ::chmod(rule_file.c_str(), 0440);
  struct RemoveRule {
    std::string path;
    ~RemoveRule() { fs::remove(path); }
  } remove_rule{rule_file};
  ASSERT_EQ(RunCommand({"/usr/sbin/visudo", "-cf", rule_file}).status, 0);

  const std::vector<std::string> sudo = {"/usr/bin/sudo", "-n", "-u", "list", kProgram};
  auto with = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = sudo;
    argv.insert(argv.end(), args.begin(), args.end());
    return RunAs("nobody", argv);
  };
  EXPECT_EQ(with({root_, "--dry-run", kAddress}).status, 0);
  EXPECT_NE(with({dir_.path(), "--dry-run", "prototype"}).status, 0) << "another folder is refused by sudo";
  EXPECT_EQ(with({root_, kAddress}).status, 0);
  EXPECT_FALSE(fs::exists(root_ + "/" + kAddress));
}

}  // namespace
