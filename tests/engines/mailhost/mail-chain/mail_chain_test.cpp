// Mobile forwarding for real, on this machine as the mail host: a message
// goes through procmail with the mail-filter file that the site writes
// (models::ProcmailrcText), run by the forwarding file's own procmail line
// (models::ForwardFileText); formail adds the loop guard, cut-mail-text
// (at the recipe's fixed path) cuts it, and Postfix's sendmail resends it
// to a throwaway Postfix that files it in a mailbox.
//
// Needs root (the recipe's fixed path, and Postfix's MAIL_CONFIG); skips
// with a message otherwise, or when that path holds something else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../cut-text/parsed_copy.h"
#include "models/forward.h"
#include "postfix_instance.h"
#include "support/daemons.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Base64;
using testsupport::Encode;

const std::string kProgram = MAILWEB_BINARY_DIR "/engines/mailhost/cut-mail-text";
const fs::path kCutPath = "/var/www/vesk-mail/bin/cutMailText.pl";

// The recipe's fixed path as a link to the built program while it lives;
// the link and the folders made for it are removed afterwards. A link to a
// built program left by an earlier run (of any build folder) is taken over.
class FixedPathLink {
 public:
  FixedPathLink() {
    std::error_code ec;
    if (fs::is_symlink(kCutPath, ec)) {
      if (!fs::read_symlink(kCutPath, ec).string().ends_with("/engines/mailhost/cut-mail-text")) {
        skip_ = kCutPath.string() + " is a link to something else than a built cut-mail-text: not replaced";
        return;
      }
      fs::remove(kCutPath);
    } else if (fs::exists(kCutPath, ec)) {
      skip_ = kCutPath.string() + " exists (an installed mailweb-mailhost?): not replaced";
      return;
    }
    for (fs::path p = kCutPath.parent_path(); !fs::exists(p); p = p.parent_path()) made_.insert(made_.begin(), p);
    for (const auto& p : made_) fs::create_directory(p);
    fs::create_symlink(kProgram, kCutPath);
    linked_ = true;
  }
  ~FixedPathLink() {
    if (!linked_) return;
    std::error_code ec;
    fs::remove(kCutPath, ec);
    for (auto p = made_.rbegin(); p != made_.rend(); ++p) fs::remove(*p, ec);  // only when empty
  }
  FixedPathLink(const FixedPathLink&) = delete;
  FixedPathLink& operator=(const FixedPathLink&) = delete;

  const std::string& skip() const { return skip_; }

 private:
  std::vector<fs::path> made_;
  bool linked_ = false;
  std::string skip_;
};

// The forwarding file's procmail line as the mail server runs it (sh -c),
// with "$@" before its "|| exit 75" to pass the test's own procmail
// arguments: where Postfix's configuration is (procmail clears its
// environment, so MAIL_CONFIG goes in as an assignment), where procmail's
// log and its fallback mailbox go, and the mail-filter file (procmail takes
// root's own otherwise).
std::string ProcmailCommand(const std::string& forward_file) {
  std::string line = forward_file.substr(0, forward_file.find('\n'));
  // "|COMMAND" with \" for each double quote inside.
  std::string command = line.substr(2, line.size() - 3);
  for (size_t p = command.find("\\\""); p != std::string::npos; p = command.find("\\\"", p + 1)) command.erase(p, 1);
  command.insert(command.find(" || exit 75"), " \"$@\"");
  return command;
}

