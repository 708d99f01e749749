// Test programs' entry: the same process-wide settings as the server
// (SIGPIPE ignored, an application log) before the tests run.
#include <gtest/gtest.h>

#include <csignal>

#include "support/log_capture.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  testing::InitGoogleTest(&argc, argv);
  testsupport::InstallQuietLog();
  return RUN_ALL_TESTS();
}
