// user-db output: models::parseUserLines.
//
// Invariants: found exactly when some line is "mail: ..."; the first
// address is the first such line's value; every "mail:" and
// "mailAlternateAddress:" line gives exactly one address, primaries first;
// the uid is the last "uid:" line's value.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "models/user.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLog();
  return 0;
}

namespace {

// The value of `line` when its key (up to the first blank) is `key`.
std::optional<std::string> ValueOf(const std::string& line, std::string_view key) {
  if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != ' ') {
    return std::nullopt;
  }
  return line.substr(key.size() + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> lines = fuzz::Lines(fuzz::Text(data, size));
  const std::optional<models::User> user = models::parseUserLines(lines);

  std::vector<std::string> expected;
  std::vector<std::string> alternates;
  std::string uid;
  for (const auto& line : lines) {
    if (auto v = ValueOf(line, "mail:")) expected.push_back(*v);
    if (auto v = ValueOf(line, "mailAlternateAddress:")) alternates.push_back(*v);
    if (auto v = ValueOf(line, "uid:")) uid = *v;
  }
  FUZZ_CHECK(user.has_value() == !expected.empty());
  if (!user) return 0;
  expected.insert(expected.end(), alternates.begin(), alternates.end());
  FUZZ_CHECK(user->Emails == expected);
  FUZZ_CHECK(user->UID == uid);
  return 0;
}
