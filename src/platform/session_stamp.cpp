/*
 * Reads, checks and writes the frame's three session keys inside a cookie's pairs. TakeStamp pulls
 * them out before the application sees its pairs, IsAlive judges them against the limits
 * FromConfig reads, and AppendStamp puts them back before signing; NewSessionId supplies the
 * random id.
 */
#include "platform/session_stamp.h"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>

#include "platform/base64.h"
#include "platform/numbers.h"

namespace platform {

namespace {

constexpr const char* kId = "_sid";
constexpr const char* kIssued = "_iat";
constexpr const char* kSeen = "_seen";

}  // namespace

SessionLimits SessionLimits::FromConfig(const Config& config) {
  SessionLimits limits;
  // A negative setting becomes 0, which IsAlive reads as no limit.
  limits.max_age = std::max<int64_t>(0, config.IntOr("session.max_age", limits.max_age));
  limits.idle_timeout = std::max<int64_t>(0, config.IntOr("session.idle_timeout", limits.idle_timeout));
  return limits;
}

SessionStamp TakeStamp(Pairs* pairs) {
  SessionStamp stamp;
  Pairs rest;
  rest.reserve(pairs->size());
  for (auto& [key, value] : *pairs) {
    if (key == kId) {
      stamp.id = value;
    } else if (key == kIssued) {
      stamp.issued = ParseInt64(value).value_or(0);
    } else if (key == kSeen) {
      stamp.seen = ParseInt64(value).value_or(0);
    } else {
      // Other pairs keep their order; a frame key given twice keeps its last value.
      rest.emplace_back(std::move(key), std::move(value));
    }
  }
  *pairs = std::move(rest);
  return stamp;
}

void AppendStamp(const SessionStamp& stamp, Pairs* pairs) {
  pairs->emplace_back(kId, stamp.id);
  pairs->emplace_back(kIssued, std::to_string(stamp.issued));
  pairs->emplace_back(kSeen, std::to_string(stamp.seen));
}

bool IsAlive(const SessionStamp& stamp, int64_t now, const SessionLimits& limits) {
  if (stamp.id.empty()) return false;
  // For example, issued 1000, now 30000 and max_age 28800 give an age of 29000, which exceeds the
  // limit, so the session ends; a time of 0 from TakeStamp ends it likewise.
  if (limits.max_age > 0 && now - stamp.issued > limits.max_age) return false;
  if (limits.idle_timeout > 0 && now - stamp.seen > limits.idle_timeout) return false;
  return true;
}

std::string NewSessionId() {
  if (sodium_init() < 0) std::abort();  // no random source: nothing can be signed safely
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  return Base64UrlEncode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

}  // namespace platform
