// The configuration file conf/app.conf, read through LoadConfig from an
// in-memory file (the loader takes a path).
//
// Invariants: a failure names a line; a key whose value reads as an integer
// or a truth value also reads as a text, and the typed readers agree with the
// fallback forms; a run mode that no section names gives the same values as
// the default section.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/config.h"

namespace {

// The in-memory file, made once at start.
int memfd = -1;

bool Store(std::string_view text) {
  if (ftruncate(memfd, 0) != 0 || lseek(memfd, 0, SEEK_SET) != 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(memfd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

constexpr std::string_view kKeys[] = {"http.port", "app.secret", "cookie.secure", "mlist.domain", "a", ""};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLog();
  memfd = memfd_create("app.conf", 0);
  if (memfd < 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!Store(fuzz::Text(data, size))) std::abort();
  const std::string path = "/proc/self/fd/" + std::to_string(memfd);

  platform::Config dev;
  const platform::Status status = platform::LoadConfig(path, "dev", &dev);
  if (!status.ok()) {
    FUZZ_CHECK(!status.message().empty());
    return 0;
  }
  platform::Config none;
  FUZZ_CHECK(platform::LoadConfig(path, "no-such-mode-\x01", &none).ok());
  platform::Config plain;
  FUZZ_CHECK(platform::LoadConfig(path, "", &plain).ok());

  for (std::string_view key : kKeys) {
    for (const platform::Config* c : {&dev, &none, &plain}) {
      const std::optional<std::string> text = c->String(key);
      const std::optional<int64_t> n = c->Int(key);
      const std::optional<bool> b = c->Bool(key);
      if (n || b) FUZZ_CHECK(text.has_value());
      FUZZ_CHECK(c->IntOr(key, -7) == n.value_or(-7));
      FUZZ_CHECK(c->StringOr(key, "\x01") == text.value_or("\x01"));
      if (b) FUZZ_CHECK(c->BoolOr(key, !*b) == *b);
    }
    FUZZ_CHECK(none.String(key) == plain.String(key));
  }
  return 0;
}
