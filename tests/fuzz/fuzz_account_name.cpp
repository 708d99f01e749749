// A typed account name: the UTF-8 checks and the folding under which the
// sign-in throttle counts it.
//
// Invariants: a name folds exactly when it is UTF-8 without a control
// character; a folded name is UTF-8, has no control character and no blank
// at either end, and folds to itself; a cut is a prefix, no longer than
// asked, and UTF-8 whenever the text was.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/unicode.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view name = fuzz::Text(data, size);
  const bool utf8 = platform::IsUtf8(name);
  const std::optional<std::string> folded = platform::FoldName(name);
  FUZZ_CHECK(folded.has_value() == (utf8 && !platform::HasControlCharacter(name)));
  if (folded) {
    FUZZ_CHECK(platform::IsUtf8(*folded));
    FUZZ_CHECK(!platform::HasControlCharacter(*folded));
    FUZZ_CHECK(folded->empty() || (folded->front() != ' ' && folded->back() != ' '));
    FUZZ_CHECK(platform::FoldName(*folded) == folded);
  }
  for (size_t max : {size_t{0}, size_t{1}, size / 2, size}) {
    const std::string_view cut = platform::TruncateUtf8(name, max);
    FUZZ_CHECK(cut.size() <= max && name.substr(0, cut.size()) == cut);
    if (utf8) FUZZ_CHECK(platform::IsUtf8(cut) && cut.size() + 3 >= std::min(max, name.size()));
  }
  return 0;
}
