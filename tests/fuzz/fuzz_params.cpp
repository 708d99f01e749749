// Submitted parameters (query and form bodies) and their binding to the
// records MList and Forward.
//
// Invariants: every decoded pair is found again by name with its first value
// first; record fields are non-empty and hold no "." or "["; binding takes
// the first value of each field; an integer binds to what it reads as and
// prints back to (when it has no sign, no leading zeros); joining keeps every
// value.
#include <cstdint>
#include <string>

#include "controllers/binding.h"
#include "fuzz_support.h"
#include "platform/params.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  platform::Params params;
  platform::AddFormEncoded(text, &params);

  size_t values = 0;
  for (const auto& [name, list] : params) {
    FUZZ_CHECK(!list.empty());
    FUZZ_CHECK(platform::BindText(params, name) == list.front());
    FUZZ_CHECK(platform::IsNonEmpty(params, name) == !list.front().empty());
    values += list.size();
    const int64_t n = platform::BindInt(list.front());
    if (n > 0 && list.front().front() != '+' && list.front().front() != '0') {
      FUZZ_CHECK(std::to_string(n) == list.front());
    }
    (void)platform::BindBool(list.front());
  }
  FUZZ_CHECK(values <= text.size());

  const auto joined = platform::JoinedValues(params);
  FUZZ_CHECK(joined.size() == params.size());

  for (std::string_view record : {"mlist", "forward"}) {
    for (const auto& [field, value] : platform::RecordFields(params, record)) {
      FUZZ_CHECK(!field.empty());
      FUZZ_CHECK(field.find_first_of(".[") == std::string::npos);
      (void)value;
    }
  }
  const models::MList mlist = controllers::BindMList(params, "mlist");
  const auto fields = platform::RecordFields(params, "mlist");
  if (auto it = fields.find("Name"); it != fields.end()) {
    FUZZ_CHECK(mlist.Name == it->second);
  } else {
    FUZZ_CHECK(mlist.Name.empty());
  }
  if (auto it = fields.find("PostSizeLimit"); it != fields.end()) {
    FUZZ_CHECK(mlist.PostSizeLimit == platform::BindInt(it->second));
  }
  FUZZ_CHECK(mlist.Owners.empty() && mlist.Members.empty());

  const models::Forward forward = controllers::BindForward(params, "forward");
  FUZZ_CHECK(forward.Addresses.empty() && forward.MobileAddresses.empty());
  const auto forward_fields = platform::RecordFields(params, "forward");
  if (forward_fields.find("Local") == forward_fields.end()) FUZZ_CHECK(!forward.Local);
  return 0;
}
