// ssh-command-local of the mail-host engine and mailweb-mailhost, its forced
// command, against a real sshd and real accounts; and the site's forwarding
// page through them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mailhost_fixture.h"
#include "support/app_server.h"
#include "support/log_capture.h"
#include "support/daemons.h"
#include "support/http.h"
#include "support/page_reading.h"
#include "support/temp_dir.h"

namespace {

using testsupport::CommandResult;
using testsupport::HostUser;
using testsupport::ReadFile;
using testsupport::RunCommand;

// Adjacent string literals join at compile time, so MAILWEB_BINARY_DIR must expand to a string
// literal; both programs under test are found below this folder.
const std::string kBin = MAILWEB_BINARY_DIR "/engines/mailhost";
const std::string kForcedCommand = kBin + "/forced-command/mailweb-mailhost";

// Writes a file as this process (root).
void Write(const std::string& path, const std::string& content) {
  // The temporary stream is closed at the end of the statement and errors go unchecked; because
  // the tests run as root, the file belongs to root until a test chowns it, which the ownership
  // refusals rely on.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// One MailHost serves the whole suite, so accounts and sshd are made once; each test starts from
// the default settings and two empty homes.
class MailHostTest : public testing::Test {
 protected:
  // A failed setup does not throw: the reason waits in error(), and SetUp reports it in every test
  // instead of running against a half-made host.
  static void SetUpTestSuite() { host_ = new testsupport::MailHost(); }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(host_->error(), "");
    // Several tests append lines to the settings; writing the defaults again keeps them from
    // leaking into the next test.
    host_->WriteSettings();
    for (const HostUser* u : {&host_->taro(), &host_->hanako()}) {
      // Only the two ordinary accounts are emptied; remove() deletes a symbolic link itself, not
      // its target, and throws on a non-empty folder, which no test makes.
      for (const auto& entry : std::filesystem::directory_iterator(u->home)) std::filesystem::remove(entry.path());
    }
  }

  static CommandResult Ssh(const std::string& user, const std::string& request, const std::string& input = "") {
    // The user and the request go as separate arguments, and the call passes through ssh and the
    // forced command, so status, output and standard error are what the site gets.
    return RunCommand({kBin + "/ssh-command-local", user, request}, input);
  }
  // The names in `home`, sorted.
  static std::vector<std::string> Names(const std::string& home) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(home)) names.push_back(entry.path().filename());
    // directory_iterator has no set order, so names are sorted before being compared with sorted
    // lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  static testsupport::MailHost* host_;
};

testsupport::MailHost* MailHostTest::host_ = nullptr;

TEST_F(MailHostTest, SavesAndLoadsBothFilesAsTheUser) {
  const HostUser& taro = host_->taro();
  for (const std::string file : {".forward", ".procmailrc"}) {
    // The backslash, the blank line and the missing final newline mean that any escaping, trimming
    // or added line end would break the comparison.
    const std::string content = "\\" + taro.name + "\na@x.jp\n\nno line end at the end";
    CommandResult r = Ssh(taro.name, "save " + file, content);
    ASSERT_EQ(r.status, 0) << r.err << host_->Log();
    EXPECT_EQ(ReadFile(taro.home + "/" + file), content);
    struct stat st;
    // lstat looks at the entry itself, so a link left in place of the file would fail the owner
    // and mode checks.
    ASSERT_EQ(::lstat((taro.home + "/" + file).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, taro.uid);
    EXPECT_EQ(st.st_gid, taro.gid);
    // Masking with 07777 drops the file-type bits but keeps setuid, setgid and sticky, so 0644
    // also proves none of those is set.
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    r = Ssh(taro.name, "load " + file);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, content);
  }
  // Replaced again, and nothing left beside the two files.
  ASSERT_EQ(Ssh(taro.name, "save .forward", "b@x.jp\n").status, 0);
  EXPECT_EQ(ReadFile(taro.home + "/.forward"), "b@x.jp\n");
  EXPECT_EQ(Names(taro.home), (std::vector<std::string>{".forward", ".procmailrc"}));
}

