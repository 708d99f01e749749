/*
 * Compares a list's current settings with the submitted ones and reports, for each setting the
 * form can change, whether it differs, plus one flag for any change.
 */
#include "controllers/config_changes.h"

#include <set>
#include <string>
#include <vector>

#include "platform/text.h"

namespace controllers {

namespace {

std::set<std::string> Addresses(const std::vector<models::MMember>& members) {
  std::set<std::string> out;
  // Addresses are lower-cased by ASCII rules and put in a set, so order, repeats and letter case
  // do not count: [B@x, a@x] equals [A@x, b@x].
  for (const auto& m : members) out.insert(platform::AsciiLower(m.Email));
  return out;
}

}  // namespace

platform::PageValue ConfigChangedValue(const models::MList& current, const models::MList& next) {
  const bool owners = Addresses(current.Owners) != Addresses(next.Owners);
  const bool posters = Addresses(current.Posters) != Addresses(next.Posters);
  // PostFrom and ReplyTo are compared as exact text, case included.
  const bool post_from = current.PostFrom != next.PostFrom;
  const bool reply_to = current.ReplyTo != next.ReplyTo;
  const bool size = current.PostSizeLimit != next.PostSizeLimit;
  platform::PageValue v{platform::PageValue::type::object};
  v.set("Owners", platform::PageValue{owners});
  v.set("Posters", platform::PageValue{posters});
  v.set("PostFrom", platform::PageValue{post_from});
  v.set("ReplyTo", platform::PageValue{reply_to});
  v.set("PostSizeLimit", platform::PageValue{size});
  v.set("Any", platform::PageValue{owners || posters || post_from || reply_to || size});
  return v;
}

}  // namespace controllers
