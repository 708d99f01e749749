#pragma once
// What a member edit does beyond adding and removing, so that the owner can
// account for every typed line on the confirmation page: lines typed twice
// for one address (counted once), addresses typed in another case than the
// member's (which stay as they are), the members left unchanged, and whether
// the edit removes more than half of the list.
//
//   MemberChangeSummary s = SummarizeMemberChange(mlist.Members, typed.members, d.unsub.size());
//   SetMemberChangeValues(s, &c.page_values);
//
// Every typed line is one of: an address to add, a current member kept, or
// a repeat of an address typed before:
//   typed.size() == nsub + unchanged + duplicate_lines.
//
// Pure; safe from any number of threads.

#include <cstddef>
#include <string>
#include <vector>

#include "models/mlist.h"
#include "platform/page_value.h"

namespace controllers {

struct CaseOnlyChange {
  std::string typed;    // as typed (its last line, which is the one that counts)
  std::string current;  // the member's address as the list has it
};

struct MemberChangeSummary {
  size_t duplicate_lines = 0;           // typed lines whose address (ignoring case) came before
  std::vector<std::string> duplicated;  // each address typed more than once, as first typed, in order
  std::vector<CaseOnlyChange> case_only;  // in the order typed
  size_t unchanged = 0;                 // current members that are typed again, and so stay
  bool removes_most = false;            // more than half of the current members go
};

// `current`: the list's members; `typed`: every typed entry in order,
// repeats included; `nunsub`: the members the edit removes.
MemberChangeSummary SummarizeMemberChange(const std::vector<models::MMember>& current,
                                          const std::vector<models::MMember>& typed, size_t nunsub);

// Sets the page values of the confirmation page: nmembers_duplicate,
// members_duplicate (texts), nmembers_case_only, members_case_only (objects
// with Typed and Current), nmembers_unchanged, removes_most (true or false).
// nmembers_duplicate and nmembers_case_only are false instead of "0".
void SetMemberChangeValues(const MemberChangeSummary& summary, platform::PageValue* values);

}  // namespace controllers
