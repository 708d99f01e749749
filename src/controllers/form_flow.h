#pragma once
// The way back to a form after a failed post, shared by every action that
// handles a form: the rejected-address message and the answer that shows
// the form again with its errors and the typed values.
//
//   RecordRejected(c, "membersStr", "会員に不正なメールアドレスが含まれています。(", rejected);
//   if (c.validation.HasErrors()) {
//     return BackToForm(c, "App.Members", {{"mlname", mlname}}, [&](RequestContext& c) {
//       c.page_values.set("mlist", MListValue(c.router, mlist));
//     });
//   }
//
// Both work on the request's own context only; any number of requests may
// use them at once.

#include <functional>
#include <string_view>
#include <vector>

#include "controllers/actions.h"
#include "platform/cookies.h"

namespace controllers {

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

// The most bytes a text area of address lines may hold when at most
// `max_lines` lines of it can be good: 1 KiB a line, and 64 KiB for
// comments and blank lines.
size_t AddressTextCap(int64_t max_lines);

// When the field `key` holds more than `cap` bytes, records under `key`
// that it was refused unread, empties its values in c.params (an action's
// argument bound to it then reads as empty) and answers true; the caller
// goes back to the form. Parsing and echoing megabytes that could never be
// a good list would only cost memory.
bool RefuseOverlongText(RequestContext& c, std::string_view key, size_t cap);

// Records an error under `key` when `rejected` is not empty: `opening` (a
// text ending in "("), the first three rejected texts joined by ", " (", ..."
// when there are more), and ")".
void RecordRejected(RequestContext& c, std::string_view key, std::string_view opening,
                    const std::vector<std::string>& rejected);

}  // namespace controllers
