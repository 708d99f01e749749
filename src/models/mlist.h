#pragma once
// The mailing-list records shared by the list adapter, the list rules and
// the list actions.

#include <cstdint>
#include <string>
#include <vector>

namespace models {

// One address entry of a list: an owner, a poster or a member.
struct MMember {
  std::string Email;
  std::string Name;  // may be empty
};

// One mailing list. The same field names serve the list forms
// ("mlist.Name", "mlist.PostSizeLimit", ...).
struct MList {
  std::string Name;         // the part of the list address before the domain
  std::string Domain;
  std::string Display;      // display name
  std::string Description;
  int64_t PostSizeLimit = 0;
  std::string PostFrom;     // who may post, in the backend's words ("any", "posters", ...)
  std::string ReplyTo;      // reply-to policy, in the backend's words
  std::string CreatedBy;    // the creator's directory identifier
  std::string CreatedDate;  // the creation date's first word
  std::vector<MMember> Owners;
  std::vector<MMember> Posters;
  std::vector<MMember> Members;  // filled only when asked for
};

}  // namespace models
