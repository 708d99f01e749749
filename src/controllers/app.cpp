/*
 * Builds the action table of App. Each descriptor holds the action's name, its typed parameters,
 * the page values of each of its renders and a lambda that binds the parameters and calls the
 * action. RegisterApp checks the trusted proxies and creates one SignInGuard and one ChangeHistory
 * over the state store. It then installs the sign-in interceptor, adds the health checks and
 * registers every action. CheckPatterns runs the list, email and forward pattern checks in turn.
 */
#include "controllers/app.h"

#include <memory>

#include "controllers/actions.h"
#include "controllers/binding.h"
#include "controllers/health.h"
#include "controllers/history.h"
#include "platform/client_address.h"
#include "controllers/sign_in_guard.h"
#include "controllers/emails.h"
#include "models/forward.h"
#include "models/mlist.h"

namespace controllers {

namespace {

using platform::BindText;
using T = ActionParam::Type;

// The lambdas capture guard and history by reference, so the table is usable only while both
// objects live.
std::vector<ActionDescriptor> MakeTable(SignInGuard& guard, const ChangeHistory& history) {
  return {
      {"App.Login", {}, {{"subtitle"}}, [](RequestContext& c) { return App::Login(c); }},
      {"App.LoginDo",
       {{"username", T::kText}, {"password", T::kText}},
       {},
       [&guard](RequestContext& c) {
         // The names given to BindText must match those declared in the same entry's parameter
         // list.
         return App::LoginDo(c, guard, BindText(c.params, "username"), BindText(c.params, "password"));
       }},
      {"App.Logout", {}, {}, [](RequestContext& c) { return App::Logout(c); }},
      {"App.Index", {}, {{"mlists"}}, [](RequestContext& c) { return App::Index(c); }},
      {"App.List", {}, {{"mlists"}}, [](RequestContext& c) { return App::List(c); }},
      {"App.Create", {}, {{}}, [](RequestContext& c) { return App::Create(c); }},
      {"App.CreateDo",
       {{"mlist", T::kMList}, {"membersStr", T::kText}, {"postersStr", T::kText}},
       {{"mlist", "postersStr", "membersStr"}},
       [&history](RequestContext& c) {
         // Binding follows the action's signature, not the order of the page values, which put
         // postersStr before membersStr.
         return App::CreateDo(c, history, BindMList(c.params, "mlist"), BindText(c.params, "membersStr"),
                              BindText(c.params, "postersStr"));
       }},
      {"App.Members",
       {{"mlname", T::kText}},
       {{"mlist", "nmembers"}},
       [](RequestContext& c) { return App::Members(c, BindText(c.params, "mlname")); }},
      {"App.MembersDo",
       {{"mlname", T::kText}, {"membersStr", T::kText}},
       {{"mlist", "membersStr", "nmembers", "nmembers_new", "members_sub", "nmembers_sub", "members_unsub",
         "nmembers_unsub", "nmembers_duplicate", "members_duplicate", "nmembers_case_only", "members_case_only",
         "nmembers_unchanged", "removes_most"}},
       [&history](RequestContext& c) {
         return App::MembersDo(c, history, BindText(c.params, "mlname"), BindText(c.params, "membersStr"));
       }},
      {"App.MembersCsv",
       {{"mlname", T::kText}},
       {},
       [](RequestContext& c) { return App::MembersCsv(c, BindText(c.params, "mlname")); }},
      {"App.Config",
       {{"mlname", T::kText}},
       {{"mlist"}},
       [](RequestContext& c) { return App::Config(c, BindText(c.params, "mlname")); }},
      {"App.ConfigDo",
       {{"mlname", T::kText}, {"mlist", T::kMList}, {"ownersStr", T::kText}, {"postersStr", T::kText}},
       {{"mlist", "ownersStr", "postersStr", "mlist_current", "changed"}},
       [&history](RequestContext& c) {
         return App::ConfigDo(c, history, BindText(c.params, "mlname"), BindMList(c.params, "mlist"),
                              BindText(c.params, "ownersStr"), BindText(c.params, "postersStr"));
       }},
      {"App.Delete",
       {{"mlname", T::kText}},
       {{"mlist"}},
       [](RequestContext& c) { return App::Delete(c, BindText(c.params, "mlname")); }},
      {"App.DeleteDo",
       {{"mlname", T::kText}},
       {},
       [&history](RequestContext& c) { return App::DeleteDo(c, history, BindText(c.params, "mlname")); }},
      {"App.Forward", {}, {{}, {"forward"}}, [](RequestContext& c) { return App::Forward(c); }},
      {"App.ForwardDo",
       {{"forward", T::kForward}, {"addressesStr", T::kText}, {"mobileAddressesSizesStr", T::kText}},
       {{"forward", "addressesStr", "mobileAddressesSizesStr", "maddrs_sizes"}},
       [&history](RequestContext& c) {
         // mobileAddressesSizesStr is passed as text; maddrs_sizes appears only among the page
         // values.
         return App::ForwardDo(c, history, BindForward(c.params, "forward"), BindText(c.params, "addressesStr"),
                               BindText(c.params, "mobileAddressesSizesStr"));
       }},
      {"App.History",
       {{"mlname", T::kText}},
       {{"mlname", "members_url", "entries", "page", "prev_url", "next_url"}},
       [&history](RequestContext& c) { return App::History(c, history, BindText(c.params, "mlname")); }},
      {"App.ForwardHistory",
       {},
       {{"entries", "page", "prev_url", "next_url"}},
       [&history](RequestContext& c) { return App::ForwardHistory(c, history); }},
      {"App.HistoryAll",
       {},
       {{"entries", "page", "prev_url", "next_url"}},
       [&history](RequestContext& c) { return App::HistoryAll(c, history); }},
      {"App.Undo",
       {{"mlname", T::kText}, {"id", T::kText}},
       {{"mlist", "membersStr", "nmembers", "nmembers_new", "members_sub", "nmembers_sub", "members_unsub",
         "nmembers_unsub"}},
       [&history](RequestContext& c) {
         // Undo's page values are the first eight of MembersDo's, since it shows the same member
         // confirmation page.
         return App::Undo(c, history, BindText(c.params, "mlname"), BindText(c.params, "id"));
       }},
  };
}

}  // namespace

// Returns a fresh table on each call; guard and history must outlive every use of it.
std::vector<ActionDescriptor> AppActions(SignInGuard& guard, const ChangeHistory& history) {
  return MakeTable(guard, history);
}

platform::Status CheckPatterns() {
  // The checks run in order, and the first failing Status is returned without running the rest.
  for (auto check : {models::CheckListPatterns, CheckEmailPatterns, models::CheckForwardPatterns}) {
    if (platform::Status s = check(); !s.ok()) return s;
  }
  return platform::Status::OK();
}

platform::Status RegisterApp(platform::ActionTable* table, const platform::Config& config,
                             platform::StateStore* store) {
  // Misconfigured trusted proxies or a missing store fail before anything is added to the table.
  if (platform::Status s = platform::CheckTrustedProxies(config); !s.ok()) return s;
  if (store == nullptr) return platform::Status::Error("no state store for the sign-in guard");
  // Shared by the lambdas below, which live as long as the table.
  auto guard = std::make_shared<SignInGuard>(*store, SignInGuardSettings::FromConfig(config));
  auto history = std::make_shared<ChangeHistory>(*store);
  // The interceptor shares the guard that LoginDo throttles with.
  table->AddInterceptor("App", [guard](RequestContext& c) { return checkAuthentication(c, *guard); });
  AddHealthChecks(table);
  for (auto& action : AppActions(*guard, *history)) {
    // Each wrapper also holds guard and history, so the objects referenced by run stay alive after
    // this function returns.
    table->Add(action.name, [guard, history, run = std::move(action.run)](RequestContext& c) { return run(c); });
  }
  return platform::Status::OK();
}

}  // namespace controllers
