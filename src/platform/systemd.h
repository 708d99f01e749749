#pragma once
// The service manager's notification protocol (systemd Type=notify), over
// libsystemd's sd_notify. Every call does nothing when the process was not
// started with NOTIFY_SOCKET (run by hand, or by another manager).
//
//   NotifyReady();                    // once the port accepts connections
//   auto every = WatchdogInterval();  // WatchdogSec= of the unit, or 0
//   NotifyWatchdog();                 // at least every `every`; half is usual
//   NotifyStopping();                 // when a graceful stop begins
//
// Thread-safe (each call sends one datagram).

#include <chrono>

namespace platform {

void NotifyReady();
void NotifyStopping();
void NotifyWatchdog();

// The watchdog interval systemd set for this process (WATCHDOG_USEC, and
// WATCHDOG_PID when set must be this process); 0 when there is none.
std::chrono::microseconds WatchdogInterval();

}  // namespace platform
