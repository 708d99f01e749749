/*
 * Turns the [ldap] section into a Settings value, keeping defaults for absent keys, checking
 * ranges and combinations, and reading the bind password from its secret file. LoadSettings fills
 * a local copy and writes *out only when every check passes.
 */
#include "settings.h"

#include "common/engine_config.h"

namespace engines::ldap {

namespace {

platform::Status ReadSeconds(const Section& s, const char* key, int* out) {
  auto text = s.Find(key);
  // An absent key keeps the caller's default. A present value that is not an integer reads as -1
  // and fails the range check, as do 30s and 0.
  if (!text) return platform::Status::OK();
  long long n = s.GetInt(key, -1);
  if (n <= 0 || n > 3600) return platform::Status::Error(std::string("[ldap] ") + key + " must be 1 to 3600 seconds");
  *out = static_cast<int>(n);
  return platform::Status::OK();
}

platform::Status ReadFlag(const Section& s, const char* key, bool* out) {
  std::string v = s.Get(key, "");
  // An empty value counts as absent and keeps the default.
  if (v.empty()) return platform::Status::OK();
  if (v == "yes" || v == "true" || v == "1") {
    *out = true;
  } else if (v == "no" || v == "false" || v == "0") {
    *out = false;
  } else {
    return platform::Status::Error(std::string("[ldap] ") + key + " must be yes or no");
  }
  return platform::Status::OK();
}

}  // namespace

platform::Status LoadSettings(Settings* out) {
  Section s;
  platform::Status st = LoadSection("ldap", &s);
  if (!st.ok()) return st;
  Settings r;
  r.uri = s.Get("uri", r.uri);
  r.ca_file = s.Get("ca_file", "");
  r.base = s.Get("base", "");
  if (r.base.empty()) return platform::Status::Error("[ldap] base is not set");
  r.bind_dn = s.Get("bind_dn", "");
  r.uid_attribute = s.Get("uid_attribute", r.uid_attribute);
  r.mail_attribute = s.Get("mail_attribute", r.mail_attribute);
  r.alternate_attribute = s.Get("alternate_attribute", r.alternate_attribute);
  if (r.uid_attribute.empty() || r.mail_attribute.empty() || r.alternate_attribute.empty()) {
    return platform::Status::Error("[ldap] attribute names must not be empty");
  }
  if (!(st = ReadFlag(s, "start_tls", &r.start_tls)).ok()) return st;
  if (!(st = ReadSeconds(s, "network_timeout", &r.network_timeout)).ok()) return st;
  if (!(st = ReadSeconds(s, "timeout", &r.timeout)).ok()) return st;
  if (r.start_tls && r.uri.rfind("ldap://", 0) != 0) {
    return platform::Status::Error("[ldap] start_tls needs an ldap:// uri");
  }
  // Without bind_dn, no password file is read and searches stay anonymous.
  if (!r.bind_dn.empty()) {
    st = ReadSecretFile(s.Get("bind_password_file", ""), &r.bind_password);
    if (!st.ok()) return platform::Status::Error("[ldap] bind_password_file: " + st.message());
    // An empty password would make the service bind anonymous without saying so.
    if (r.bind_password.empty()) return platform::Status::Error("[ldap] bind_password_file is empty");
  }
  *out = std::move(r);
  return platform::Status::OK();
}

}  // namespace engines::ldap
