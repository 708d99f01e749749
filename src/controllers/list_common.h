#pragma once
// Pieces shared by the actions that change lists (list_create.cpp,
// list_members.cpp, list_config.cpp): the owned-list lookup, the way back to
// a form after a failed post, and the rejected-address message.
//
//   models::MList mlist;
//   if (auto stop = LookUpOwnedList(c, mlname, true, &mlist)) return *stop;
//   ...
//   if (c.validation.HasErrors()) {
//     return BackToForm(c, "App.Members", {{"mlname", mlname}}, [&](RequestContext& c) {
//       c.page_values.set("mlist", MListValue(c.router, mlist));
//     });
//   }
//
// All of them work on the request's own context only; any number of
// requests may use them at once.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controllers/actions.h"
#include "models/mlist.h"
#include "platform/cookies.h"

namespace controllers {

// Looks up `mlname` as owned by one of the signed-in user's addresses (the
// session's auth_emails), with its members when `with_members`, and fills
// `*out`. Returns nullopt when the list is there and the user's to manage;
// otherwise the answer the action must give at once: the error page with the
// backend's failure text, or a redirect to App.Index with "メーリングリスト %s
// は存在しない、または管理権限がありません。" under "error" in FlashOut.
std::optional<ActionResult> LookUpOwnedList(RequestContext& c, std::string_view mlname, bool with_members,
                                            models::MList* out);

// Answers a post whose validation record holds errors, so that its form
// shows the errors and every submitted value again (values joined by ","
// per name, platform::JoinedValues).
//
// Normally the errors are kept, the values go into FlashOut and the answer
// is a redirect to `form_action` with `params`. When the values (or the
// errors) do not fit into their cookies the browser would drop them, and the
// owner's typing with them; then the form page of `form_action` is rendered at once
// instead, with the values in FlashIn (replacing what it held), the errors
// of this request shown without being kept, and the page values that
// `set_page_values` sets, which must be those the form action itself sets.
ActionResult BackToForm(RequestContext& c, std::string_view form_action, platform::Pairs params,
                        const std::function<void(RequestContext&)>& set_page_values);

// Records an error under `key` when `rejected` is not empty: `opening` (a
// text ending in "("), the first three rejected texts joined by ", " (", ..."
// when there are more), and ")".
void RecordRejected(RequestContext& c, std::string_view key, std::string_view opening,
                    const std::vector<std::string>& rejected);

}  // namespace controllers
