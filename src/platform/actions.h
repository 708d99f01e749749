#pragma once
// The action table: the actions the route table can name, by
// "Controller.Action", and the interceptors that run before every action of
// a controller. Filled once at start, before the server listens, and only
// read afterwards, so requests share it without a lock.
//
//   ActionTable table;
//   table.Add("App.Index", [](RequestContext& c) { return Index(c); });
//   table.AddInterceptor("App", CheckAuthentication);
//   table.AddHealthCheck("mm-lists", [](auto* notes) { return ...; });  // for /healthz?deep=1

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "platform/status.h"

namespace platform {

using ActionFunc = std::function<ActionResult(RequestContext&)>;
// Answers in the action's place with a result, or lets it run with nullopt.
using Interceptor = std::function<std::optional<ActionResult>(RequestContext&)>;
// One check of the deep health check: OK when what it asks answers; the
// error's text is shown after the check's name. It may add notes (one line
// each) on what works but less well than it could, shown either way. Runs on
// a request thread, possibly on several at once.
using HealthCheck = std::function<Status(std::vector<std::string>* notes)>;

class ActionTable {
 public:
  void Add(std::string action, ActionFunc func);
  void AddInterceptor(std::string controller, Interceptor before);
  // Adds a check that GET /healthz?deep=1 runs, in the order added.
  void AddHealthCheck(std::string name, HealthCheck check);

  // The action, or null when none has that name.
  const ActionFunc* Find(std::string_view action) const;
  // The interceptor of the action's controller (the part before the point),
  // or null.
  const Interceptor* InterceptorFor(std::string_view action) const;
  const std::vector<std::pair<std::string, HealthCheck>>& health_checks() const { return health_checks_; }

 private:
  std::map<std::string, ActionFunc, std::less<>> actions_;
  std::map<std::string, Interceptor, std::less<>> interceptors_;
  std::vector<std::pair<std::string, HealthCheck>> health_checks_;
};

}  // namespace platform
