#include "platform/base64.h"

#include <array>

namespace platform {

namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<int, 256> Reverse(const char* alphabet) {
  std::array<int, 256> table{};
  for (int& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
  return table;
}

constexpr auto kStdValue = Reverse(kStd);
constexpr auto kUrlValue = Reverse(kUrl);

Status Illegal(size_t offset) { return Status::Error("illegal base64 data at input byte " + std::to_string(offset)); }

}  // namespace

std::string Base64UrlEncode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8) |
                 static_cast<unsigned char>(data[i + 2]);
    out += kUrl[v >> 18];
    out += kUrl[(v >> 12) & 63];
    out += kUrl[(v >> 6) & 63];
    out += kUrl[v & 63];
  }
  size_t rest = data.size() - i;
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    out += kUrl[v >> 18];
    out += kUrl[(v >> 12) & 63];
    if (rest == 2) out += kUrl[(v >> 6) & 63];
  }
  return out;
}

std::optional<std::string> Base64UrlDecode(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (unsigned char c : text) {
    int v = kUrlValue[c];
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

Status Base64Decode(std::string_view text, std::string* out) {
  out->clear();
  std::array<int, 4> quad{};
  size_t filled = 0;
  size_t padding = 0;
  size_t i = 0;
  for (; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      // Padding may only complete a group of 2 or 3 characters and must end the text.
      if (filled < 2) return Illegal(i);
      padding = 4 - filled;
      size_t need = padding;
      size_t j = i;
      for (; j < text.size() && need > 0; ++j) {
        if (text[j] == '\r' || text[j] == '\n') continue;
        if (text[j] != '=') return Illegal(j);
        --need;
      }
      if (need > 0) return Illegal(text.size());
      for (; j < text.size(); ++j) {
        if (text[j] != '\r' && text[j] != '\n') return Illegal(j);
      }
      break;
    }
    int v = kStdValue[c];
    if (v < 0) return Illegal(i);
    quad[filled++] = v;
    if (filled == 4) {
      unsigned bits = (quad[0] << 18) | (quad[1] << 12) | (quad[2] << 6) | quad[3];
      *out += static_cast<char>(bits >> 16);
      *out += static_cast<char>((bits >> 8) & 0xFF);
      *out += static_cast<char>(bits & 0xFF);
      filled = 0;
    }
  }
  if (padding == 0) {
    if (filled != 0) return Illegal(text.size() - filled);
    return Status::OK();
  }
  unsigned bits = (quad[0] << 18) | (quad[1] << 12) | (filled == 3 ? quad[2] << 6 : 0);
  *out += static_cast<char>(bits >> 16);
  if (filled == 3) *out += static_cast<char>((bits >> 8) & 0xFF);
  return Status::OK();
}

}  // namespace platform
