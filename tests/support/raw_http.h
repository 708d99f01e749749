#pragma once
// One request written byte for byte to a server on 127.0.0.1, for what no
// well-behaved client sends (raw bytes in a path, broken framing).
//
//   std::string reply = testsupport::RawExchange(port, "GET /\xff HTTP/1.1\r\nHost: x\r\n\r\n");
//   testsupport::RawStatus(reply) -> 400

#include <string>

namespace testsupport {

// Sends `request` on a new connection, then reads until the server closes
// it (or 20 s pass). The empty text when nothing came back.
std::string RawExchange(int port, const std::string& request);

// The status code of a raw reply's first line; 0 when there is none.
int RawStatus(const std::string& reply);

}  // namespace testsupport
