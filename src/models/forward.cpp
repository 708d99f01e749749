// Loading and storing a user's forwarding through ssh-command-local.
#include "models/forward.h"

#include "platform/log.h"
#include "proc/proc.h"

namespace models {

namespace {

constexpr const char* kCommand = "ssh-command-local";

// Runs one "load FILE" and hands back its output lines, or the composed
// failure (logged here once).
platform::Status Load(const std::string& user, const char* file, std::vector<std::string>* lines) {
  proc::Proc p = proc::Proc::New(kCommand, {user, std::string("load ") + file});
  if (platform::Status s = p.Wait(); !s.ok()) {
    platform::log::Error("%s", s.message());
    return p.Error();
  }
  *lines = p.StdoutLines();
  return platform::Status::OK();
}

// Runs one "save FILE" with `content` as the whole new file.
platform::Status Save(const std::string& user, const char* file, const std::string& content) {
  proc::Proc p = proc::Proc::New(kCommand, {user, std::string("save ") + file});
  p.WriteString(content);  // a failed write shows in Wait's outcome
  if (platform::Status s = p.Wait(); !s.ok()) {
    platform::log::Error("%s", s.message());
    return p.Error();
  }
  return platform::Status::OK();
}

// The preconditions of SetForward: anything else would let a form value
// become a command or a file name that the mail server acts on, or a size
// that does not read back.
platform::Status CheckStorable(const Forward& forward) {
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

platform::Status LoadForwardForUser(const std::string& user, Forward* forward) {
  Forward loaded;
  std::vector<std::string> lines;
  if (platform::Status s = Load(user, ".forward", &lines); !s.ok()) return s;
  if (ReadForwardFile(user, lines, &loaded)) {
    if (platform::Status s = Load(user, ".procmailrc", &lines); !s.ok()) return s;
    loaded.MobileAddresses = ReadProcmailrc(lines);
  }
  *forward = std::move(loaded);
  return platform::Status::OK();
}

platform::Status SetForward(const platform::Config& config, const std::string& user, const Forward& forward) {
  if (platform::Status s = CheckStorable(forward); !s.ok()) {
    platform::log::Error("SetForward: %s", s.message());
    return s;
  }
  // The mail-filter file goes first, so the forwarding file never hands mail
  // to recipes that are not there yet.
  const std::string procmailrc = ProcmailrcText(ForwardSiteFromConfig(config), user, forward.MobileAddresses);
  if (platform::Status s = Save(user, ".procmailrc", procmailrc); !s.ok()) return s;
  return Save(user, ".forward", ForwardFileText(user, forward));
}

}  // namespace models
