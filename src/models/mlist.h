#pragma once
// The mailing-list records shared by the list adapter, the list rules and
// the list actions, and the list rules themselves.

#include <re2/re2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/config.h"
#include "platform/status.h"
#include "platform/validation.h"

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

// ---- List rules -------------------------------------------------------
//
// The rules only record errors in the request's validation record; they
// never fail themselves and never stop the request. They read the
// configuration at the moment of use and the site policy files anew at every
// call (policy_files.h). Thread-safe: they share only the compiled patterns,
// which are only read.

// A list name must match this: a letter, digit or underscore, then letters,
// digits, underscores and hyphens, then any number of parts of a dot and at
// least one of those ("^\w[-\w]*(\.[-\w]+)*$", ASCII only).
const RE2& nameValidRe();
// A list name must not match this: names ending in "-owner", "-request" and
// the other addresses the list server makes for every list (case-sensitive;
// list creation also refuses these suffixes in any other case).
const RE2& nameInvalidRe();

// Compiles the list-name patterns and reports the first that does not
// compile. Start-up calls it before serving and stops on a failure.
platform::Status CheckListPatterns();

// Records an error for every rule `mlist` breaks, under the rule's key
// ("mlist.Name", "mlist.Display", "mlist.Description", "mlist.PostFrom",
// "mlist.PostSizeLimit"), in a fixed order. Reads CreatedBy for the
// administrator list, Name for the name black list, and
// mlist.post_size_limit (default 20) only when PostSizeLimit is above 0.
void Validate(const platform::Config& config, const MList& mlist, platform::Validation* validation);

// Records "会員数が多すぎます。(最大 %d)" under the empty key when the list,
// with `nsubscribe` more members than its Members now (negative: fewer),
// would exceed its member limit.
void ValidateLimitMembers(const platform::Config& config, const MList& mlist, platform::Validation* validation,
                          int64_t nsubscribe);

// The member limit of the list: its line in ./etc/ml-limit-members.list, else
// mlist.limit.members, else 300.
int64_t GetLimitMembers(const platform::Config& config, const MList& mlist);

}  // namespace models
