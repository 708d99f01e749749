#pragma once
// The signed-in user as the sign-in gate left them in the session.
//
//   session {auth_uid: "1001", auth_emails: "Taro@example.ac.jp,t@x.jp"}
//   SessionUid(c)       -> "1001"
//   SessionAddresses(c) -> {"t@x.jp", "taro@example.ac.jp"}
//
// Read the request's own session only; any number of requests at once.

#include <set>
#include <string>

#include "platform/context.h"

namespace controllers {

// The error page's notice for a session that lacks a key the gate always
// sets: the member can mend it by signing in again.
inline constexpr const char* kSessionIncomplete =
    "ログインの情報が足りません。一度ログアウトしてから、もう一度ログインしてください。";

// auth_uid, or the empty text.
std::string SessionUid(const platform::RequestContext& c);

// Every address of auth_emails, lower-cased: mail addresses are compared
// without case. Empty when the session holds none.
std::set<std::string, std::less<>> SessionAddresses(const platform::RequestContext& c);

}  // namespace controllers
