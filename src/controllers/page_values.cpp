#include "controllers/page_values.h"

#include "platform/views.h"
#include "routes/routes.h"

namespace controllers {

using platform::PageValue;

PageValue MembersValue(const std::vector<models::MMember>& members) {
  PageValue list{PageValue::type::list};
  for (const auto& m : members) {
    PageValue item{PageValue::type::object};
    item.set("Email", platform::TextValue(m.Email));
    item.set("Name", platform::TextValue(m.Name));
    list.push_back(item);
  }
  return list;
}

PageValue MListValue(const platform::Router& router, const models::MList& m) {
  PageValue v{PageValue::type::object};
  v.set("Name", platform::TextValue(m.Name));
  v.set("Domain", platform::TextValue(m.Domain));
  v.set("Display", platform::TextValue(m.Display));
  v.set("Description", platform::TextValue(m.Description));
  v.set("PostSizeLimit", std::to_string(m.PostSizeLimit));
  v.set("PostFrom", platform::TextValue(m.PostFrom));
  v.set("ReplyTo", platform::TextValue(m.ReplyTo));
  v.set("CreatedBy", platform::TextValue(m.CreatedBy));
  v.set("CreatedDate", platform::TextValue(m.CreatedDate));
  v.set("Owners", MembersValue(m.Owners));
  v.set("Posters", MembersValue(m.Posters));
  v.set("Members", MembersValue(m.Members));
  std::string owners;
  for (const auto& o : m.Owners) owners += (owners.empty() ? "" : ", ") + o.Email;
  v.set("OwnersText", platform::TextValue(owners));
  v.set("MembersURL", platform::TextValue(routes::tApp::Members(router, m.Name)));
  v.set("ConfigURL", platform::TextValue(routes::tApp::Config(router, m.Name)));
  v.set("DeleteURL", platform::TextValue(routes::tApp::Delete(router, m.Name)));
  return v;
}

PageValue MListsValue(const platform::Router& router, const std::vector<models::MList>& mlists) {
  PageValue list{PageValue::type::list};
  for (const auto& m : mlists) list.push_back(MListValue(router, m));
  return list;
}

PageValue TextsValue(const std::vector<std::string>& texts) {
  PageValue list{PageValue::type::list};
  for (const auto& t : texts) list.push_back(platform::TextValue(t));
  return list;
}

PageValue ForwardValue(const models::Forward& f) {
  PageValue v{PageValue::type::object};
  v.set("Local", PageValue{f.Local});
  v.set("Addresses", TextsValue(f.Addresses));
  PageValue mobiles{PageValue::type::list};
  for (const auto& m : f.MobileAddresses) {
    PageValue item{PageValue::type::object};
    item.set("Email", platform::TextValue(m.Email));
    item.set("SizeMax", std::to_string(m.SizeMax));
    mobiles.push_back(item);
  }
  v.set("MobileAddresses", mobiles);
  return v;
}

}  // namespace controllers
