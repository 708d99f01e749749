/*
 * Keeps the unread bytes between r_ and w_ of one fixed array: Room moves them to the front and
 * offers the free tail, Added advances w_, Next cuts pieces off the front, and Rest hands over
 * whatever remains as one piece.
 */
#include "proc/pieces.h"

#include <algorithm>
#include <cstring>

namespace proc {

PieceBuffer::PieceBuffer(size_t capacity)
    : buf_(new char[std::max(capacity, kPieceBytes)]), capacity_(std::max(capacity, kPieceBytes)) {}

std::span<char> PieceBuffer::Room() {
  if (r_ > 0) {
    std::memmove(buf_.get(), buf_.get() + r_, w_ - r_);
    w_ -= r_;
    r_ = 0;
  }
  return {buf_.get() + w_, capacity_ - w_};
}

void PieceBuffer::Added(size_t n) { w_ += std::min(n, capacity_ - w_); }

std::optional<PieceBuffer::Piece> PieceBuffer::Next() {
  const char* start = buf_.get() + r_;
  // Only the first kPieceBytes unread bytes are searched, and scanned_ keeps how far, so a call
  // after more reads resumes there; for example, 5000 unread bytes without a line feed give one
  // 4096-byte prefix piece, or 4095 bytes when byte 4096 is a carriage return.
  const size_t window = std::min(w_ - r_, kPieceBytes);
  if (scanned_ < window) {
    if (const void* lf = std::memchr(start + scanned_, '\n', window - scanned_)) {
      size_t len = static_cast<const char*>(lf) - start;
      r_ += len + 1;
      scanned_ = 0;
      if (len > 0 && start[len - 1] == '\r') --len;
      return Piece{std::string_view(start, len), false};
    }
    scanned_ = window;
  }
  if (window < kPieceBytes) return std::nullopt;
  size_t len = kPieceBytes;
  if (start[len - 1] == '\r') --len;
  r_ += len;
  scanned_ = 0;
  return Piece{std::string_view(start, len), true};
}

std::optional<PieceBuffer::Piece> PieceBuffer::Rest() {
  if (r_ == w_) return std::nullopt;
  const std::string_view rest(buf_.get() + r_, w_ - r_);
  r_ = w_;
  scanned_ = 0;
  return Piece{rest, false};
}

}  // namespace proc
