// A user's forwarding files as loaded from the mail host: the forwarding
// file (ReadForwardFile) and the mail-filter file (ReadProcmailrc).
//
// The input is the forwarding file, a NUL byte, then the mail-filter file.
// Invariants: every address read is an address; every size read fits the
// file's four digits; writing what was read and reading it again gives the
// same settings (both files).
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "models/email.h"
#include "models/forward.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [forward_text, procmail_text] = fuzz::SplitAtNul(fuzz::Text(data, size));
  const std::string user = "taro";

  models::Forward forward;
  const bool mobile = models::ReadForwardFile(user, fuzz::Lines(forward_text), &forward);
  for (const auto& a : forward.Addresses) FUZZ_CHECK(models::IsEmail(a));
  if (mobile) forward.MobileAddresses = models::ReadProcmailrc(fuzz::Lines(procmail_text));
  for (const auto& m : forward.MobileAddresses) {
    FUZZ_CHECK(m.SizeMax >= 0 && m.SizeMax <= models::kMobileSizeMaxLimit);
    // A recipient written as "" reads as the empty text; saving refuses it.
    FUZZ_CHECK(m.Email.find_first_of("\" \t\r\n") == std::string::npos);
  }

  // What was read, written back and read again.
  const std::string file = models::ForwardFileText(user, forward);
  models::Forward again;
  const bool mobile_again = models::ReadForwardFile(user, fuzz::Lines(file), &again);
  FUZZ_CHECK(mobile_again == !forward.MobileAddresses.empty());
  FUZZ_CHECK(again.Addresses == forward.Addresses);
  // An empty file reads as "keep in the mailbox".
  FUZZ_CHECK(again.Local == (forward.Local || file.empty()));

  const models::ForwardSite site{"example.ac.jp", "MAILER-DAEMON@example.ac.jp", "postmaster@mobile.example.ne.jp"};
  const std::vector<models::EmailAndSizeMax> mobiles =
      models::ReadProcmailrc(fuzz::Lines(models::ProcmailrcText(site, user, forward.MobileAddresses)));
  FUZZ_CHECK(mobiles.size() == forward.MobileAddresses.size());
  for (size_t i = 0; i < mobiles.size(); ++i) {
    FUZZ_CHECK(mobiles[i].Email == forward.MobileAddresses[i].Email);
    FUZZ_CHECK(mobiles[i].SizeMax == forward.MobileAddresses[i].SizeMax);
  }
  return 0;
}