TEST(MailChain, JapaneseMultipartReachesTheMobileMailboxCut) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: it links " << kCutPath << " and runs Postfix's sendmail with MAIL_CONFIG";
  for (const char* program : {"/usr/bin/procmail", "/usr/bin/formail", "/usr/lib/sendmail", "/usr/sbin/postfix"}) {
    ASSERT_TRUE(fs::exists(program)) << program << " is missing: run scripts/setup";
  }
  FixedPathLink link;
  if (!link.skip().empty()) GTEST_SKIP() << link.skip();
  testsupport::PostfixInstance postfix("mobile.example.ne.jp");
  ASSERT_EQ(postfix.error(), "");

  // The user hanako forwards to one mobile address, 30 characters.
  const models::ForwardSite site{"example.ac.jp", "MAILER-DAEMON@example.ac.jp", "postmaster@mobile.example.ne.jp"};
  const std::vector<models::EmailAndSizeMax> mobiles{{"hanako.k@mobile.example.ne.jp", 30}};
  const std::string procmailrc = postfix.dir() + "/procmailrc";
  {
    std::ofstream(procmailrc) << models::ProcmailrcText(site, "hanako", mobiles);
  }
  chmod(procmailrc.c_str(), 0644);
  const std::string command = ProcmailCommand(models::ForwardFileText("hanako", {.MobileAddresses = mobiles}));
  const std::vector<std::string> procmail = {"/bin/sh",
                                             "-c",
                                             command,
                                             "sh",
                                             "MAIL_CONFIG=" + postfix.config_dir(),
                                             "LOGFILE=" + postfix.dir() + "/procmail.log",
                                             "DEFAULT=" + postfix.dir() + "/undelivered",
                                             "ORGMAIL=" + postfix.dir() + "/undelivered",
                                             procmailrc};

  const std::string body = "山田です。明日の会議は十時から第二会議室で行います。資料は添付のとおりです。よろしくお願いします。";
  const std::string subject = "会議のお知らせ";
  const std::string message =
      "From: =?ISO-2022-JP?B?" + Base64(Encode("山田 太郎", "ISO-2022-JP")) + "?= <taro@example.org>\n"
      "To: hanako@example.ac.jp\n"
      "Subject: =?ISO-2022-JP?B?" + Base64(Encode(subject, "ISO-2022-JP")) + "?=\n"
      "Date: Tue, 2 Jan 2024 09:30:00 +0900\n"
      "Message-ID: <chain-1@example.org>\n"
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"mixed\"\n\n"
      "--mixed\nContent-Type: multipart/alternative; boundary=\"alt\"\n\n"
      "--alt\nContent-Type: text/plain; charset=ISO-2022-JP\nContent-Transfer-Encoding: 7bit\n\n" +
      Encode(body, "ISO-2022-JP") +
      "\n--alt\nContent-Type: text/html; charset=UTF-8\nContent-Transfer-Encoding: base64\n\n" +
      Base64("<p>" + body + "</p>") +
      "\n--alt--\n"
      "--mixed\nContent-Type: application/pdf; name=\"a.pdf\"\nContent-Disposition: attachment; filename=\"a.pdf\"\n"
      "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n--mixed--\n";
  testsupport::CommandResult run = testsupport::RunCommand(procmail, message, {{"SENDER", "taro@example.org"}});
  ASSERT_EQ(run.status, 0) << run.err << testsupport::ReadFile(postfix.dir() + "/procmail.log");

  const std::string box = postfix.WaitForMailbox("chain-1@example.org");
  ASSERT_NE(box, "") << "nothing arrived\nprocmail: " << testsupport::ReadFile(postfix.dir() + "/procmail.log")
                     << "\npostfix: " << postfix.Log();
  EXPECT_EQ(testsupport::ReadFile(postfix.dir() + "/undelivered"), "");
  // The mailbox holds one message: its "From " line, then the message.
  ASSERT_TRUE(box.starts_with("From taro@example.org ")) << box;
  const std::string delivered = box.substr(box.find('\n') + 1);
  testsupport::ParsedCopy copy = testsupport::ParseCopy(delivered);
  EXPECT_EQ(copy.Get("Return-Path"), "<taro@example.org>");  // the envelope sender, from $SENDER
  EXPECT_EQ(copy.Get("Delivered-To"), "hanako.k@mobile.example.ne.jp");
  EXPECT_EQ(copy.Get("Subject"), subject);
  EXPECT_EQ(copy.from_name, "山田 太郎");
  EXPECT_EQ(copy.from_addr, "taro@example.org");
  EXPECT_EQ(copy.Get("X-Loop"), "hanako@example.ac.jp");
  EXPECT_EQ(copy.content_type, "text/plain; charset=UTF-8");
  // The first 30 characters of the text/plain version, then the note.
  EXPECT_EQ(copy.text, "山田です。明日の会議は十時から第二会議室で行います。資料は添\n[添付ファイル1件省略]\n");

  // What came back carries this user's guard: the recipe throws it away.
  testsupport::CommandResult again = testsupport::RunCommand(procmail, delivered, {{"SENDER", "taro@example.org"}});
  ASSERT_EQ(again.status, 0) << again.err;
  const std::string log = testsupport::ReadFile(postfix.dir() + "/procmail.log");
  EXPECT_NE(log.find("Folder: /dev/null"), std::string::npos) << log;
  EXPECT_EQ(testsupport::ReadFile(postfix.dir() + "/undelivered"), "");
}

}  // namespace
