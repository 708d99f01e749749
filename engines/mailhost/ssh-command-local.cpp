// ssh-command-local USER "load FILE" | "save FILE", on the web server: hands
// the request to the mail host over ssh ([mailhost] of MAILWEB_ENGINES_CONF)
// and becomes that ssh process, so that the file travels on standard input
// and output and the exit status and first error line are the mail host's.
//
// ssh-command-local --check: the deep health check's question. Checks the
// settings as a request would (and that the ssh program, the key and the
// known-hosts file can be read), without connecting: the mail host answers
// only requests for a user's files. Exit 0 and no output when they are
// sound; otherwise exit 1 with the reason.
//
// The request is checked here as on the mail host (FILE is ".forward" or
// ".procmailrc"), and a refused one exits 1 with the reason before ssh runs.
// ssh gets only the key from the settings, no password prompt, and the mail
// host's key must be in the configured known-hosts file; no ssh
// configuration file is read. When ssh itself fails (no connection, unknown
// host key) it exits 255 with its reason on standard error.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/engine_config.h"
#include "request.h"

namespace mailhost = engines::mailhost;

namespace {

struct Settings {
  std::string host, key_file, known_hosts, login, ssh;
  long long port = 22, timeout = 10;
};

// [mailhost], checked; dies with the reason when it cannot be used.
Settings LoadSettings() {
  engines::Section s;
  platform::Status st = engines::LoadSection("mailhost", &s);
  if (!st.ok()) engines::Die(st.message());
  const std::string host = s.Get("host", "");
  const std::string key_file = s.Get("key_file", "");
  const std::string known_hosts = s.Get("known_hosts_file", "");
  const std::string login = s.Get("user", "root");
  const long long port = s.GetInt("port", 22);
  const long long timeout = s.GetInt("connect_timeout", 10);
  const std::string ssh = s.Get("ssh", "/usr/bin/ssh");
  if (host.empty() || host.front() == '-') engines::Die("[mailhost] host is not set or invalid");
  if (!mailhost::IsValidUserName(login)) engines::Die("[mailhost] user is invalid");
  if (known_hosts.empty()) engines::Die("[mailhost] known_hosts_file is not set");
  if (port < 1 || port > 65535) engines::Die("[mailhost] port must be 1 to 65535");
  if (timeout < 1 || timeout > 3600) engines::Die("[mailhost] connect_timeout must be 1 to 3600 seconds");
  // The key is a secret: refuse it when others may read it, naming the file.
  std::string key;
  st = engines::ReadSecretFile(key_file, &key);
  explicit_bzero(key.data(), key.size());
  if (!st.ok()) engines::Die("[mailhost] key_file: " + st.message());
  return Settings{host, key_file, known_hosts, login, ssh, port, timeout};
}

// What a request would need besides the settings, short of connecting.
int Check() {
  const Settings s = LoadSettings();
  if (::access(s.ssh.c_str(), X_OK) != 0) engines::Die("[mailhost] ssh " + s.ssh + ": " + std::strerror(errno));
  if (::access(s.known_hosts.c_str(), R_OK) != 0) {
    engines::Die("[mailhost] known_hosts_file " + s.known_hosts + ": " + std::strerror(errno));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--check") return Check();
  if (argc != 3) engines::Die("usage: ssh-command-local USER \"load FILE\"|\"save FILE\" | --check");
  std::string reason;
  auto request = mailhost::FromArguments(argv[1], argv[2], &reason);
  if (!request) engines::Die(reason);

  const Settings settings = LoadSettings();
  const std::string& host = settings.host;
  const std::string& key_file = settings.key_file;
  const std::string& known_hosts = settings.known_hosts;
  const std::string& login = settings.login;
  const long long port = settings.port;
  const long long timeout = settings.timeout;
  const std::string& ssh = settings.ssh;

  std::vector<std::string> args = {
      ssh,
      "-T",
      "-F", "none",
      "-i", key_file,
      "-o", "IdentitiesOnly=yes",
      "-o", "IdentityAgent=none",
      "-o", "BatchMode=yes",
      "-o", "StrictHostKeyChecking=yes",
      "-o", "UserKnownHostsFile=" + known_hosts,
      "-o", "GlobalKnownHostsFile=/dev/null",
      "-o", "ConnectTimeout=" + std::to_string(timeout),
      "-o", "LogLevel=ERROR",
      "-p", std::to_string(port),
      "-l", login,
      "--", host,
      mailhost::Format(*request),
  };
  std::vector<char*> argv_ssh;
  for (auto& a : args) argv_ssh.push_back(a.data());
  argv_ssh.push_back(nullptr);
  execv(ssh.c_str(), argv_ssh.data());
  engines::Die("cannot run " + ssh + ": " + std::strerror(errno));
}
