#pragma once
// PieceBuffer: cuts one output stream into the pieces a line reader with a
// 4096-byte buffer returns, whatever sizes the stream arrives in.
// Package-internal (proc.cpp); declared here for tests.
//
// A piece ends at a line feed (dropped, with a carriage return right before
// it), or after 4096 bytes without one (the piece is the front of a longer
// line; a carriage return at its very end stays for the next piece, since it
// may start a "\r\n"), or at the end of the stream (the rest, as it stands).
//
//   PieceBuffer buffer;
//   std::span<char> room = buffer.Room();
//   buffer.Added(::read(fd, room.data(), room.size()));
//   while (auto piece = buffer.Next()) Use(*piece);
//   ... at the end of the stream:
//   if (auto piece = buffer.Rest()) Use(*piece);
//
// The buffer holds more than 4096 bytes so that one read can take what a
// pipe holds; the cut does not depend on how much each read brought.
//
// Thread safety: a PieceBuffer is used by one thread.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace proc {

class PieceBuffer {
 public:
  static constexpr size_t kPieceBytes = 4096;

  struct Piece {
    std::string_view text;  // valid until the next call of Room
    bool prefix = false;    // front of a longer line; the next piece goes on
  };

  // `capacity` (at least kPieceBytes) is how much one read may bring.
  explicit PieceBuffer(size_t capacity = 65536);

  // Free space to read into, after moving unread data to the front. Never
  // empty once Next has returned nullopt.
  std::span<char> Room();
  // Counts `n` bytes that a read put at the front of Room().
  void Added(size_t n);

  // The next piece in the data read so far, or nullopt when the next piece
  // needs more data.
  std::optional<Piece> Next();

  // At the end of the stream, after Next returned nullopt: the unread rest as
  // one last piece, without any cutting, or nullopt when nothing is left.
  std::optional<Piece> Rest();

 private:
  std::unique_ptr<char[]> buf_;
  size_t capacity_;
  size_t r_ = 0;        // start of unread data
  size_t w_ = 0;        // end of unread data
  size_t scanned_ = 0;  // unread bytes known to hold no line feed
};

}  // namespace proc
