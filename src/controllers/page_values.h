#pragma once
// Records as page values: each field under its own name, so templates read
// {{mlist.Name}}, {{#mlist.Owners}}{{Email}}{{/mlist.Owners}},
// {{#forward.Local}}...{{/forward.Local}}.
//
// A list also carries the URLs of its pages (MembersURL, ConfigURL,
// DeleteURL, HistoryURL, MembersCsvURL), its owners as one text (OwnersText, joined by ", "), and its
// posting and reply-to policies in words (PostFromLabel, ReplyToLabel) for
// the backend's vocabulary: any / members / posters and none / list. A
// policy outside that vocabulary keeps its own word and is also given as
// PostFromOther / ReplyToOther, so that a form can offer it.

#include <string>
#include <vector>

#include "models/forward.h"
#include "models/mlist.h"
#include "platform/context.h"
#include "platform/router.h"

namespace controllers {

platform::PageValue MembersValue(const std::vector<models::MMember>& members);
// Without the list's members: a large list would cost an object per member
// on every page, and only the creation's confirmation shows them.
platform::PageValue MListValue(const platform::Router& router, const models::MList& mlist);
// MListValue with Members as well.
platform::PageValue MListWithMembersValue(const platform::Router& router, const models::MList& mlist);
platform::PageValue MListsValue(const platform::Router& router, const std::vector<models::MList>& mlists);
platform::PageValue ForwardValue(const models::Forward& forward);
platform::PageValue TextsValue(const std::vector<std::string>& texts);

}  // namespace controllers
