/*
 * Wraps a libldap handle in Connection, whose unique_ptr deleter unbinds on every return path, and
 * turns libldap results into Status values and Entry maps. Open sets the protocol, referral,
 * timeout and TLS options and may run StartTLS. Bind then authenticates on that handle. Search
 * runs a subtree search and copies each entry's DN and requested values into owned strings before
 * the libldap result is freed. Failure joins the operation name, libldap's error text and the
 * server's diagnostic message.
 */
#include "directory.h"

#include <sys/time.h>

#include "common/engine_config.h"

namespace engines::ldap {

namespace {

// An empty vector with static lifetime, so that Values can return a reference for an absent
// attribute.
const std::vector<std::string> kNoValues;

// The directory's own explanation of the last failure on `ld`, if any.
std::string Diagnostic(LDAP* ld) {
  char* text = nullptr;
  std::string out;
  if (ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &text) == LDAP_OPT_SUCCESS && text != nullptr) {
    out = text;
  }
  // The string is freed whenever libldap handed one back, whatever the call returned.
  if (text != nullptr) ldap_memfree(text);
  return out;
}


platform::Status Failure(LDAP* ld, const std::string& what, int rc) {
  std::string text = what + ": " + ldap_err2string(rc);
  // With no handle, as when ldap_initialize fails, only the error text is used.
  std::string diagnostic = ld != nullptr ? Diagnostic(ld) : "";
  if (!diagnostic.empty()) text += " (" + diagnostic + ")";
  return platform::Status::Error(text);
}

struct MessageFree {
  void operator()(LDAPMessage* m) const { ldap_msgfree(m); }
};
struct ValuesFree {
  void operator()(berval** v) const { ldap_value_free_len(v); }
};
struct DnFree {
  void operator()(char* dn) const { ldap_memfree(dn); }
};

}  // namespace

const std::vector<std::string>& Entry::Values(std::string_view attribute) const {
  auto it = values.find(attribute);
  return it == values.end() ? kNoValues : it->second;
}

std::string FilterValue(std::string_view value) {
  // The berval points at the caller's bytes without copying them; the const_cast only fits
  // libldap's non-const field.
  berval in{static_cast<ber_len_t>(value.size()), const_cast<char*>(value.data())};
  berval out{0, nullptr};
  // 2, "could not ask": both directory commands answer with 1.
  if (ldap_bv2escaped_filter_value(&in, &out) != 0) Die("out of memory", 2);
  // The library allocates the escaped text. It is copied by its length and released with
  // ber_memfree; for example, a*b becomes a\2ab.
  std::string escaped(out.bv_val, out.bv_len);
  ber_memfree(out.bv_val);
  return escaped;
}

void Connection::Unbind::operator()(LDAP* ld) const { ldap_unbind_ext_s(ld, nullptr, nullptr); }

platform::Status Connection::Open(const Settings& settings, Connection* out) {
  LDAP* raw = nullptr;
  int rc = ldap_initialize(&raw, settings.uri.c_str());
  if (rc != LDAP_SUCCESS) return Failure(nullptr, "cannot use LDAP URI " + settings.uri, rc);
  // Built in a local so that *out changes only on success. Any early return unbinds raw through
  // the deleter.
  Connection c;
  c.ld_.reset(raw);
  c.timeout_ = settings.timeout;
  LDAP* ld = c.ld_.get();

  int version = LDAP_VERSION3;
  // Whole seconds: network bounds connecting, and operation bounds each synchronous call.
  timeval network{settings.network_timeout, 0};
  timeval operation{settings.timeout, 0};
  if (ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version) != LDAP_OPT_SUCCESS ||
      ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF) != LDAP_OPT_SUCCESS ||
      ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &network) != LDAP_OPT_SUCCESS ||
      ldap_set_option(ld, LDAP_OPT_TIMEOUT, &operation) != LDAP_OPT_SUCCESS) {
    return platform::Status::Error("cannot set the LDAP connection options");
  }

  // A prefix test: rfind from position 0 matches only at the start of the URI.
  const bool tls = settings.start_tls || settings.uri.rfind("ldaps://", 0) == 0;
  if (tls) {
    int demand = LDAP_OPT_X_TLS_DEMAND;
    if (ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand) != LDAP_OPT_SUCCESS) {
      return platform::Status::Error("cannot require checked LDAP server certificates");
    }
    if (!settings.ca_file.empty() &&
        ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, settings.ca_file.c_str()) != LDAP_OPT_SUCCESS) {
      return platform::Status::Error("cannot use CA file " + settings.ca_file);
    }
    int client = 0;  // a fresh TLS context that takes the options above
    if (ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &client) != LDAP_OPT_SUCCESS) {
      return platform::Status::Error("cannot set up TLS for " + settings.uri);
    }
  }
  // Runs after the TLS context is created, so the certificate settings above apply to the upgraded
  // connection.
  if (settings.start_tls) {
    rc = ldap_start_tls_s(ld, nullptr, nullptr);
    if (rc != LDAP_SUCCESS) return Failure(ld, "StartTLS with " + settings.uri + " failed", rc);
  }
  *out = std::move(c);
  return platform::Status::OK();
}

