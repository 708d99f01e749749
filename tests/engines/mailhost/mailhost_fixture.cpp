/*
 * Builds the mail host the header describes and takes it down again. The constructor runs in
 * stages: the root and shadow checks, the three accounts through AddUser, three keys, then
 * authorized_keys, both known-hosts files and sshd_config, then sshd and the settings. Fail keeps
 * only the first reason, and the constructor returns after the account stage or the key stage once
 * one is recorded. The destructor undoes it in order: the settings variable goes, sshd stops, then
 * each account made is deleted. WriteSettings may run at any time to rewrite engines.conf with the
 * port chosen here.
 */
#include "mailhost_fixture.h"

#include <pwd.h>
#include <shadow.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace testsupport {

namespace {

// The first two fields ("type key") of an OpenSSH public key file.
std::string KeyOf(const std::string& pub) {
  std::string text = ReadFile(pub);
  size_t first = text.find(' ');
  // Example: "ssh-ed25519 AAAA… mailweb-test\n" gives "ssh-ed25519 AAAA…", because the cut falls
  // at the space or newline after the key and drops the comment; text with no space at all comes
  // back whole.
  size_t second = first == std::string::npos ? std::string::npos : text.find_first_of(" \n", first + 1);
  return text.substr(0, second);
}

}  // namespace

void MailHost::AddUser(const std::string& name, bool system) {
  // userdel's status is ignored here; if the name is still taken, useradd below fails and says so.
  if (getpwnam(name.c_str()) != nullptr) RunCommand({"/usr/sbin/userdel", name});  // left by a run that died
  const std::string home = dir_.path() + "/home/" + name;
  std::vector<std::string> args{"/usr/sbin/useradd", "-M", "-d", home, "-s", "/usr/sbin/nologin"};
  // -r makes a system account; the tests expect it to be refused under the forced command's
  // --min-uid 1000.
  if (system) args.push_back("-r");
  args.push_back(name);
  CommandResult r = RunCommand(args);
  passwd* pw = getpwnam(name.c_str());
  if (r.status != 0 || pw == nullptr) {
    Fail("useradd " + name + " failed: " + r.err);
    return;
  }
  HostUser u{name, pw->pw_uid, pw->pw_gid, home};
  std::filesystem::create_directories(home);
  // The forced command checks that a home belongs to its user; useradd -M made no folder, so it is
  // created and handed over here.
  if (::chown(home.c_str(), u.uid, u.gid) != 0 || ::chmod(home.c_str(), 0700) != 0) Fail("cannot prepare " + home);
  users_.push_back(u);
}

MailHost::MailHost() {
  if (geteuid() != 0) {
    Fail("the mail-host tests make accounts and start sshd: they run as root");
    return;
  }
  // sshd without PAM lets no one log in to a locked account, not even with a key.
  if (spwd* root = getspnam("root"); root != nullptr && root->sp_pwdp != nullptr && root->sp_pwdp[0] == '!') {
    Fail("root's password field is locked (\"!...\"): sshd lets no key in as root; make it \"*\" (usermod -p '*' root)");
    return;
  }
  for (const char* name : {"mailweb-test-taro", "mailweb-test-hanako"}) AddUser(name, false);
  AddUser("mailweb-test-sys", true);
  if (!error_.empty()) return;

  const std::string d = dir_.path();
  for (const char* key : {"host_key", "client_key", "other_key"}) {
    // -N "" makes keys without a passphrase, so ssh never prompts; other_key serves only the wrong
    // known-hosts file.
    CommandResult r = RunCommand({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "mailweb-test",
                                  "-f", d + "/" + key});
    if (r.status != 0) Fail(std::string("ssh-keygen ") + key + " failed: " + r.err);
  }
  if (!error_.empty()) return;
  // command= makes sshd run mailweb-mailhost whatever the client asked, passing the request in
  // SSH_ORIGINAL_COMMAND, and restrict turns off forwarding and terminals for this key.
  dir_.Write("authorized_keys", "command=\"" MAILWEB_BINARY_DIR
                                "/engines/mailhost/forced-command/mailweb-mailhost --min-uid 1000\",restrict " +
                                    KeyOf(d + "/client_key.pub") + "\n");
  port_ = FreePort();
  // The bracketed host with a port is the known-hosts form for a port other than 22.
  const std::string host = "[127.0.0.1]:" + std::to_string(port_) + " ";
  dir_.Write("known_hosts", host + KeyOf(d + "/host_key.pub") + "\n");
  dir_.Write("wrong_known_hosts", host + KeyOf(d + "/other_key.pub") + "\n");
  const std::string conf = dir_.Write("sshd_config", "Port " + std::to_string(port_) +
                                                         "\n"
                                                         "ListenAddress 127.0.0.1\n"
                                                         "HostKey " + d + "/host_key\n"
                                                         "PidFile " + d + "/sshd.pid\n"
                                                         "AuthorizedKeysFile " + d + "/authorized_keys\n"
                                                         // the temporary directory lies under /tmp
                                                         "StrictModes no\n"
                                                         "UsePAM no\n"
                                                         "PasswordAuthentication no\n"
                                                         "KbdInteractiveAuthentication no\n"
                                                         "PubkeyAuthentication yes\n"
                                                         "PermitRootLogin forced-commands-only\n"
                                                         "AllowUsers root\n"
                                                         "LogLevel VERBOSE\n");
  // sshd's privilege separation needs it; a machine that never ran sshd lacks it.
  std::filesystem::create_directories("/run/sshd");
  // -D keeps sshd in the foreground so the Daemon holds its process; -e sends its log to standard
  // error.
  daemon_ = std::make_unique<Daemon>(std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f", conf},
                                     d + "/sshd.log", port_);
  if (!daemon_->ready()) Fail("sshd did not start: " + daemon_->Log());
  WriteSettings();
  ::setenv("MAILWEB_ENGINES_CONF", (d + "/engines.conf").c_str(), 1);
}

MailHost::~MailHost() {
  ::unsetenv("MAILWEB_ENGINES_CONF");
  daemon_.reset();
  for (const auto& u : users_) RunCommand({"/usr/sbin/userdel", u.name});
}

void MailHost::WriteSettings(const std::string& extra) const {
  const std::string d = dir_.path();
  // user is root because sshd admits only root; extra comes last, so its keys override the ones
  // above.
  dir_.Write("engines.conf", "[mailhost]\nhost = 127.0.0.1\nport = " + std::to_string(port_) +
                                 "\nuser = root\nkey_file = " + d + "/client_key\nknown_hosts_file = " + d +
                                 "/known_hosts\nconnect_timeout = 5\n" + extra);
}

}  // namespace testsupport
