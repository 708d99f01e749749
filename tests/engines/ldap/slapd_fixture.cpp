/*
 * Builds a throwaway OpenLDAP server for the LDAP engine tests: a slapd.conf with the schemas and
 * access rules, a self-signed certificate for TLS, entries loaded with slapadd, and a slapd on one
 * plain and one TLS port. A failed step stops construction early and leaves its message in
 * setup_error_, which Log puts before the daemon's own log. WriteSettings writes the engines.conf
 * the commands find through MAILWEB_ENGINES_CONF, which the constructor sets and the destructor
 * unsets. Tests call WriteSettings again with extra lines, which go after the defaults.
 */
#include "slapd_fixture.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace testsupport {

namespace {

constexpr const char* kSuffix = "dc=example,dc=ac,dc=jp";

// The base, the people and services units, the service account whose password matches
// service.pass, and two users who share an alternate address.
const char* kEntries = R"(dn: dc=example,dc=ac,dc=jp
objectClass: dcObject
objectClass: organization
o: Example University
dc: example

dn: ou=people,dc=example,dc=ac,dc=jp
objectClass: organizationalUnit
ou: people

dn: ou=services,dc=example,dc=ac,dc=jp
objectClass: organizationalUnit
ou: services

dn: cn=mailweb,ou=services,dc=example,dc=ac,dc=jp
objectClass: organizationalRole
objectClass: simpleSecurityObject
cn: mailweb
userPassword: service-pw

dn: uid=taro,ou=people,dc=example,dc=ac,dc=jp
objectClass: inetOrgPerson
objectClass: posixAccount
objectClass: mailwebUser
uid: taro
cn: Taro Yamada
sn: Yamada
uidNumber: 1001
gidNumber: 1001
homeDirectory: /home/taro
mail: taro@example.ac.jp
mailAlternateAddress: t-yamada@example.ac.jp
mailAlternateAddress: shared@example.ac.jp
userPassword: se:cret pw

dn: uid=hanako,ou=people,dc=example,dc=ac,dc=jp
objectClass: inetOrgPerson
objectClass: posixAccount
objectClass: mailwebUser
uid: hanako
cn: Hanako Suzuki
sn: Suzuki
uidNumber: 1002
gidNumber: 1002
homeDirectory: /home/hanako
mail: hanako@example.ac.jp
mailAlternateAddress: shared@example.ac.jp
userPassword: hanako-pw
)";

}  // namespace

Slapd::Slapd() {
  const std::string d = dir_.path();
  std::filesystem::create_directories(d + "/db");
  // Under these access rules, userPassword is usable only to authenticate, and everything else is
  // readable only by the mailweb service account, so an anonymous search sees nothing at all.
  const std::string conf = dir_.Write("slapd.conf",
                                      "include /etc/ldap/schema/core.schema\n"
                                      "include /etc/ldap/schema/cosine.schema\n"
                                      "include /etc/ldap/schema/nis.schema\n"
                                      "include /etc/ldap/schema/inetorgperson.schema\n"
                                      "include " MAILWEB_SOURCE_DIR "/engines/ldap/mail-alternate.schema\n"
                                      "pidfile " + d + "/slapd.pid\n"
                                      "modulepath /usr/lib/ldap\n"
                                      "moduleload back_mdb\n"
                                      "database mdb\n"
                                      "maxsize 16777216\n"
                                      "suffix \"" + std::string(kSuffix) + "\"\n"
                                      "rootdn \"cn=admin," + kSuffix + "\"\n"
                                      "directory " + d + "/db\n"
                                      "access to attrs=userPassword by anonymous auth by * none\n"
                                      "access to * by dn.exact=\"cn=mailweb,ou=services," + kSuffix +
                                      "\" read by * none\n");
  // A self-signed certificate for 127.0.0.1, which the TLS cases trust as their CA file.
  CommandResult cert = RunCommand({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                   "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                                   "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", d + "/server.key", "-out",
                                   d + "/server.crt"});
  if (cert.status != 0) {
    setup_error_ = "openssl failed: " + cert.err;
    return;
  }
  // The TLS lines are added only after openssl has made the files, by rewriting the same
  // slapd.conf with the lines appended.
  dir_.Write("slapd.conf", ReadFile(conf) + "TLSCertificateFile " + d + "/server.crt\n" +
                               "TLSCertificateKeyFile " + d + "/server.key\n");
  const std::string ldif = dir_.Write("entries.ldif", kEntries);
  // Loads the entries straight into the mdb directory before any slapd is running.
  CommandResult load = RunCommand({"/usr/sbin/slapadd", "-q", "-f", conf, "-l", ldif});
  if (load.status != 0) {
    setup_error_ = "slapadd failed: " + load.err;
    return;
  }
  port_ = FreePort();
  tls_port_ = FreePort();
  // slapd with -d stays in the foreground, serving ldaps on tls_port_ and plain LDAP on port_.
  daemon_ = std::make_unique<Daemon>(
      std::vector<std::string>{"/usr/sbin/slapd", "-d", "0", "-f", conf, "-h",
                               "ldaps://127.0.0.1:" + std::to_string(tls_port_) + "/ ldap://127.0.0.1:" +
                                   std::to_string(port_) + "/"},
      d + "/slapd.log", port_);
  const std::string password = dir_.Write("service.pass", "service-pw\n");
  ::chmod(password.c_str(), 0600);
  WriteSettings();
  ::setenv("MAILWEB_ENGINES_CONF", (d + "/engines.conf").c_str(), 1);
}

Slapd::~Slapd() { ::unsetenv("MAILWEB_ENGINES_CONF"); }

std::string Slapd::Log() const { return setup_error_ + (daemon_ ? daemon_->Log() : ""); }

// The extra text goes after the defaults; the tests rely on a later line overriding a default of
// the same key, such as uri or base.
void Slapd::WriteSettings(const std::string& extra) const {
  dir_.Write("engines.conf", "[ldap]\nuri = ldap://127.0.0.1:" + std::to_string(port_) + "\n" +
                                 "base = \"ou=people," + kSuffix + "\"\n" +
                                 "bind_dn = cn=mailweb,ou=services," + kSuffix + "\n" +
                                 "bind_password_file = " + dir_.path() + "/service.pass\n" +
                                 "network_timeout = 3\n"
                                 "timeout = 5\n" +
                                 extra);
}

}  // namespace testsupport
