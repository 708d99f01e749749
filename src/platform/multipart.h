#pragma once
// multipart/form-data bodies (RFC 7578), as far as forms need them: each
// part's field name and its content. File names and part types are not
// kept.
//
//   ParseMultipart("multipart/form-data; boundary=XY",
//                  "--XY\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--XY--\r\n")
//     -> {{"a", "1"}}

#include <string_view>

#include "platform/pairs.h"

namespace platform {

// The (name, content) of every part in order. A body that does not follow
// the format gives the parts before the fault; no boundary gives none.
Pairs ParseMultipart(std::string_view content_type, std::string_view body);

}  // namespace platform