TEST_F(MailHostTest, AMissingFileLoadsAsEmpty) {
  // SetUp emptied hanako's home, so the file is absent; the load must still succeed with no output
  // and nothing on standard error.
  CommandResult r = Ssh(host_->hanako().name, "load .procmailrc");
  EXPECT_EQ(r.status, 0) << r.err << host_->Log();
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST_F(MailHostTest, RefusesOtherUsersFilesAndOperations) {
  struct Case {
    std::string user;
    std::string request;
    std::string reason;
  };
  // Each case must end with status 1, its reason and no output; root is refused like any system
  // account, and user names shaped like paths or ssh options are refused by their form. Input is
  // fed every time, so a save would have something to write.
  const Case cases[] = {
      {host_->system().name, "load .forward", "refused: mailweb-test-sys is a system account"},
      {host_->system().name, "save .forward", "refused: mailweb-test-sys is a system account"},
      {"root", "save .forward", "refused: root is a system account"},
      {"mailweb-test-nobody", "load .forward", "no such user: mailweb-test-nobody"},
      {host_->taro().name, "load .bashrc", "invalid file name: .bashrc"},
      {host_->taro().name, "save ../.forward", "invalid file name: ../.forward"},
      {host_->taro().name, "delete .forward", "invalid operation: delete"},
      {host_->taro().name, "load  .forward", "invalid file name:  .forward"},
      {"../root", "load .forward", "invalid user name: ../root"},
      {"-oProxyCommand=x", "load .forward", "invalid user name: -oProxyCommand=x"},
  };
  for (const auto& c : cases) {
    CommandResult r = Ssh(c.user, c.request, "x@y.jp\n");
    EXPECT_EQ(r.status, 1) << c.user << " " << c.request;
    EXPECT_EQ(r.Reason(), c.reason) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // None of the refused saves, not even those with a bad file name, left a file behind.
  EXPECT_EQ(Names(host_->taro().home), std::vector<std::string>{});
}

TEST_F(MailHostTest, ForcedCommandTakesOnlyAStrictRequest) {
  const std::string taro = host_->taro().name;
  struct Case {
    const char* request;  // nullptr: unset
    std::string reason;
  };
  // As the reasons show, the request splits at single spaces into user, operation and file name,
  // and the file name keeps the rest: a double space leaves an empty operation, and a third word
  // stays part of the file name.
  const Case cases[] = {
      {nullptr, "no request: run as the forced command of an ssh key"},
      {"", "invalid request: "},
      {"mailweb-test-taro", "invalid request: mailweb-test-taro"},
      {"mailweb-test-taro load .forward extra", "invalid file name: .forward extra"},
      {"mailweb-test-taro load .forward\n", "invalid file name: .forward"},
      {"mailweb-test-taro  load .forward", "invalid operation: "},
      {"mailweb-test-taro cat /etc/shadow", "invalid operation: cat"},
      {"mailweb-test-taro;id load .forward", "invalid user name: mailweb-test-taro;id"},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> env;
    if (c.request != nullptr) env.emplace_back("SSH_ORIGINAL_COMMAND", c.request);
    // The unset case runs through env -u, so the variable is gone even if this process happens to
    // carry it.
    CommandResult r = c.request != nullptr
                          ? RunCommand({kForcedCommand}, "", env)
                          : RunCommand({"/usr/bin/env", "-u", "SSH_ORIGINAL_COMMAND", kForcedCommand});
    EXPECT_EQ(r.status, 1) << (c.request ? c.request : "(unset)");
    EXPECT_EQ(r.Reason(), c.reason);
  }
  // The minimum uid is the administrator's: taro is a system account above his uid.
  const std::string above = std::to_string(host_->taro().uid + 1);
  CommandResult r =
      RunCommand({kForcedCommand, "--min-uid", above}, "", {{"SSH_ORIGINAL_COMMAND", taro + " load .forward"}});
  EXPECT_EQ(r.Reason(), "refused: " + taro + " is a system account");
  // rfind from position 0 matches only at the start, so this checks that the reason begins with
  // "usage:".
  for (const char* bad : {"0", "-5", "x"}) {
    r = RunCommand({kForcedCommand, "--min-uid", bad}, "", {{"SSH_ORIGINAL_COMMAND", taro + " load .forward"}});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_EQ(r.Reason().rfind("usage:", 0), 0u) << r.err;
  }
}

// A save takes at most 64 KiB; a larger input is refused whole, leaving the
// old file and no temporary one, and is read only up to the cap (an endless
// input still ends the save). Run directly, as sshd would run it.
TEST_F(MailHostTest, ForcedCommandRefusesASaveOverTheCap) {
  const HostUser& taro = host_->taro();
  const std::string request = taro.name + " save .forward";
  const std::string refusal = "refused: the new .forward of " + taro.name + " is larger than 65536 bytes";
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    std::string input;
    bool saved;
  };
  // 65536 bytes is exactly the cap and is saved, 65537 is one byte over, and 8 << 20 is 8,388,608
  // bytes.
  const Case cases[] = {
      {"exactly the cap", {kForcedCommand}, std::string(65536, 'a'), true},
      {"one byte over", {kForcedCommand}, std::string(65537, 'b'), false},
      {"several megabytes", {kForcedCommand}, std::string(8 << 20, 'c'), false},
      {"an input that never ends", {"/bin/sh", "-c", "/usr/bin/yes | exec \"$0\"", kForcedCommand}, "", false},
  };
  for (const auto& c : cases) {
    Write(taro.home + "/.forward", "old@x.jp\n");
    // The old .forward must belong to taro, since a root-owned one would be refused for its owner
    // before its size is checked.
    ASSERT_EQ(::chown((taro.home + "/.forward").c_str(), taro.uid, taro.gid), 0);
    CommandResult r = RunCommand(c.argv, c.input, {{"SSH_ORIGINAL_COMMAND", request}});
    EXPECT_EQ(ReadFile(taro.home + "/.forward"), c.saved ? c.input : "old@x.jp\n") << c.what;
    EXPECT_EQ(Names(taro.home), std::vector<std::string>{".forward"}) << c.what;
    if (c.saved) {
      EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    } else {
      EXPECT_EQ(r.status, 1) << c.what;
      EXPECT_EQ(r.Reason(), refusal) << c.what << ": " << r.err;
    }
  }

  // Through ssh the web server gets the same status and reason.
  CommandResult r = Ssh(taro.name, "save .procmailrc", std::string(100000, 'd'));
  EXPECT_EQ(r.status, 1) << r.err << host_->Log();
  EXPECT_EQ(r.Reason(), "refused: the new .procmailrc of " + taro.name + " is larger than 65536 bytes");
  EXPECT_EQ(Names(taro.home), std::vector<std::string>{".forward"});
}

TEST_F(MailHostTest, NeverFollowsSymbolicLinksOrTouchesOthersFiles) {
  const HostUser& taro = host_->taro();
  const std::string victim = host_->dir() + "/victim";
  const std::string forward = taro.home + "/.forward";
  const std::string procmailrc = taro.home + "/.procmailrc";
  Write(victim, "root's own\n");
  // .forward now points at root's file outside the home; a load must not read through it and a
  // save must not write through it.
  std::filesystem::create_symlink(victim, forward);
  for (const std::string op : {"load", "save"}) {
    CommandResult r = Ssh(taro.name, op + " .forward", "evil@x.jp\n");
    EXPECT_EQ(r.status, 1) << op;
    EXPECT_EQ(r.Reason(), "refused: .forward of mailweb-test-taro is a symbolic link") << op;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(ReadFile(victim), "root's own\n");
  EXPECT_TRUE(std::filesystem::is_symlink(forward));

  // A file of another owner (root) in the user's home.
  Write(procmailrc, "root's\n");
  for (const std::string op : {"load", "save"}) {
    CommandResult r = Ssh(taro.name, op + " .procmailrc", "x\n");
    EXPECT_EQ(r.Reason(), "refused: .procmailrc of mailweb-test-taro is not owned by mailweb-test-taro") << op;
  }
  EXPECT_EQ(ReadFile(procmailrc), "root's\n");

  // A FIFO must not hang a load.
  ::unlink(procmailrc.c_str());
  ASSERT_EQ(::mkfifo(procmailrc.c_str(), 0644), 0);
  // Giving the FIFO to taro lets the owner check pass, so the refusal can come only from the
  // file-type check.
  ASSERT_EQ(::chown(procmailrc.c_str(), taro.uid, taro.gid), 0);
  EXPECT_EQ(Ssh(taro.name, "load .procmailrc").Reason(),
            "refused: .procmailrc of mailweb-test-taro is not a regular file");
}

TEST_F(MailHostTest, RefusesAHomeThatIsALinkOrAnothersHome) {
  const HostUser& hanako = host_->hanako();
  const std::string moved = hanako.home + ".real";
  std::filesystem::rename(hanako.home, moved);
  // hanako's home becomes a link to taro's home, so a followed link would put hanako's save in
  // taro's folder.
  std::filesystem::create_directory_symlink(host_->taro().home, hanako.home);
  CommandResult linked = Ssh(hanako.name, "save .forward", "x@y.jp\n");
  // The real home is put back before any expectation, so later tests and the fixture's userdel
  // find it as it was.
  std::filesystem::remove(hanako.home);
  std::filesystem::rename(moved, hanako.home);
  EXPECT_EQ(linked.status, 1);
  EXPECT_EQ(linked.Reason(), "refused: the home of mailweb-test-hanako is a symbolic link");
  EXPECT_EQ(Names(host_->taro().home), std::vector<std::string>{});

  ASSERT_EQ(::chown(hanako.home.c_str(), 0, 0), 0);
  CommandResult foreign = Ssh(hanako.name, "save .forward", "x@y.jp\n");
  ASSERT_EQ(::chown(hanako.home.c_str(), hanako.uid, hanako.gid), 0);
  EXPECT_EQ(foreign.Reason(), "refused: the home of mailweb-test-hanako is not owned by mailweb-test-hanako");
  EXPECT_EQ(Names(hanako.home), std::vector<std::string>{});
}

TEST_F(MailHostTest, ClientInsistsOnTheKnownHostKeyAndAPrivateKeyFile) {
  // The wrong file holds another key for the same host and port; 255 is ssh's own failure status,
  // distinct from the forced command's 1.
  host_->WriteSettings("known_hosts_file = " + host_->dir() + "/wrong_known_hosts\n");
  CommandResult r = Ssh(host_->taro().name, "save .forward", "x@y.jp\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("Host key verification failed."), std::string::npos) << r.err;
  EXPECT_EQ(Names(host_->taro().home), std::vector<std::string>{});

  host_->WriteSettings();
  const std::string key = host_->dir() + "/client_key";
  ::chmod(key.c_str(), 0644);
  r = Ssh(host_->taro().name, "load .forward");
  ::chmod(key.c_str(), 0600);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.Reason().find("chmod 600"), std::string::npos) << r.err;
}

// The deep health check's question: the settings, the key and the files
// they name, without a connection (the mail host answers only requests for
// a user's files).
TEST_F(MailHostTest, CheckAnswersFromTheSettingsAlone) {
  // Later keys win, so each extra line overrides the default it names; an unreachable host passes
  // because the check never connects.
  struct Case {
    const char* what;
    std::string extra;
    int status;
    std::string reason;
  } cases[] = {
      {"sound settings", "", 0, ""},
      {"a host that does not answer is not asked", "host = 192.0.2.1\n", 0, ""},
      {"no host", "host =\n", 1, "[mailhost] host is not set or invalid"},
      {"a known-hosts file that is not there", "known_hosts_file = " + host_->dir() + "/none\n", 1,
       "[mailhost] known_hosts_file " + host_->dir() + "/none: No such file or directory"},
      {"no ssh program", "ssh = " + host_->dir() + "/no-ssh\n", 1,
       "[mailhost] ssh " + host_->dir() + "/no-ssh: No such file or directory"},
  };
  for (const auto& c : cases) {
    host_->WriteSettings(c.extra);
    CommandResult r = RunCommand({kBin + "/ssh-command-local", "--check"});
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_EQ(r.Reason(), c.reason) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
  }
  const std::string key = host_->dir() + "/client_key";
  host_->WriteSettings();
  ::chmod(key.c_str(), 0644);
  CommandResult r = RunCommand({kBin + "/ssh-command-local", "--check"});
  ::chmod(key.c_str(), 0600);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.Reason().find("chmod 600"), std::string::npos) << r.err;
}

// The site on the mail-host engine: the forwarding page loads and saves the
// signed-in user's files on the mail host.
TEST_F(MailHostTest, SiteForwardingPageUsesTheMailHost) {
  testsupport::PathPrepend path(kBin);
  testsupport::AppServer app;
  const HostUser& taro = host_->taro();
  testsupport::Browser b(app.port());
  testsupport::SignInAs(b, app, {taro.name, taro.name, {"taro@example.ac.jp"}});

  testsupport::Response r = b.Post("/forward", {{"forward.Local", "true"},
                                                {"addressesStr", "a@x.jp\nb@x.jp"},
                                                {"mobileAddressesSizesStr", "m@c.jp 50"},
                                                {"confirm", "1"}});
  ASSERT_EQ(r.status, 302) << r.body;
  const std::string forward = ReadFile(taro.home + "/.forward");
  // Only the text before the line starting with "|IFS is compared; if that line were missing, find
  // gives npos and substr keeps the whole file.
  EXPECT_EQ(forward.substr(0, forward.find("\"|IFS")), "\\" + taro.name + "\na@x.jp\nb@x.jp\n");
  EXPECT_NE(ReadFile(taro.home + "/.procmailrc").find("cutMailText.pl 50 "), std::string::npos);
  testsupport::Response page = b.Get("/forward");
  EXPECT_TRUE(page.Has("転送設定を変更しました。")) << page.body;
  EXPECT_EQ(testsupport::TextArea(page, "addressesStr"), "a@x.jp\nb@x.jp");
  EXPECT_EQ(testsupport::TextArea(page, "mobileAddressesSizesStr"), "m@c.jp 50\n");

  // A system account's files are out of reach: the page says the settings
  // could not be read, the log says why.
  testsupport::Browser sys(app.port());
  testsupport::SignInAs(sys, app, {host_->system().name, host_->system().name, {"sys@example.ac.jp"}});
  // The capture starts before the request, so the reason logged while serving the page is caught.
  testsupport::LogCapture log;
  page = sys.Get("/forward");
  EXPECT_TRUE(page.Has("現在の転送設定の取得に失敗しました。(お問い合わせ番号: ")) << page.body;
  // The page shows only a generic failure with an inquiry number; the reason appears in the log
  // alone.
  EXPECT_FALSE(page.Has("system account")) << page.body;
  EXPECT_TRUE(log.AnyHolds("refused: mailweb-test-sys is a system account"));
}

}  // namespace
