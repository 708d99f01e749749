#pragma once
// The forwarding records of one user.

#include <cstdint>
#include <string>
#include <vector>

namespace models {

// One mobile forwarding target.
struct EmailAndSizeMax {
  std::string Email;
  int64_t SizeMax = 0;  // characters the message text is cut to; not negative
};

// A user's forwarding settings.
struct Forward {
  bool Local = false;                   // keep a copy in the mailbox on the server
  std::vector<std::string> Addresses;   // ordinary forwarding addresses
  std::vector<EmailAndSizeMax> MobileAddresses;
};

}  // namespace models
