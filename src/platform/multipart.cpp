/*
 * Splits a multipart/form-data body into (name, content) pairs: the boundary comes from the
 * Content-Type parameter, and each part's header block is scanned for its Content-Disposition
 * name, with Parameter reading both values.
 */
#include "platform/multipart.h"

#include <string>

#include "platform/text.h"

namespace platform {

namespace {

// The value of parameter `name` in a header value ("a; name=x; b=\"y\"").
std::string Parameter(std::string_view value, std::string_view name) {
  // Piece 0 is the header value itself, so only the pieces after the first ";" are taken as
  // parameters; names match case-insensitively, and the first match wins.
  std::vector<std::string_view> parts = Split(value, ';');
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string_view p = Trim(parts[i]);
    size_t eq = p.find('=');
    if (eq == std::string_view::npos || AsciiLower(Trim(p.substr(0, eq))) != name) continue;
    std::string_view v = Trim(p.substr(eq + 1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return std::string(v);
  }
  return {};
}

}  // namespace

Pairs ParseMultipart(std::string_view content_type, std::string_view body) {
  Pairs parts;
  const std::string boundary = Parameter(content_type, "boundary");
  if (boundary.empty()) return parts;
  const std::string delimiter = "--" + boundary;
  size_t at = body.find(delimiter);
  if (at == std::string_view::npos) return parts;
  at += delimiter.size();
  const std::string next = "\r\n" + delimiter;
  // A CRLF right after a delimiter means another part follows; the closing "--", or anything else,
  // ends the loop.
  while (body.substr(at, 2) == "\r\n") {
    size_t head_end = body.find("\r\n\r\n", at);
    if (head_end == std::string_view::npos) break;
    std::string name;
    for (std::string_view line : Split(body.substr(at + 2, head_end - at - 2), '\n')) {
      line = Trim(line);
      size_t colon = line.find(':');
      if (colon != std::string_view::npos && AsciiLower(line.substr(0, colon)) == "content-disposition") {
        name = Parameter(line.substr(colon + 1), "name");
      }
    }
    size_t content = head_end + 4;
    size_t end = body.find(next, content);
    if (end == std::string_view::npos) break;
    // A part whose headers name no field is kept, under an empty name.
    parts.emplace_back(std::move(name), std::string(body.substr(content, end - content)));
    at = end + next.size();
  }
  return parts;
}

}  // namespace platform
