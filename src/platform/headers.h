#pragma once
// HTTP header fields as the frame hands them to gates and actions: names
// compared without regard to ASCII case, values exactly as received (no
// unescaping), several fields of one name kept in order.
//
//   Headers h{{"Content-Type", "text/html"}};
//   HeaderValue(h, "content-type") -> "text/html"
//   HeaderValue(h, "X-Missing")    -> ""

#include <map>
#include <string>
#include <string_view>

namespace platform {

// Orders names by their ASCII lower-case form.
struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

using Headers = std::multimap<std::string, std::string, CaseInsensitiveLess>;

// The first value of field `name` (any case), or the empty text.
std::string HeaderValue(const Headers& headers, std::string_view name);

}  // namespace platform
