// user-db on the LDAP directory ([ldap] of MAILWEB_ENGINES_CONF).
//
//   user-db --auth NAME   reads the password from standard input up to its
//                         end (byte for byte), finds the one entry whose uid
//                         is NAME, binds as that entry on a fresh connection
//                         and prints the user's lines only when that bind
//                         succeeds
//   user-db ADDRESS       prints the lines of the one entry that has ADDRESS
//                         as a mail or alternate address
//
// The lines are "uid: X", "mail: A" and "mailAlternateAddress: B". Exit
// status 0 when lines were printed, 1 otherwise; a failure other than "not
// found" or "wrong password" also writes one line on standard error. NAME and
// ADDRESS come from users: they are data by position, even when they begin
// with "-", and are escaped in every filter.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "common/engine_config.h"
#include "directory.h"
#include "settings.h"
#include "users.h"

namespace ldapx = engines::ldap;

namespace {

std::string ReadStandardInput() {
  std::string data;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) engines::Die(std::string("cannot read standard input: ") + std::strerror(errno));
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  explicit_bzero(buffer, sizeof buffer);
  return data;
}

// The one entry of `found`, or exit: 1 quietly for none, 1 with a reason for
// several (which user is meant cannot be told).
const ldapx::Entry& TheOne(const std::vector<ldapx::Entry>& found, const std::string& what) {
  if (found.empty()) std::exit(1);
  if (found.size() > 1) engines::Die("more than one directory entry has " + what);
  return found.front();
}

int Print(const std::string& lines) {
  if (lines.empty()) return 1;
  std::cout << lines << std::flush;
  return std::cout ? 0 : 1;
}

int Authenticate(const ldapx::Settings& settings, const std::string& name, std::string& password) {
  ldapx::Connection service;
  platform::Status st = ldapx::OpenService(settings, &service);
  if (!st.ok()) engines::Die(st.message());
  std::vector<ldapx::Entry> found;
  st = ldapx::FindByUid(settings, service, name, &found);
  if (!st.ok()) engines::Die(st.message());
  const ldapx::Entry& entry = TheOne(found, settings.uid_attribute + " " + name);

  // The user's own bind on a connection of its own, so that the service
  // connection's rights never mix with the user's.
  ldapx::Connection user;
  st = ldapx::Connection::Open(settings, &user);
  if (!st.ok()) engines::Die(st.message());
  bool refused = false;
  st = user.Bind(entry.dn, password, &refused);
  explicit_bzero(password.data(), password.size());
  if (!st.ok()) {
    if (refused) return 1;
    engines::Die(st.message());
  }
  return Print(ldapx::UserLines(settings, entry));
}

int LookUp(const ldapx::Settings& settings, const std::string& address) {
  ldapx::Connection service;
  platform::Status st = ldapx::OpenService(settings, &service);
  if (!st.ok()) engines::Die(st.message());
  std::vector<ldapx::Entry> found;
  st = ldapx::FindByAddress(settings, service, address, &found);
  if (!st.ok()) engines::Die(st.message());
  return Print(ldapx::UserLines(settings, TheOne(found, "address " + address)));
}

}  // namespace

int main(int argc, char** argv) {
  bool auth = argc == 3 && std::string(argv[1]) == "--auth";
  if (!auth && argc != 2) engines::Die("usage: user-db --auth NAME (password on standard input) | user-db ADDRESS");

  std::string password;
  if (auth) {
    password = ReadStandardInput();
    // A bind with an empty password is an anonymous bind that succeeds.
    if (password.empty()) engines::Die("empty password");
    if (argv[2][0] == '\0') return 1;
  } else if (argv[1][0] == '\0') {
    return 1;
  }
  ldapx::Settings settings;
  platform::Status st = ldapx::LoadSettings(&settings);
  if (!st.ok()) engines::Die(st.message());
  return auth ? Authenticate(settings, argv[2], password) : LookUp(settings, argv[1]);
}
