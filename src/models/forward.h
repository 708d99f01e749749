#pragma once
// The forwarding settings of one user and their store: the forwarding file
// ".forward" and the mail-filter file ".procmailrc" in the user's account on
// the mail server, read and written only through the backend command
//   ssh-command-local USER "load .forward" | "load .procmailrc"
//                          | "save .procmailrc" | "save .forward"
// (a save takes the whole new file on standard input; exit status 0 is
// success; a missing file loads as no lines).
//
// The forwarding file holds "\USER" to keep mail in the mailbox, one ordinary
// address a line, and, when there are mobile targets, a line that hands every
// message to procmail. The mail-filter file holds a fixed twelve-line header
// and one recipe per mobile target that cuts the text and resends it.
//
// Thread safety: everything here may run on any number of threads at once;
// two saves for the same user at the same time are ordered by nobody.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/config.h"
#include "platform/status.h"

namespace models {

// One mobile forwarding target.
struct EmailAndSizeMax {
  std::string Email;
  int64_t SizeMax = 0;  // characters the message text is cut to; not negative
};

// A user's forwarding settings.
struct Forward {
  bool Local = false;                  // keep a copy in the mailbox on the server
  std::vector<std::string> Addresses;  // ordinary forwarding addresses
  std::vector<EmailAndSizeMax> MobileAddresses;
};

// The largest size a mobile target can keep: the mail-filter file is read
// back with one to four digits, so a larger size would not survive a load.
inline constexpr int64_t kMobileSizeMaxLimit = 9999;

// How many targets a user may forward to: each ordinary address is a line
// of the forwarding file and each mobile target a recipe that runs three
// programs for every message, so both are kept small.
struct ForwardLimits {
  int64_t max_addresses = 20;  // forward.max_addresses
  int64_t max_mobile = 5;      // forward.max_mobile
};

// Reads forward.max_addresses and forward.max_mobile at the moment of the
// call; a key that is absent or not a number keeps its default, a negative
// value counts as 0 (no target of that kind).
ForwardLimits ForwardLimitsFromConfig(const platform::Config& config);

// Whether `address` may go into the forwarding files: an e-mail (IsEmail)
// that holds no back-quote or dollar sign and begins with neither "|" nor
// "/" (which the mail server would run as a command or write to as a file).
bool IsForwardableAddress(std::string_view address);

// The deployment's values written into the mail-filter file.
struct ForwardSite {
  std::string domain;             // forward.domain, default "example.ac.jp"
  std::string mailer_daemon;      // forward.mailer_daemon, default "MAILER-DAEMON@" + domain
  std::string mobile_postmaster;  // forward.mobile_postmaster, default "postmaster@mobile.example.ne.jp"
};

// Reads the three keys at the moment of the call.
ForwardSite ForwardSiteFromConfig(const platform::Config& config);

// The forwarding file for `forward`, every line ending in a line feed:
// "\USER" when Local, each address, the procmail line when there are mobile
// targets. Empty when there is nothing to write.
std::string ForwardFileText(std::string_view user, const Forward& forward);

// The mail-filter file: the header for `user`, then for each target an empty
// line, ":0 c" (":0" for the last) and its delivery line.
std::string ProcmailrcText(const ForwardSite& site, std::string_view user, const std::vector<EmailAndSizeMax>& mobiles);

// Applies the reading rules of the forwarding file to `lines` in order,
// filling Local and Addresses of `*forward`; returns whether the procmail
// line was found (mobile forwarding on). No lines means Local. Logs each line
// (".forward: %s") and each unrecognised one at error level
// (".forward: Invalid: %s"), which is dropped.
bool ReadForwardFile(std::string_view user, const std::vector<std::string>& lines, Forward* forward);

// The mobile targets of a mail-filter file: one per delivery line, the size
// read from it and the recipient with its double quotes removed; every other
// line is passed over.
std::vector<EmailAndSizeMax> ReadProcmailrc(const std::vector<std::string>& lines);

// Whether the patterns of the forwarding files (the e-mail pattern and the
// delivery-line pattern) compiled; an error naming the first that did not.
// Start-up calls it and stops the program on an error.
platform::Status CheckForwardPatterns();

// Loads the settings of `user` into `*forward` (left untouched on failure).
// Runs "load .forward" and, when mobile forwarding is on, "load .procmailrc";
// a failure of either fails the whole load with the command's composed
// failure text ("ssh-command-local failed: exit status 1: reason").
// Blocks while the commands run.
platform::Status LoadForwardForUser(const std::string& user, Forward* forward);

// Stores `forward` for `user`: writes the mail-filter file first, then the
// forwarding file. A failure of the first leaves both files as they were; a
// failure of the second leaves the new mail-filter file and the old
// forwarding file. Refuses, before writing anything, a record whose
// addresses are not forwardable, whose sizes are outside
// 0..kMobileSizeMaxLimit, or that holds more targets of a kind than
// ForwardLimitsFromConfig(config) allows. The deployment values come from
// `config`.
// Blocks while the commands run.
platform::Status SetForward(const platform::Config& config, const std::string& user, const Forward& forward);

}  // namespace models
