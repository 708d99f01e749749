#include "platform/run_observer.h"

namespace platform {

namespace {
// The calling thread's observer: set and restored by ScopedRunObserver only.
thread_local RunObserver* current = nullptr;
}  // namespace

RunObserver* CurrentRunObserver() { return current; }

ScopedRunObserver::ScopedRunObserver(RunObserver* observer) : previous_(current) { current = observer; }

ScopedRunObserver::~ScopedRunObserver() { current = previous_; }

}  // namespace platform
