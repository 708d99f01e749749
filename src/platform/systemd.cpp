/*
 * Sends service-manager notifications through sd_notify and reads the watchdog interval the
 * manager set.
 */
#include "platform/systemd.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace platform {

void NotifyReady() { sd_notify(0, "READY=1"); }

void NotifyStopping() { sd_notify(0, "STOPPING=1"); }

void NotifyWatchdog() { sd_notify(0, "WATCHDOG=1"); }

std::chrono::microseconds WatchdogInterval() {
  uint64_t usec = 0;
  // Zero means the watchdog is off or the query failed.
  if (sd_watchdog_enabled(0, &usec) <= 0) return std::chrono::microseconds(0);
  return std::chrono::microseconds(static_cast<int64_t>(usec));
}

}  // namespace platform
