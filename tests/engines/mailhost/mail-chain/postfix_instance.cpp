/*
 * Runs a private Postfix under a temporary folder. The constructor lays out conf, queue, data and
 * mail folders with the owners that Postfix's daemons and virtual delivery need. It writes a
 * main.cf that accepts only `domain` and files every message for it into the one mailbox file
 * mail/box, and a master.cf with just the local-submission and delivery services. It then starts
 * Postfix and records the master's pid from its pid file, or sets error_ when a step fails. The
 * destructor stops the master by that pid, WaitForMailbox polls the mailbox, and Log reads the
 * instance's own log file.
 */
#include "postfix_instance.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/daemons.h"

namespace testsupport {

namespace {

// Whether `pid` is still running (a zombie left to an init that does not
// reap counts as ended).
bool Running(pid_t pid) {
  // The command name sits in parentheses and may itself hold ')' or spaces, so the state letter is
  // taken two places after the last ')'; "123 (master) S ..." gives 'S'. A file that cannot be
  // read, as after the process is reaped, counts as not running.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z';
}

}  // namespace

PostfixInstance::PostfixInstance(const std::string& domain) {
  const std::string& d = dir_.path();
  // Passed with -c to postfix, and given to callers for MAIL_CONFIG.
  config_dir_ = d + "/conf";
  // Postfix's daemons run as the postfix user and must reach the queue.
  chmod(d.c_str(), 0755);
  // getpwnam's answer lives until its next call: keep the numbers.
  const passwd* entry = getpwnam("postfix");
  if (entry == nullptr) {
    error_ = "no user postfix: install postfix (scripts/setup)";
    return;
  }
  const uid_t postfix_uid = entry->pw_uid;
  const gid_t postfix_gid = entry->pw_gid;
  entry = getpwnam("nobody");
  if (entry == nullptr) {
    error_ = "no user nobody";
    return;
  }
  const uid_t nobody_uid = entry->pw_uid;
  const gid_t nobody_gid = entry->pw_gid;
  for (const char* sub : {"/conf", "/queue", "/data", "/mail"}) std::filesystem::create_directories(d + sub);
  // data belongs to the postfix user for its daemons. mail belongs to nobody because virtual
  // delivery writes as the uid and gid that main.cf's virtual_uid_maps and virtual_gid_maps set to
  // nobody's numbers.
  if (chown((d + "/data").c_str(), postfix_uid, postfix_gid) != 0 ||
      chown((d + "/mail").c_str(), nobody_uid, nobody_gid) != 0) {
    error_ = "cannot chown the data and mail folders";
    return;
  }
  // The static map sends every recipient in `domain` to the file "box" under mail/. Any other
  // destination goes to the error transport, and the log goes to a file under the folder, which
  // maillog_file_prefixes must allow.
  dir_.Write("conf/main.cf",
             "compatibility_level = 3.6\n"
             "queue_directory = " + d + "/queue\n"
             "data_directory = " + d + "/data\n"
             "maillog_file = " + d + "/maillog\n"
             "maillog_file_prefixes = " + d + "\n"
             "myhostname = mailhost.example.ac.jp\n"
             "mydestination =\n"
             "alias_maps =\n"
             "alias_database =\n"
             "inet_interfaces = loopback-only\n"
             "default_transport = error:this test instance delivers to " + domain + " only\n"
             "virtual_mailbox_domains = " + domain + "\n"
             "virtual_mailbox_base = " + d + "/mail\n"
             "virtual_mailbox_maps = static:box\n"
             "virtual_uid_maps = static:" + std::to_string(nobody_uid) + "\n"
             "virtual_gid_maps = static:" + std::to_string(nobody_gid) + "\n");
  // Only what local submission and virtual delivery need: no smtpd.
  dir_.Write("conf/master.cf",
             "pickup    unix  n       -       n       60      1       pickup\n"
             "cleanup   unix  n       -       n       -       0       cleanup\n"
             "qmgr      unix  n       -       n       300     1       qmgr\n"
             "rewrite   unix  -       -       n       -       -       trivial-rewrite\n"
             "bounce    unix  -       -       n       -       0       bounce\n"
             "defer     unix  -       -       n       -       0       bounce\n"
             "trace     unix  -       -       n       -       0       bounce\n"
             "error     unix  -       -       n       -       -       error\n"
             "retry     unix  -       -       n       -       -       error\n"
             "virtual   unix  -       n       n       -       -       virtual\n"
             "postlog   unix-dgram n  -       n       -       1       postlogd\n");
  // The pid file is read only after start returns, and both a zero status and a readable pid are
  // needed before master_ is set.
  CommandResult start = RunCommand({"/usr/sbin/postfix", "-c", config_dir_, "start"});
  std::ifstream pid_file(d + "/queue/pid/master.pid");
  long pid = -1;
  if (!(pid_file >> pid) || start.status != 0) {
    error_ = "postfix -c " + config_dir_ + " start: status " + std::to_string(start.status) + ": " + start.err +
             start.out + Log();
    return;
  }
  master_ = static_cast<pid_t>(pid);
}

PostfixInstance::~PostfixInstance() {
  // A master pid that is not positive means the start failed, so there is nothing to stop.
  if (master_ <= 0) return;
  kill(master_, SIGTERM);
  // The master stops its daemons before it ends; the folder goes after.
  for (int i = 0; i < 400 && Running(master_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (Running(master_)) kill(master_, SIGKILL);
}

std::string PostfixInstance::WaitForMailbox(const std::string& needle) const {
  // Polls every 50 ms for up to 60 seconds. It returns the whole mailbox once `needle` appears
  // anywhere in it, or "" when time runs out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string box = ReadFile(dir_.path() + "/mail/box");
    if (box.find(needle) != std::string::npos) return box;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

// Reads the file named by maillog_file in main.cf.
std::string PostfixInstance::Log() const { return ReadFile(dir_.path() + "/maillog"); }

}  // namespace testsupport
