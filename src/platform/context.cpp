#include "platform/context.h"

namespace platform {

std::string Request::Header(const std::string& name) const { return HeaderValue(headers, name); }

bool FlashFits(const RequestContext& c, const Flash& flash) {
  return PackPairs(Pairs(flash.begin(), flash.end())).size() <= c.cookie_budget;
}

bool KeptErrorsFit(const RequestContext& c) {
  return PackPairs(KeptErrorPairs(c.validation)).size() <= c.cookie_budget;
}

}  // namespace platform
