/*
 * Decides whether a response body is gzipped: the client's Accept-Encoding must allow gzip, the
 * Content-Type must be textual and no encoding may be set yet. The body is then deflated in one
 * call with a gzip wrapper.
 */
#include "platform/compression.h"

#include <zlib.h>

#include "platform/text.h"

namespace platform {

namespace {

bool Textual(std::string_view type) {
  // Parameters after ";" are dropped and case is ignored, so "Text/HTML; charset=utf-8" counts as
  // text/html.
  std::string t = AsciiLower(Trim(type.substr(0, type.find(';'))));
  return t.rfind("text/", 0) == 0 || t == "application/json" || t == "application/javascript" ||
         t == "application/xml" || t == "image/svg+xml";
}

// nullopt-free: an empty result means zlib failed, and the body stays plain.
std::string Gzip(std::string_view data) {
  z_stream z{};
  // 15 window bits + 16: a gzip wrapper rather than zlib's own.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // deflateBound sizes the buffer for the worst case, so one deflate call with Z_FINISH can
  // complete the stream.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string();
}

}  // namespace

bool AcceptsGzip(std::string_view accepted) {
  for (std::string_view item : Split(accepted, ',')) {
    std::vector<std::string_view> parts = Split(item, ';');
    std::string coding = AsciiLower(Trim(parts[0]));
    if (coding != "gzip" && coding != "*") continue;
    bool refused = false;
    for (size_t i = 1; i < parts.size(); ++i) {
      std::string param = AsciiLower(Trim(parts[i]));
      // A weight made only of zeros and points is a refusal: "gzip;q=0.000" is refused, while
      // "gzip;q=0.5" is accepted.
      if (param.rfind("q=", 0) == 0 && param.find_first_not_of("0.", 2) == std::string::npos) refused = true;
    }
    if (!refused) return true;
  }
  return false;
}

void CompressIfAccepted(std::string_view accepted, Headers* headers, std::string* body) {
  if (body->empty() || !AcceptsGzip(accepted) || !Textual(HeaderValue(*headers, "Content-Type"))) return;
  // A body that already carries an encoding is left alone, so it is never gzipped twice.
  if (headers->count("Content-Encoding") > 0) return;
  std::string zipped = Gzip(*body);
  if (zipped.empty()) return;
  *body = std::move(zipped);
  headers->emplace("Content-Encoding", "gzip");
  // Tells caches to keep plain and gzipped copies apart by Accept-Encoding.
  headers->emplace("Vary", "Accept-Encoding");
}

}  // namespace platform
