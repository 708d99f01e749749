#pragma once
// The owned-list lookup shared by the actions that change a list
// (list_members.cpp, list_config.cpp).
//
//   models::MList mlist;
//   if (auto stop = LookUpOwnedList(c, mlname, true, &mlist)) return *stop;
//
// It works on the request's own context only; any number of requests may
// use it at once.

#include <optional>
#include <string>
#include <string_view>

#include "controllers/actions.h"
#include "models/mlist.h"

namespace controllers {

// Looks up `mlname` as owned by one of the signed-in user's addresses (the
// session's auth_emails), with its members when `with_members`, and fills
// `*out`. Returns nullopt when the list is there and the user's to manage;
// otherwise the answer the action must give at once: the error page (the
// backend's failure text for the log; nothing was changed), or a redirect to App.Index with "メーリングリスト %s
// は存在しない、または管理権限がありません。" under "error" in FlashOut.
std::optional<ActionResult> LookUpOwnedList(RequestContext& c, std::string_view mlname, bool with_members,
                                            models::MList* out);

}  // namespace controllers
