// user-vacant-name NAME on the LDAP directory ([ldap] of
// MAILWEB_ENGINES_CONF): exit status 0 when NAME is free, that is when no
// entry has it as its uid and no mail or alternate address has it as its
// local part; 1 when it is taken. A failure exits 2 ("could not ask") with
// one line on standard error: never 0, so that a name is never taken for free
// by mistake. NAME comes from
// users: data by position even when it begins with "-", escaped in the filter.
#include <string>

#include "common/engine_config.h"
#include "directory.h"
#include "settings.h"
#include "users.h"

namespace ldapx = engines::ldap;

namespace {

constexpr int kCouldNotAsk = 2;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) engines::Die("usage: user-vacant-name NAME", kCouldNotAsk);
  const std::string name = argv[1];
  if (name.empty()) return 1;
  ldapx::Settings settings;
  platform::Status st = ldapx::LoadSettings(&settings);
  if (!st.ok()) engines::Die(st.message(), kCouldNotAsk);
  ldapx::Connection service;
  st = ldapx::OpenService(settings, &service);
  if (!st.ok()) engines::Die(st.message(), kCouldNotAsk);
  bool used = true;
  st = ldapx::NameInUse(settings, service, name, &used);
  if (!st.ok()) engines::Die(st.message(), kCouldNotAsk);
  return used ? 1 : 0;
}