platform::Status Connection::Bind(const std::string& dn, std::string_view password, bool* refused) {
  if (refused != nullptr) *refused = false;
  if (password.empty()) {
    if (refused != nullptr) *refused = true;
    return platform::Status::Error("empty password");
  }
  // The password bytes are pointed at, not copied, for the duration of the synchronous bind.
  berval credentials{static_cast<ber_len_t>(password.size()), const_cast<char*>(password.data())};
  int rc = ldap_sasl_bind_s(ld_.get(), dn.c_str(), LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr, nullptr);
  if (rc == LDAP_SUCCESS) return platform::Status::OK();
  // These codes mean the directory judged the credentials or DN. Any other failure, such as a
  // timeout, leaves *refused false.
  if (refused != nullptr) {
    *refused = rc == LDAP_INVALID_CREDENTIALS || rc == LDAP_INAPPROPRIATE_AUTH ||
               rc == LDAP_UNWILLING_TO_PERFORM || rc == LDAP_INVALID_DN_SYNTAX;
  }
  return Failure(ld_.get(), "LDAP bind as " + dn + " failed", rc);
}

platform::Status Connection::Search(const std::string& base, const std::string& filter,
                                    const std::vector<std::string>& attributes, int limit,
                                    std::vector<Entry>* out) {
  std::vector<char*> names;
  // A null-terminated array of pointers into attributes, valid only while attributes lives.
  for (const auto& a : attributes) names.push_back(const_cast<char*>(a.c_str()));
  names.push_back(nullptr);
  timeval operation{timeout_, 0};
  LDAPMessage* raw = nullptr;
  int rc = ldap_search_ext_s(ld_.get(), base.c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(), names.data(), 0,
                             nullptr, nullptr, &operation, limit, &raw);
  // Taken into ownership before rc is checked, so that the result is freed on the error path too.
  std::unique_ptr<LDAPMessage, MessageFree> result(raw);
  // A size-limit answer still carries the entries found up to the limit, so it goes on to the
  // copy.
  if (rc != LDAP_SUCCESS && rc != LDAP_SIZELIMIT_EXCEEDED) return Failure(ld_.get(), "LDAP search failed", rc);
  for (LDAPMessage* e = ldap_first_entry(ld_.get(), result.get()); e != nullptr;
       e = ldap_next_entry(ld_.get(), e)) {
    Entry entry;
    std::unique_ptr<char, DnFree> dn(ldap_get_dn(ld_.get(), e));
    if (dn) entry.dn = dn.get();
    for (const auto& a : attributes) {
      // The values are copied by bv_len, so embedded NULs survive. An attribute without values
      // gets no key, so Values returns empty for it.
      std::unique_ptr<berval*, ValuesFree> values(ldap_get_values_len(ld_.get(), e, a.c_str()));
      if (!values) continue;
      auto& into = entry.values[a];
      for (berval** v = values.get(); *v != nullptr; ++v) into.emplace_back((*v)->bv_val, (*v)->bv_len);
    }
    // Appended, so entries already in *out stay.
    out->push_back(std::move(entry));
  }
  return platform::Status::OK();
}

}  // namespace engines::ldap
