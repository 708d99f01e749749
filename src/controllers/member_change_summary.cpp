#include "controllers/member_change_summary.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/text.h"
#include "platform/views.h"

namespace controllers {

namespace {

// Every entry's address in lower case, as views into one buffer, with the
// entry's position, sorted by address and then position. A large list is
// 100,000 entries: one buffer and one sort instead of a hash node and a
// string per address.
struct Keys {
  std::string buffer;
  std::vector<std::pair<std::string_view, uint32_t>> sorted;
};

void SortedKeys(const std::vector<models::MMember>& members, Keys* keys) {
  size_t total = 0;
  for (const auto& m : members) total += m.Email.size();
  keys->buffer.reserve(total);  // never grows below, so the views stay valid
  for (const auto& m : members) keys->buffer += platform::AsciiLower(m.Email);
  keys->sorted.reserve(members.size());
  size_t at = 0;
  for (uint32_t i = 0; i < members.size(); ++i) {
    keys->sorted.emplace_back(std::string_view(keys->buffer).substr(at, members[i].Email.size()), i);
    at += members[i].Email.size();
  }
  std::sort(keys->sorted.begin(), keys->sorted.end());
}

}  // namespace

MemberChangeSummary SummarizeMemberChange(const std::vector<models::MMember>& current,
                                          const std::vector<models::MMember>& typed, size_t nunsub) {
  MemberChangeSummary s;
  Keys now, seen;
  SortedKeys(current, &now);
  SortedKeys(typed, &seen);

  // One entry per typed address, found in order of its first line.
  struct Found {
    uint32_t first;
    uint32_t last;
    size_t lines;
    const models::MMember* member;  // the current member of that address, if any
  };
  std::vector<Found> found;
  size_t m = 0;  // walks the current members alongside
  for (size_t i = 0; i < seen.sorted.size();) {
    size_t j = i;
    while (j < seen.sorted.size() && seen.sorted[j].first == seen.sorted[i].first) ++j;
    const std::string_view key = seen.sorted[i].first;
    while (m < now.sorted.size() && now.sorted[m].first < key) ++m;
    // A repeated current address keeps its last spelling, as the edit's own
    // comparison does.
    const models::MMember* member = nullptr;
    while (m < now.sorted.size() && now.sorted[m].first == key) member = &current[now.sorted[m++].second];
    if (j - i > 1 || member != nullptr) found.push_back({seen.sorted[i].second, seen.sorted[j - 1].second, j - i, member});
    if (member != nullptr) ++s.unchanged;
    i = j;
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.first < b.first; });
  for (const Found& f : found) {
    if (f.lines > 1) {
      s.duplicate_lines += f.lines - 1;
      s.duplicated.push_back(typed[f.first].Email);
    }
    if (f.member != nullptr && f.member->Email != typed[f.last].Email) {
      s.case_only.push_back({typed[f.last].Email, f.member->Email});
    }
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
