#pragma once
// The actions of the controller App and its sign-in gate.
//
// Each action receives its RequestContext and its bound parameters (see
// action_table.cpp for how each is bound) and answers with an ActionResult.
// The page values each render hands to its template are listed in the
// action table; templates live in views/App/<Action>.html.

#include <optional>
#include <string>

#include "models/forward.h"
#include "models/mlist.h"
#include "platform/context.h"

namespace controllers {

using platform::ActionResult;
using platform::RequestContext;

class SignInGuard;
class ChangeHistory;

// The sign-in gate, run before every action of App: nullopt lets the action
// run; otherwise its answer replaces the action (auth.cpp). `guard` throttles
// the HTTP Basic sign-in; it outlives the request.
std::optional<ActionResult> checkAuthentication(RequestContext& c, SignInGuard& guard);
// The HTTP Basic branch of the gate: a directory that cannot be asked gives
// the 503 page, not the challenge. Each attempt is logged once.
std::optional<ActionResult> checkHTTPAuthentication(RequestContext& c, SignInGuard& guard);
// The HTTP Basic challenge: 401 with WWW-Authenticate.
ActionResult requireHTTPAuthentication(RequestContext& c);

namespace App {

// Sign-in (auth.cpp)
ActionResult Login(RequestContext& c);
// Through `guard`: a throttled attempt is refused without asking the
// directory; a state store or a directory that cannot be asked gives the
// 503 page (nothing counted). Each attempt is logged once ("Sign-in:
// outcome=..."), without the password; Logout logs "Sign-out: ...".
ActionResult LoginDo(RequestContext& c, SignInGuard& guard, const std::string& username, const std::string& password);
ActionResult Logout(RequestContext& c);

// List overview (lists.cpp)
ActionResult Index(RequestContext& c);
ActionResult List(RequestContext& c);

// List creation (list_create.cpp)
ActionResult Create(RequestContext& c);
// The actions that change something record the change in `history` once
// it was made (history.h).
ActionResult CreateDo(RequestContext& c, const ChangeHistory& history, models::MList mlist, const std::string& membersStr,
                      const std::string& postersStr);

// Member editing (list_members.cpp)
ActionResult Members(RequestContext& c, const std::string& mlname);
ActionResult MembersDo(RequestContext& c, const ChangeHistory& history, const std::string& mlname, const std::string& membersStr);
// The members as a CSV download (list_members_csv.cpp), for owners only.
ActionResult MembersCsv(RequestContext& c, const std::string& mlname);

// List settings and deletion (list_config.cpp)
ActionResult Config(RequestContext& c, const std::string& mlname);
ActionResult ConfigDo(RequestContext& c, const ChangeHistory& history, const std::string& mlname, models::MList mlist,
                      const std::string& ownersStr, const std::string& postersStr);
ActionResult Delete(RequestContext& c, const std::string& mlname);
ActionResult DeleteDo(RequestContext& c, const ChangeHistory& history, const std::string& mlname);

// Mail forwarding (forward.cpp)
ActionResult Forward(RequestContext& c);
ActionResult ForwardDo(RequestContext& c, const ChangeHistory& history, models::Forward forward, const std::string& addressesStr,
                       const std::string& mobileAddressesSizesStr);

// The change history (history_pages.cpp). A list's history for its owners
// and the site administrators; an owner may undo a member change from it.
ActionResult History(RequestContext& c, const ChangeHistory& history, const std::string& mlname);
// The signed-in user's own forwarding changes.
ActionResult ForwardHistory(RequestContext& c, const ChangeHistory& history);
// Every change, for the site administrators (./etc/ml-admin.list) only.
ActionResult HistoryAll(RequestContext& c, const ChangeHistory& history);
// Prepares the reverse of member change `id` of list `mlname` against its
// members now and shows it on the member confirmation page; changes nothing.
ActionResult Undo(RequestContext& c, const ChangeHistory& history, const std::string& mlname, const std::string& id);

}  // namespace App
}  // namespace controllers
