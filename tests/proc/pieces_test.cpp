/*
 * Tests that PieceBuffer cuts a byte stream into lines the same way whatever the sizes of the
 * reads that bring it. The caller writes into Room, reports the byte count with Added, takes each
 * complete piece from Next, and at the end of the stream takes what remains from Rest. A line
 * longer than 4096 bytes comes out in pieces of 4096 marked as prefixes, with either buffer
 * capacity tried.
 */
#include "proc/pieces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using proc::PieceBuffer;

struct Cut {
  std::vector<std::string> pieces;  // each piece, "+" appended to a prefix
  bool operator==(const Cut&) const = default;
};

// Feeds `stream` to a buffer of `capacity` in reads of at most `chunk`
// bytes, as a pipe might deliver it, and collects what it cuts.
Cut Feed(const std::string& stream, size_t chunk, size_t capacity) {
  PieceBuffer buffer(capacity);
  Cut cut;
  // Marks a prefix piece with "+", so the expected lists show where a long line was cut.
  auto take = [&](const PieceBuffer::Piece& p) { cut.pieces.push_back(std::string(p.text) + (p.prefix ? "+" : "")); };
  size_t at = 0;
  while (at < stream.size()) {
    const std::span<char> room = buffer.Room();
    EXPECT_FALSE(room.empty());
    // A read is never more than the chunk size, the free room or what is left of the stream.
    const size_t n = std::min({chunk, room.size(), stream.size() - at});
    std::memcpy(room.data(), stream.data() + at, n);
    buffer.Added(n);
    at += n;
    while (auto piece = buffer.Next()) take(*piece);
  }
  if (auto piece = buffer.Rest()) take(*piece);
  // Rest must give nothing a second time.
  EXPECT_FALSE(buffer.Rest());
  return cut;
}

std::string Bytes(size_t n, char c = 'a') { return std::string(n, c); }

TEST(PieceBufferTest, CutsTheSameWhateverTheReadsBring) {
  struct Case {
    std::string stream;
    std::vector<std::string> pieces;
  } cases[] = {
      {"", {}},
      {"one\r\ntwo\nthree", {"one", "two", "three"}},
      {"\n\r\n", {"", ""}},
      {Bytes(4096), {Bytes(4096) + "+"}},
      {Bytes(4097) + "\n", {Bytes(4096) + "+", "a"}},
      {Bytes(9000) + "\n", {Bytes(4096) + "+", Bytes(4096) + "+", Bytes(808)}},
      {Bytes(4095) + "\r\nb\n", {Bytes(4095) + "+", "", "b"}},
      {Bytes(4095) + "\rc" + Bytes(4094, 'd') + "\n", {Bytes(4095) + "+", "\rc" + Bytes(4094, 'd') + "+", ""}},
      {Bytes(4095) + "\r", {Bytes(4095) + "+", "\r"}},
      {"x\ry\nz\r", {"x\ry", "z\r"}},
  };
  // Every read size, from one byte to more than the whole stream, and both capacities must give
  // the same pieces. CRLF and LF end a line, while a CR not followed by LF stays in the text.
  for (const auto& c : cases) {
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{4095}, size_t{4096}, size_t{1} << 20}) {
      for (size_t capacity : {size_t{4096}, size_t{65536}}) {
        EXPECT_EQ(Feed(c.stream, chunk, capacity).pieces, c.pieces)
            << c.stream.substr(0, 20) << " in reads of " << chunk << ", buffer " << capacity;
      }
    }
  }
}

}  // namespace
