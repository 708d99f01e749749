/*
 * Builds the filters and output lines of the directory commands on top of Connection. Every value
 * handed in by a caller passes through FilterValue before it goes into a filter, and the attribute
 * names come from Settings.
 */
#include "users.h"

namespace engines::ldap {

namespace {

std::vector<std::string> UserAttributes(const Settings& s) {
  return {s.uid_attribute, s.mail_attribute, s.alternate_attribute};
}

bool FitsOnALine(std::string_view value) {
  // The explicit length of 3 keeps the NUL in the set. Empty values are refused too.
  return !value.empty() && value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

platform::Status OpenService(const Settings& settings, Connection* out) {
  Connection c;
  platform::Status st = Connection::Open(settings, &c);
  if (!st.ok()) return st;
  if (!settings.bind_dn.empty()) {
    st = c.Bind(settings.bind_dn, settings.bind_password, nullptr);
    if (!st.ok()) return st;
  }
  *out = std::move(c);
  return platform::Status::OK();
}

platform::Status FindByUid(const Settings& settings, Connection& c, std::string_view name,
                           std::vector<Entry>* out) {
  std::string filter = "(" + settings.uid_attribute + "=" + FilterValue(name) + ")";
  // A limit of 2 is enough to tell one match from several.
  return c.Search(settings.base, filter, UserAttributes(settings), 2, out);
}

platform::Status FindByAddress(const Settings& settings, Connection& c, std::string_view address,
                               std::vector<Entry>* out) {
  std::string value = FilterValue(address);
  std::string filter =
      "(|(" + settings.mail_attribute + "=" + value + ")(" + settings.alternate_attribute + "=" + value + "))";
  return c.Search(settings.base, filter, UserAttributes(settings), 2, out);
}

platform::Status NameInUse(const Settings& settings, Connection& c, std::string_view name, bool* used) {
  std::string value = FilterValue(name);
  // The "@*" after the escaped name is the only wildcard: a local part equal to the name.
  std::string filter = "(|(" + settings.uid_attribute + "=" + value + ")(" + settings.mail_attribute + "=" + value +
                       "@*)(" + settings.alternate_attribute + "=" + value + "@*))";
  std::vector<Entry> found;
  // The attribute list 1.1 asks for no attributes, and one entry is enough to answer. *used is
  // left unchanged when the search fails.
  platform::Status st = c.Search(settings.base, filter, {"1.1"}, 1, &found);
  if (st.ok()) *used = !found.empty();
  return st;
}

std::string UserLines(const Settings& settings, const Entry& entry) {
  std::string mails;
  for (const auto& v : entry.Values(settings.mail_attribute)) {
    if (FitsOnALine(v)) mails += "mail: " + v + "\n";
  }
  // Mail values are gathered first, so that an entry with none yields nothing rather than a bare
  // uid line.
  if (mails.empty()) return "";
  std::string out;
  const auto& uids = entry.Values(settings.uid_attribute);
  // Only the first uid value is printed.
  if (!uids.empty() && FitsOnALine(uids.front())) out = "uid: " + uids.front() + "\n";
  out += mails;
  for (const auto& v : entry.Values(settings.alternate_attribute)) {
    if (FitsOnALine(v)) out += "mailAlternateAddress: " + v + "\n";
  }
  return out;
}

}  // namespace engines::ldap
