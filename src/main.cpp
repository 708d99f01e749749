// mailweb: the web application through which members manage their mailing
// lists and their mail forwarding.
#include <iostream>

#include "controllers/app.h"
#include "platform/startup.h"

int main(int argc, char** argv) {
  // The patterns are fixed parts of the program: one that does not compile
  // must stop it before anything else.
  if (platform::Status s = controllers::CheckPatterns(); !s.ok()) {
    std::cerr << "mailweb: " << s.message() << std::endl;
    return 1;
  }
  return platform::Main(argc, argv, controllers::RegisterApp);
}
