/*
 * Keeps actions and interceptors in maps keyed by name and health checks in a list, and answers
 * lookups with pointers into those maps rather than copies.
 */
#include "platform/actions.h"

namespace platform {

void ActionTable::Add(std::string action, ActionFunc func) { actions_[std::move(action)] = std::move(func); }

void ActionTable::AddInterceptor(std::string controller, Interceptor before) {
  interceptors_[std::move(controller)] = std::move(before);
}

void ActionTable::AddHealthCheck(std::string name, HealthCheck check) {
  health_checks_.emplace_back(std::move(name), std::move(check));
}

const ActionFunc* ActionTable::Find(std::string_view action) const {
  auto it = actions_.find(action);
  return it == actions_.end() ? nullptr : &it->second;
}

const Interceptor* ActionTable::InterceptorFor(std::string_view action) const {
  // Cuts at the first point, so "App.Index" looks up "App"; a name without a point is looked up
  // whole.
  auto it = interceptors_.find(action.substr(0, action.find('.')));
  return it == interceptors_.end() ? nullptr : &it->second;
}

}  // namespace platform
