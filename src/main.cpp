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
  // A large member list's buffers (megabytes) stay in the arenas between
  // requests instead of being mapped and unmapped, or trimmed, each time:
  // fresh pages cost a 100,000-member page more than half of its time in
  // page faults. The server gives the memory back itself a second after its
  // last large answer (malloc_trim). GLIBC_TUNABLES still overrides both.
  if (std::getenv("GLIBC_TUNABLES") == nullptr) {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
  }
  // The patterns are fixed parts of the program: one that does not compile
  // must stop it before anything else.
  if (platform::Status s = controllers::CheckPatterns(); !s.ok()) {
    std::cerr << "mailweb: " << s.message() << std::endl;
    return 1;
  }
  return platform::Main(argc, argv, controllers::RegisterApp, MAILWEB_VERSION);
}
