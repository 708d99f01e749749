// mm-lists output: list lines and member lines.
//
// Invariants: a line parses exactly when it holds at least ten tabs; a
// failure leaves the record untouched; the name is the first field; the
// size limit is above 0; a member line's address is the text before the
// first tab and its name holds no tab.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "mailman/list_line.h"
#include "models/mlist.h"
#include "platform/config.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const platform::Config config({{"mlist.post_size_limit", "20"}});
  for (const std::string& line : fuzz::Lines(fuzz::Text(data, size))) {
    models::MList mlist;
    mlist.Name = "untouched";
    const platform::Status status = mailman::parseListLine(config, line, &mlist);
    const auto tabs = std::count(line.begin(), line.end(), '\t');
    FUZZ_CHECK(status.ok() == (tabs >= 10));
    if (status.ok()) {
      FUZZ_CHECK(mlist.Name == line.substr(0, line.find('\t')));
      FUZZ_CHECK(mlist.PostSizeLimit > 0);
      for (const auto& o : mlist.Owners) FUZZ_CHECK(o.Email.find('\t') == std::string::npos);
      for (const auto& p : mlist.Posters) FUZZ_CHECK(p.Email.find('\t') == std::string::npos);
    } else {
      FUZZ_CHECK(mlist.Name == "untouched");
      FUZZ_CHECK(!status.message().empty());
    }

    const models::MMember member = mailman::parseMemberLine(line);
    FUZZ_CHECK(member.Email == line.substr(0, line.find('\t')));
    FUZZ_CHECK(member.Name.find('\t') == std::string::npos);
  }
  return 0;
}
