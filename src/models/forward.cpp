// Loading and storing a user's forwarding through ssh-command-local. The
// runner logs each failed run; the failure it composed is handed on.
#include "models/forward.h"

#include <algorithm>

#include "platform/log.h"
#include "proc/proc.h"

namespace models {

namespace {

constexpr const char* kCommand = "ssh-command-local";

// The preconditions of SetForward: anything else would let a form value
// become a command or a file name that the mail server acts on, or a size
// that does not read back.
platform::Status CheckStorable(const ForwardLimits& limits, const Forward& forward) {
  // Counted before anything else, so a huge record costs no per-address work.
  if (static_cast<int64_t>(forward.Addresses.size()) > limits.max_addresses) {
    return platform::Status::Error("too many forwarding addresses: " + std::to_string(forward.Addresses.size()));
  }
  if (static_cast<int64_t>(forward.MobileAddresses.size()) > limits.max_mobile) {
    return platform::Status::Error("too many mobile targets: " + std::to_string(forward.MobileAddresses.size()));
  }
  for (const auto& address : forward.Addresses) {
    if (!IsForwardableAddress(address)) return platform::Status::Error("not a forwarding address: " + address);
  }
  for (const auto& mobile : forward.MobileAddresses) {
    if (!IsForwardableAddress(mobile.Email)) {
      return platform::Status::Error("not a forwarding address: " + mobile.Email);
    }
    if (mobile.SizeMax < 0 || mobile.SizeMax > kMobileSizeMaxLimit) {
      return platform::Status::Error("size out of range: " + std::to_string(mobile.SizeMax));
    }
  }
  return platform::Status::OK();
}

}  // namespace

ForwardLimits ForwardLimitsFromConfig(const platform::Config& config) {
  ForwardLimits limits;
  limits.max_addresses = std::max<int64_t>(0, config.IntOr("forward.max_addresses", limits.max_addresses));
  limits.max_mobile = std::max<int64_t>(0, config.IntOr("forward.max_mobile", limits.max_mobile));
  return limits;
}

platform::Status LoadForwardForUser(const std::string& user, Forward* forward) {
  Forward loaded;
  const proc::Result forward_file = proc::Run(kCommand, {user, "load .forward"});
  if (!forward_file.Outcome.ok()) return forward_file.Failure;
  if (ReadForwardFile(user, forward_file.StdoutLines, &loaded)) {
    const proc::Result procmailrc = proc::Run(kCommand, {user, "load .procmailrc"});
    if (!procmailrc.Outcome.ok()) return procmailrc.Failure;
    loaded.MobileAddresses = ReadProcmailrc(procmailrc.StdoutLines);
  }
  *forward = std::move(loaded);
  return platform::Status::OK();
}

platform::Status SetForward(const platform::Config& config, const std::string& user, const Forward& forward) {
  if (platform::Status s = CheckStorable(ForwardLimitsFromConfig(config), forward); !s.ok()) {
    platform::log::Error("SetForward: %s", s.message());
    return s;
  }
  // The mail-filter file goes first, so the forwarding file never hands mail
  // to recipes that are not there yet.
  const std::string procmailrc = ProcmailrcText(ForwardSiteFromConfig(config), user, forward.MobileAddresses);
  if (platform::Status s = proc::Run(kCommand, {user, "save .procmailrc"}, procmailrc).Failure; !s.ok()) return s;
  return proc::Run(kCommand, {user, "save .forward"}, ForwardFileText(user, forward)).Failure;
}

}  // namespace models
