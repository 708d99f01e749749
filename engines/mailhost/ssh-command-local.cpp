// ssh-command-local USER "load FILE" | "save FILE", on the web server: hands
// the request to the mail host over ssh ([mailhost] of MAILWEB_ENGINES_CONF)
// and becomes that ssh process, so that the file travels on standard input
// and output and the exit status and first error line are the mail host's.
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
#include <vector>

#include "common/engine_config.h"
#include "request.h"

namespace mailhost = engines::mailhost;

int main(int argc, char** argv) {
  if (argc != 3) engines::Die("usage: ssh-command-local USER \"load FILE\"|\"save FILE\"");
  std::string reason;
  auto request = mailhost::FromArguments(argv[1], argv[2], &reason);
  if (!request) engines::Die(reason);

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
