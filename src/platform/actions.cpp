#include "platform/actions.h"

namespace platform {

std::string Request::Header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

bool FlashFits(const RequestContext& c, const Flash& flash) {
  return PackPairs(Pairs(flash.begin(), flash.end())).size() <= c.cookie_budget;
}

bool KeptErrorsFit(const RequestContext& c) {
  return PackPairs(KeptErrorPairs(c.validation)).size() <= c.cookie_budget;
}

void ActionTable::Add(std::string action, ActionFunc func) { actions_[std::move(action)] = std::move(func); }

void ActionTable::AddInterceptor(std::string controller, Interceptor before) {
  interceptors_[std::move(controller)] = std::move(before);
}

const ActionFunc* ActionTable::Find(std::string_view action) const {
  auto it = actions_.find(action);
  return it == actions_.end() ? nullptr : &it->second;
}

const Interceptor* ActionTable::InterceptorFor(std::string_view action) const {
  auto it = interceptors_.find(action.substr(0, action.find('.')));
  return it == interceptors_.end() ? nullptr : &it->second;
}

}  // namespace platform
