#include "platform/base64.h"

#include <sodium.h>

#include <stdexcept>

namespace platform {

namespace {

Status Illegal(size_t offset) { return Status::Error("illegal base64 data at input byte " + std::to_string(offset)); }

void InitSodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

// Offset of the first byte of the last, incomplete group of four (carriage
// returns and line feeds do not count), where a text that ended too early
// went wrong.
size_t IncompleteGroupStart(std::string_view text) {
  size_t significant = 0;
  for (char c : text) significant += (c != '\r' && c != '\n');
  size_t wanted = significant / 4 * 4, seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') continue;
    if (seen++ == wanted) return i;
  }
  return text.size();
}

}  // namespace

std::string Base64UrlEncode(std::string_view data) {
  InitSodium();
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string out(sodium_base64_ENCODED_LEN(data.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(), variant);
  out.pop_back();  // the terminating zero
  return out;
}

std::optional<std::string> Base64UrlDecode(std::string_view text) {
  InitSodium();
  std::string out(text.size() * 3 / 4 + 1, '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

Status Base64Decode(std::string_view text, std::string* out) {
  InitSodium();
  out->assign(text.size() * 3 / 4 + 1, '\0');
  size_t length = 0;
  const char* end = nullptr;
  int rc = sodium_base642bin(reinterpret_cast<unsigned char*>(out->data()), out->size(), text.data(), text.size(),
                             "\r\n", &length, &end, sodium_base64_VARIANT_ORIGINAL);
  size_t stopped = static_cast<size_t>(end - text.data());
  if (rc == 0 && stopped == text.size()) {
    out->resize(length);
    return Status::OK();
  }
  out->clear();
  if (rc != 0 && stopped == text.size()) {
    // Ran out: padding that was begun wanted more, else the last group is short.
    return Illegal(text.find('=') != std::string_view::npos ? text.size() : IncompleteGroupStart(text));
  }
  return Illegal(stopped);
}

}  // namespace platform
