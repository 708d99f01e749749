#include "controllers/member_change_summary.h"

#include <string_view>
#include <unordered_map>

#include "platform/text.h"
#include "platform/views.h"

namespace controllers {

MemberChangeSummary SummarizeMemberChange(const std::vector<models::MMember>& current,
                                          const std::vector<models::MMember>& typed, size_t nunsub) {
  MemberChangeSummary s;
  // Keyed by the address in lower case; a repeated current address keeps its
  // last spelling, as the comparison of the edit does.
  std::unordered_map<std::string, const models::MMember*> now;
  now.reserve(current.size());
  for (const auto& m : current) now.insert_or_assign(platform::AsciiLower(m.Email), &m);

  struct Seen {
    size_t lines = 0;
    const models::MMember* first = nullptr;
    const models::MMember* last = nullptr;
  };
  std::unordered_map<std::string, Seen> seen;
  std::vector<std::string> order;  // keys in the order first typed
  seen.reserve(typed.size());
  for (const auto& m : typed) {
    std::string key = platform::AsciiLower(m.Email);
    auto [it, added] = seen.try_emplace(key);
    if (added) {
      it->second.first = &m;
      order.push_back(std::move(key));
    }
    ++it->second.lines;
    it->second.last = &m;
  }

  for (const std::string& key : order) {
    const Seen& entry = seen.at(key);
    if (entry.lines > 1) {
      s.duplicate_lines += entry.lines - 1;
      s.duplicated.push_back(entry.first->Email);
    }
    auto member = now.find(key);
    if (member == now.end()) continue;
    ++s.unchanged;
    if (member->second->Email != entry.last->Email) s.case_only.push_back({entry.last->Email, member->second->Email});
  }
  s.removes_most = nunsub * 2 > current.size();
  return s;
}

void SetMemberChangeValues(const MemberChangeSummary& s, platform::PageValue* values) {
  using platform::PageValue;
  PageValue duplicated{PageValue::type::list};
  for (const auto& e : s.duplicated) duplicated.push_back(platform::TextValue(e));
  PageValue case_only{PageValue::type::list};
  for (const auto& c : s.case_only) {
    PageValue item{PageValue::type::object};
    item.set("Typed", platform::TextValue(c.typed));
    item.set("Current", platform::TextValue(c.current));
    case_only.push_back(std::move(item));
  }
  // Zero as false, so that a page shows these counts only when they are there.
  auto count = [](size_t n) { return platform::TextValue(n == 0 ? std::string() : std::to_string(n)); };
  values->set("nmembers_duplicate", count(s.duplicate_lines));
  values->set("members_duplicate", std::move(duplicated));
  values->set("nmembers_case_only", count(s.case_only.size()));
  values->set("members_case_only", std::move(case_only));
  values->set("nmembers_unchanged", std::to_string(s.unchanged));
  values->set("removes_most", PageValue{s.removes_most});
}

}  // namespace controllers
