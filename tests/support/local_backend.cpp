/*
 * Sets MAILWEB_DATA to a temporary folder and puts the built backend folder first on PATH; Run
 * hands its command to std::system.
 */
#include "support/local_backend.h"

#include <cstdlib>

namespace testsupport {

LocalBackend::LocalBackend() : path_(std::string(MAILWEB_BINARY_DIR) + "/backend") {
  ::setenv("MAILWEB_DATA", data_.path().c_str(), 1);
}

LocalBackend::~LocalBackend() { ::unsetenv("MAILWEB_DATA"); }

int LocalBackend::Run(const std::string& shell) const { return std::system(shell.c_str()); }

}  // namespace testsupport
