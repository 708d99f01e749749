#pragma once
// A throwaway Postfix for the mail-chain test: its own configuration, queue
// and data folders in a temporary folder, no network listener, and one
// virtual mailbox file that receives mail for every address of one domain.
// Postfix's sendmail reaches it when MAIL_CONFIG names config_dir() (honoured
// for root only).
//
//   PostfixInstance postfix("mobile.example.ne.jp");
//   ASSERT_EQ(postfix.error(), "");
//   ... MAIL_CONFIG=postfix.config_dir() /usr/lib/sendmail ...
//   std::string box = postfix.WaitForMailbox(needle);
//
// Needs root and Debian's postfix. Stopped by the master's pid when it goes
// out of scope. Not thread-safe.

#include <sys/types.h>

#include <string>

#include "support/temp_dir.h"

namespace testsupport {

class PostfixInstance {
 public:
  explicit PostfixInstance(const std::string& domain);
  ~PostfixInstance();
  PostfixInstance(const PostfixInstance&) = delete;
  PostfixInstance& operator=(const PostfixInstance&) = delete;

  // "" when the instance runs; else what went wrong, with Postfix's log.
  const std::string& error() const { return error_; }
  const std::string& config_dir() const { return config_dir_; }
  // The temporary folder (mode 0755), for the test's own files.
  const std::string& dir() const { return dir_.path(); }
  // The mailbox file's content once it holds `needle`; "" when it does not
  // within 60 seconds (a delivery failure, not a slow machine).
  std::string WaitForMailbox(const std::string& needle) const;
  // Postfix's log so far.
  std::string Log() const;

 private:
  TempDir dir_;
  std::string config_dir_;
  std::string error_;
  pid_t master_ = -1;
};

}  // namespace testsupport
