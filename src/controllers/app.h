#pragma once
// The controller App: its action table and its registration with the frame.
//
// The table is where actions, their parameters, their page values and the
// route table meet: each entry names the action as the route table does
// ("App.Index"), lists its parameters with how each is bound, lists the
// page-value names of each place where it renders, and runs the action with
// the bound parameters.

#include <string>
#include <vector>

#include "platform/actions.h"
#include "platform/config.h"
#include "platform/state_store.h"
#include "platform/status.h"

namespace controllers {

struct ActionParam {
  enum class Type { kText, kMList, kForward };
  std::string name;
  Type type;
};

struct ActionDescriptor {
  std::string name;                                  // "App.CreateDo"
  std::vector<ActionParam> params;                   // in binding order
  std::vector<std::vector<std::string>> page_values;  // one list per render
  platform::ActionFunc run;                          // binds, then runs the action
};

class SignInGuard;

// The sixteen actions of App, in registration order. Sign-in goes through
// `guard`, which must outlive the table.
std::vector<ActionDescriptor> AppActions(SignInGuard& guard);

// Adds every action of App and the sign-in gate that runs before each. The
// sign-in guard made here keeps its counters in `store`, which must outlive
// the table. An error names a setting that cannot be used
// (http.trusted_proxies).
platform::Status RegisterApp(platform::ActionTable* table, const platform::Config& config,
                             platform::StateStore* store);

// Compiles every pattern the application uses; a failure names the pattern
// and the program must not start.
platform::Status CheckPatterns();

}  // namespace controllers
