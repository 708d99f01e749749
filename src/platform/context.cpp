/*
 * Gives Request its header lookup and checks whether a flash, or the kept validation errors, fit
 * within the context's cookie budget.
 */
#include "platform/context.h"

namespace platform {

std::string Request::Header(const std::string& name) const { return HeaderValue(headers, name); }

bool FlashFits(const RequestContext& c, const Flash& flash) { return PacksWithin(flash, c.cookie_budget); }

bool KeptErrorsFit(const RequestContext& c) { return PacksWithin(KeptErrorPairs(c.validation), c.cookie_budget); }

}  // namespace platform
