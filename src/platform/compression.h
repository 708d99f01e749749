#pragma once
// Response compression (results.compressed): gzip for clients that accept
// it, for bodies of textual types.
//
//   CompressIfAccepted("gzip, br", &headers, &body)
//     -> body gzipped, "Content-Encoding: gzip" and "Vary: Accept-Encoding" added

#include <string>
#include <string_view>

#include "platform/headers.h"

namespace platform {

// Whether the Accept-Encoding value `accepted` lists gzip (or "*") with a
// non-zero weight.
bool AcceptsGzip(std::string_view accepted);

// Gzips `*body` in place and adds the headers that say so when `accepted`
// allows gzip, the body is not empty and its Content-Type in `*headers` is
// textual (text/*, JSON, JavaScript, XML, SVG). Otherwise changes nothing.
void CompressIfAccepted(std::string_view accepted, Headers* headers, std::string* body);

}  // namespace platform
