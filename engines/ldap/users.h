#pragma once
// What the directory commands share: the service connection, the lookups by
// uid and by address, and the line format of user-db.
//
// Every function is used by one single-threaded command; nothing is kept
// between calls.

#include <string>
#include <string_view>
#include <vector>

#include "directory.h"
#include "platform/status.h"
#include "settings.h"

namespace engines::ldap {

// Opens a connection and binds as the service account (stays anonymous when
// no bind_dn is configured).
platform::Status OpenService(const Settings& settings, Connection* out);

// The entries whose uid attribute equals `name`, or that have `address` as a
// mail or alternate address; at most two, so that callers can refuse an
// ambiguous answer. The values are escaped for the filter here.
platform::Status FindByUid(const Settings& settings, Connection& c, std::string_view name,
                           std::vector<Entry>* out);
platform::Status FindByAddress(const Settings& settings, Connection& c, std::string_view address,
                               std::vector<Entry>* out);

// Whether an entry has `name` as its uid or as the local part of a mail or
// alternate address (the directory's matching rules decide case).
platform::Status NameInUse(const Settings& settings, Connection& c, std::string_view name, bool* used);

// user-db's lines for `entry`: "uid: X", then "mail: A" for each mail value,
// then "mailAlternateAddress: B" for each alternate one, each ending in "\n".
// Values holding a line break or NUL are left out, since they would forge
// lines. Empty when no mail value is left: the entry is no user then.
std::string UserLines(const Settings& settings, const Entry& entry);

}  // namespace engines::ldap
