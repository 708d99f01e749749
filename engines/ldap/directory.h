#pragma once
// A connection to the LDAP directory (libldap), closed on every path, and the
// few operations the directory commands need.
//
//   engines::ldap::Connection c;
//   platform::Status st = engines::ldap::Connection::Open(settings, &c);
//   if (st.ok()) st = c.Bind(settings.bind_dn, settings.bind_password, nullptr);
//   std::vector<engines::ldap::Entry> found;
//   std::string filter = "(uid=" + engines::ldap::FilterValue(name) + ")";
//   if (st.ok()) st = c.Search(settings.base, filter, {"uid", "mail"}, 2, &found);
//
// Errors are values whose text names the operation and the directory's
// reason. A Connection is used by one thread; a command opens one or two.

#include <ldap.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "settings.h"

namespace engines::ldap {

// One entry of a search result: its DN and the values of the attributes that
// were asked for, under the names they were asked by (absent: no values).
struct Entry {
  std::string dn;
  std::map<std::string, std::vector<std::string>, std::less<>> values;

  // The values of `attribute` (as asked for); empty when it has none.
  const std::vector<std::string>& Values(std::string_view attribute) const;
};

// `value` escaped for use as an assertion value in a search filter (RFC 4515,
// through ldap_bv2escaped_filter_value): "*", "(", ")", "\" and NUL lose
// their meaning. Dies (engines::Die) only when memory runs out.
std::string FilterValue(std::string_view value);

class Connection {
 public:
  Connection() = default;
  Connection(Connection&&) = default;
  Connection& operator=(Connection&&) = default;

  // Opens a connection to settings.uri with protocol version 3, no referral
  // chasing, the network and operation timeouts, and for ldaps:// or
  // start_tls TLS with the server's certificate checked (against ca_file when
  // set). Nothing is bound yet. On error `out` is left as it was.
  static platform::Status Open(const Settings& settings, Connection* out);

  // A simple bind as `dn`. An empty password is refused here and never sent:
  // the directory would take it for an anonymous bind and answer success.
  // A wrong password (or a DN that cannot bind) sets *refused when given and
  // is an error as well; any other failure leaves *refused false.
  platform::Status Bind(const std::string& dn, std::string_view password, bool* refused);

  // Searches the subtree under `base` with `filter` for `attributes`,
  // appending at most `limit` entries to *out. Reaching the limit is not an
  // error (callers ask for one more than they accept to notice ambiguity).
  platform::Status Search(const std::string& base, const std::string& filter,
                          const std::vector<std::string>& attributes, int limit, std::vector<Entry>* out);

 private:
  struct Unbind {
    void operator()(LDAP* ld) const;
  };
  std::unique_ptr<LDAP, Unbind> ld_;
  int timeout_ = 10;
};

}  // namespace engines::ldap
