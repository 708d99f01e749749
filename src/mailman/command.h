#pragma once
// Runs one list backend command for the adapter (mailman.h): start, write
// the input lines, wait; on failure log the failure text ("%v") and return
// the runner's composed message. Runs on the calling thread and shares
// nothing, so concurrent calls are safe.

#include <functional>
#include <string>
#include <vector>

#include "platform/status.h"

namespace mailman {

// Runs `command` with `args`, writing each of `input` as it stands. Before
// each write, `before_write(i)` is called (the adapter logs subscriptions
// there). On success `*out` (when not null) receives the output lines.
platform::Status RunCommand(const std::string& command, std::vector<std::string> args,
                            const std::vector<std::string>& input, std::vector<std::string>* out,
                            const std::function<void(size_t)>& before_write = {});

}  // namespace mailman
