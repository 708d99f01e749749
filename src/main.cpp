// mailweb: the web application through which members manage their mailing
// lists and their mail forwarding.
#include <malloc.h>

#include <cstdlib>
#include <iostream>

#include "controllers/app.h"
#include "platform/startup.h"

int main(int argc, char** argv) {
  // Request threads share two malloc arenas (unless MALLOC_ARENA_MAX says
  // otherwise): with one per thread, a large member list leaves its freed
  // memory spread over many heaps, which malloc_trim then cannot all return.
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, 2);
  // The patterns are fixed parts of the program: one that does not compile
  // must stop it before anything else.
  if (platform::Status s = controllers::CheckPatterns(); !s.ok()) {
    std::cerr << "mailweb: " << s.message() << std::endl;
    return 1;
  }
  return platform::Main(argc, argv, controllers::RegisterApp);
}
