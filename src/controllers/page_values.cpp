/*
 * Turns list, member and forward records into template page values, each record as an object whose
 * fields are set under their own names and each vector as a list of such objects. MListValue does
 * most of the work: it adds the URLs of the list's pages from the router, the owners joined into
 * one text, and for the posting and reply-to policies a label looked up in a fixed table of known
 * words. MListWithMembersValue and MListsValue build on it, and MembersValue and TextsValue fill
 * its nested lists.
 */
#include "controllers/page_values.h"

#include "platform/views.h"
#include "routes/routes.h"

namespace controllers {

using platform::PageValue;

namespace {

// A known policy word paired with the label the page shows for it.
struct Choice {
  std::string_view value;
  std::string_view label;
};

// The posting policies that have a label; any other word is shown as itself by SetPolicy.
constexpr Choice kPostFrom[] = {
    {"any", "誰でも投稿可"}, {"members", "会員のみ"}, {"posters", "投稿を許可したアドレスのみ"}};
constexpr Choice kReplyTo[] = {{"none", "返信先を変更しない"}, {"list", "返信先をリストにする"}};

// Linear search by exact, case-sensitive comparison, returning null when no entry matches;
// "Members" with a capital finds nothing in kPostFrom.
template <size_t N>
const Choice* Find(const Choice (&choices)[N], std::string_view value) {
  for (const Choice& c : choices) {
    if (c.value == value) return &c;
  }
  return nullptr;
}

// Sets `<field>Label` to the policy in words and, for a word outside the
// vocabulary, `<field>Other` to the word itself.
template <size_t N>
void SetPolicy(PageValue& v, const std::string& field, const std::string& value, const Choice (&choices)[N]) {
  // Both fields are always set: "members" gives its label and an empty PostFromOther, while an
  // unknown word such as "closed" gives "closed" in both PostFromLabel and PostFromOther.
  const Choice* known = Find(choices, value);
  v.set(field + "Label", platform::TextValue(known ? known->label : std::string_view(value)));
  v.set(field + "Other", platform::TextValue(known ? std::string_view() : std::string_view(value)));
}

}  // namespace

// One object per member with only Email and Name, in the vector's order; an empty vector gives an
// empty list.
PageValue MembersValue(const std::vector<models::MMember>& members) {
  PageValue list{PageValue::type::list};
  list.reserve(members.size());
  for (const auto& m : members) {
    PageValue item{PageValue::type::object};
    item.set("Email", platform::TextValue(m.Email));
    item.set("Name", platform::TextValue(m.Name));
    list.push_back(std::move(item));
  }
  return list;
}

PageValue MListValue(const platform::Router& router, const models::MList& m) {
  PageValue v{PageValue::type::object};
  v.reserve(24);  // the fields below, and Members or Owned that callers add
  v.set("Name", platform::TextValue(m.Name));
  v.set("Domain", platform::TextValue(m.Domain));
  v.set("Display", platform::TextValue(m.Display));
  v.set("Description", platform::TextValue(m.Description));
  v.set("PostSizeLimit", std::to_string(m.PostSizeLimit));
  // The raw policy words stay alongside the Label and Other fields that SetPolicy adds next.
  v.set("PostFrom", platform::TextValue(m.PostFrom));
  v.set("ReplyTo", platform::TextValue(m.ReplyTo));
  SetPolicy(v, "PostFrom", m.PostFrom, kPostFrom);
  SetPolicy(v, "ReplyTo", m.ReplyTo, kReplyTo);
  v.set("CreatedBy", platform::TextValue(m.CreatedBy));
  v.set("CreatedDate", platform::TextValue(m.CreatedDate));
  v.set("Owners", MembersValue(m.Owners));
  v.set("Posters", MembersValue(m.Posters));
  std::string owners;
  // Joined with ", " and no trailing separator: owners a@x and b@y give "a@x, b@y", and no owners
  // give the empty text.
  for (const auto& o : m.Owners) owners += (owners.empty() ? "" : ", ") + o.Email;
  v.set("OwnersText", platform::TextValue(owners));
  // Each URL is built by the router from the list's name alone.
  v.set("MembersURL", platform::TextValue(routes::tApp::Members(router, m.Name)));
  v.set("ConfigURL", platform::TextValue(routes::tApp::Config(router, m.Name)));
  v.set("DeleteURL", platform::TextValue(routes::tApp::Delete(router, m.Name)));
  v.set("HistoryURL", platform::TextValue(routes::tApp::History(router, m.Name)));
  v.set("MembersCsvURL", platform::TextValue(routes::tApp::MembersCsv(router, m.Name)));
  return v;
}

// Costs one object per member, so it is kept apart from MListValue.
PageValue MListWithMembersValue(const platform::Router& router, const models::MList& m) {
  PageValue v = MListValue(router, m);
  v.set("Members", MembersValue(m.Members));
  return v;
}

PageValue MListsValue(const platform::Router& router, const std::vector<models::MList>& mlists) {
  PageValue list{PageValue::type::list};
  list.reserve(mlists.size());
  // Keeps the given order; no entry carries Members.
  for (const auto& m : mlists) list.push_back(MListValue(router, m));
  return list;
}

PageValue TextsValue(const std::vector<std::string>& texts) {
  PageValue list{PageValue::type::list};
  for (const auto& t : texts) list.push_back(platform::TextValue(t));
  return list;
}

// Local becomes a boolean value, Addresses a list of texts, and each mobile address an object with
// Email and SizeMax, the size written in decimal.
PageValue ForwardValue(const models::Forward& f) {
  PageValue v{PageValue::type::object};
  v.set("Local", PageValue{f.Local});
  v.set("Addresses", TextsValue(f.Addresses));
  PageValue mobiles{PageValue::type::list};
  for (const auto& m : f.MobileAddresses) {
    PageValue item{PageValue::type::object};
    item.set("Email", platform::TextValue(m.Email));
    item.set("SizeMax", std::to_string(m.SizeMax));
    mobiles.push_back(std::move(item));
  }
  v.set("MobileAddresses", std::move(mobiles));
  return v;
}

}  // namespace controllers
