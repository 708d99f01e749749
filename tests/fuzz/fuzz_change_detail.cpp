// The change history's detail text: models::DecodeChangeDetail.
//
// Invariants: whatever was read is written as a text that reads back
// completely to the same entries, and writing that again gives the same
// text.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "models/change_detail.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLog();
  return 0;
}

namespace {

bool Same(const models::ChangeDetail& a, const models::ChangeDetail& b) {
  auto same_members = [](const auto& x, const auto& y) {
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
      if (x[i].Email != y[i].Email || x[i].Name != y[i].Name) return false;
    }
    return true;
  };
  if (!same_members(a.added, b.added) || !same_members(a.removed, b.removed)) return false;
  if (a.settings.size() != b.settings.size()) return false;
  for (size_t i = 0; i < a.settings.size(); ++i) {
    const auto& x = a.settings[i];
    const auto& y = b.settings[i];
    if (x.key != y.key || x.before != y.before || x.after != y.after) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  models::ChangeDetail read;
  models::DecodeChangeDetail(text, &read);
  const std::string written = models::EncodeChangeDetail(read);
  models::ChangeDetail again;
  FUZZ_CHECK(models::DecodeChangeDetail(written, &again));
  FUZZ_CHECK(Same(read, again));
  FUZZ_CHECK(models::EncodeChangeDetail(again) == written);
  return 0;
}
