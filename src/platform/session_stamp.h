#pragma once
// The frame's own part of the signed session: an id and two times, carried
// in the cookie beside the application's keys, so that a session ends.
//
//   "_sid"   a random id, new at every sign-in; sign-out revokes it in the
//            state store, so a cookie saved before is refused afterwards
//   "_iat"   when the id was issued (Unix seconds); session.max_age after it
//            the session is over
//   "_seen"  the last request (Unix seconds); session.idle_timeout after it
//            the session is over
//
//   Pairs pairs = UnpackPairs(payload);
//   SessionStamp stamp = TakeStamp(&pairs);      // the three keys leave `pairs`
//   if (!IsAlive(stamp, now, limits)) pairs.clear();
//   ...
//   AppendStamp(stamp, &pairs);                  // before signing the cookie
//
// Pure functions and plain values; any thread.

#include <cstdint>
#include <string>

#include "platform/config.h"
#include "platform/pairs.h"

namespace platform {

struct SessionStamp {
  std::string id;      // empty: none yet
  int64_t issued = 0;  // Unix seconds
  int64_t seen = 0;    // Unix seconds
};

struct SessionLimits {
  int64_t max_age = 8 * 3600;      // session.max_age, seconds; 0: no limit
  int64_t idle_timeout = 60 * 60;  // session.idle_timeout, seconds; 0: no limit

  // The two settings; values below 0 count as 0.
  static SessionLimits FromConfig(const Config& config);
};

// Removes the frame's keys from `pairs` and returns them; a missing or
// unreadable time reads as 0.
SessionStamp TakeStamp(Pairs* pairs);

// Appends the frame's keys to `pairs`.
void AppendStamp(const SessionStamp& stamp, Pairs* pairs);

// Whether a session with `stamp` may go on at `now`: it has an id, and
// neither its age nor its idle time exceeds the limits. A time in the future
// (another host's clock ahead) counts as now.
bool IsAlive(const SessionStamp& stamp, int64_t now, const SessionLimits& limits);

// A fresh id: 128 random bits as 22 characters of base64url.
std::string NewSessionId();

}  // namespace platform
