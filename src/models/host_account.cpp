/*
 * Answers whether a name is a host account, first through the name service and, for the
 * case-ignoring form, then by the lowered name and by a scan of /etc/passwd comparing lowered
 * names.
 */
#include "models/host_account.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/worker_pool.h"

namespace models {

bool IsHostAccount(std::string_view name) {
  const std::string key(name);
  // A NUL would end the C string early, so "root\0x" would be looked up as "root".
  if (key.find('\0') != std::string::npos) return false;
  // The host's account database may be a directory server (NSS).
  platform::BlockingRegion waiting_for_the_account_database;
  // sysconf gives -1 when no size is known; 16384 bytes is then the starting buffer.
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int rc = getpwnam_r(key.c_str(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE doubles the buffer, from 16384 up to 1 MiB; past that the ERANGE counts as not found.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    return rc == 0 && found != nullptr;
  }
}

namespace {

constexpr const char* kPasswdFile = "/etc/passwd";

std::string Lowered(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

bool InPasswdFileIgnoringCase(const std::string& lowered) {
  platform::BlockingRegion reading_the_disk;
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(kPasswdFile, "re"), &std::fclose);
  if (!file) return false;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  while (fgetpwent_r(file.get(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    if (Lowered(found->pw_name) == lowered) return true;
  }
  return false;
}

}  // namespace

bool IsHostAccountIgnoringCase(std::string_view name) {
  if (IsHostAccount(name)) return true;
  const std::string lowered = Lowered(name);
  // Lowered changes only A to Z, so this NUL came from the name and can match no entry.
  if (lowered.find('\0') != std::string::npos) return false;
  return IsHostAccount(lowered) || InPasswdFileIgnoringCase(lowered);
}

}  // namespace models
