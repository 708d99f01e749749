#pragma once
// The action table: the actions the route table can name, by
// "Controller.Action", and the interceptors that run before every action of
// a controller. Filled once at start, before the server listens, and only
// read afterwards, so requests share it without a lock.
//
//   ActionTable table;
//   table.Add("App.Index", [](RequestContext& c) { return Index(c); });
//   table.AddInterceptor("App", CheckAuthentication);

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context.h"

namespace platform {

using ActionFunc = std::function<ActionResult(RequestContext&)>;
// Answers in the action's place with a result, or lets it run with nullopt.
using Interceptor = std::function<std::optional<ActionResult>(RequestContext&)>;

class ActionTable {
 public:
  void Add(std::string action, ActionFunc func);
  void AddInterceptor(std::string controller, Interceptor before);

  // The action, or null when none has that name.
  const ActionFunc* Find(std::string_view action) const;
  // The interceptor of the action's controller (the part before the point),
  // or null.
  const Interceptor* InterceptorFor(std::string_view action) const;

 private:
  std::map<std::string, ActionFunc, std::less<>> actions_;
  std::map<std::string, Interceptor, std::less<>> interceptors_;
};

}  // namespace platform
