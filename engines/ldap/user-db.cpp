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
// status 0 when lines were printed; 1 for an unknown user, a wrong password
// or an entry without a mail address; 2 when the directory could not be
// asked (unreachable, refused the service account, timed out, bad
// configuration, more than one entry for the name or address), with one line
// on standard error. NAME and
// ADDRESS come from users: they are data by position, even when they begin
// with "-", and are escaped in every filter.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/engine_config.h"
#include "directory.h"
#include "settings.h"
#include "users.h"

namespace ldapx = engines::ldap;

namespace {

constexpr int kNotFound = 1;
constexpr int kCouldNotAsk = 2;

// The directory could not be asked: the reason, and the status that the
// site tells from "not found".
[[noreturn]] void CouldNotAsk(std::string_view reason) { engines::Die(reason, kCouldNotAsk); }

std::string ReadStandardInput() {
  std::string data;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) CouldNotAsk(std::string("cannot read standard input: ") + std::strerror(errno));
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  explicit_bzero(buffer, sizeof buffer);
  return data;
}

// The one entry of `found`, or exit: 1 quietly for none, 2 with a reason for
// several (which user is meant cannot be told).
const ldapx::Entry& TheOne(const std::vector<ldapx::Entry>& found, const std::string& what) {
  if (found.empty()) std::exit(kNotFound);
  if (found.size() > 1) CouldNotAsk("more than one directory entry has " + what);
  return found.front();
}

int Print(const std::string& lines) {
  if (lines.empty()) return kNotFound;
  std::cout << lines << std::flush;
  return std::cout ? 0 : kCouldNotAsk;
}

int Authenticate(const ldapx::Settings& settings, const std::string& name, std::string& password) {
  ldapx::Connection service;
  platform::Status st = ldapx::OpenService(settings, &service);
  if (!st.ok()) CouldNotAsk(st.message());
  std::vector<ldapx::Entry> found;
  st = ldapx::FindByUid(settings, service, name, &found);
  if (!st.ok()) CouldNotAsk(st.message());
  const ldapx::Entry& entry = TheOne(found, settings.uid_attribute + " " + name);

  // The user's own bind on a connection of its own, so that the service
  // connection's rights never mix with the user's.
  ldapx::Connection user;
  st = ldapx::Connection::Open(settings, &user);
  if (!st.ok()) CouldNotAsk(st.message());
  bool refused = false;
  st = user.Bind(entry.dn, password, &refused);
  explicit_bzero(password.data(), password.size());
  if (!st.ok()) {
    if (refused) return kNotFound;
    CouldNotAsk(st.message());
  }
  return Print(ldapx::UserLines(settings, entry));
}

int LookUp(const ldapx::Settings& settings, const std::string& address) {
  ldapx::Connection service;
  platform::Status st = ldapx::OpenService(settings, &service);
  if (!st.ok()) CouldNotAsk(st.message());
  std::vector<ldapx::Entry> found;
  st = ldapx::FindByAddress(settings, service, address, &found);
  if (!st.ok()) CouldNotAsk(st.message());
  return Print(ldapx::UserLines(settings, TheOne(found, "address " + address)));
}

}  // namespace

int main(int argc, char** argv) {
  bool auth = argc == 3 && std::string(argv[1]) == "--auth";
  if (!auth && argc != 2) CouldNotAsk("usage: user-db --auth NAME (password on standard input) | user-db ADDRESS");

  std::string password;
  if (auth) {
    password = ReadStandardInput();
    // A bind with an empty password is an anonymous bind that succeeds.
    if (password.empty()) engines::Die("empty password", kNotFound);
    if (argv[2][0] == '\0') return kNotFound;
  } else if (argv[1][0] == '\0') {
    return kNotFound;
  }
  ldapx::Settings settings;
  platform::Status st = ldapx::LoadSettings(&settings);
  if (!st.ok()) CouldNotAsk(st.message());
  return auth ? Authenticate(settings, argv[2], password) : LookUp(settings, argv[1]);
}
