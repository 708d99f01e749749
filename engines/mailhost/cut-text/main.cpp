// cut-mail-text SIZE: the mail-filter file's text-cutting step. Reads a
// message on standard input and writes its plain-text copy, its text cut to
// SIZE characters, on standard output (cut_mail_text.h). Its own failures
// (bad usage, unreadable input, a failed write) end with 75 (EX_TEMPFAIL),
// so that the mail server tries the delivery again later; nothing is written
// before the whole copy is made.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "cut_mail_text.h"

namespace {

constexpr int kTempFail = 75;

// SIZE: decimal digits only; a number past what any text holds means "all".
std::optional<size_t> ParseSize(std::string_view arg) {
  if (arg.empty() || arg.size() > 64) return std::nullopt;
  size_t size = 0;
  for (char c : arg) {
    if (c < '0' || c > '9') return std::nullopt;
    size_t digit = static_cast<size_t>(c - '0');
    if (size > (std::numeric_limits<size_t>::max() - digit) / 10) {
      size = std::numeric_limits<size_t>::max();
    } else {
      size = size * 10 + digit;
    }
  }
  return size;
}

bool ReadAll(int fd, std::string* out) {
  char buffer[65536];
  while (true) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out->append(buffer, static_cast<size_t>(n));
  }
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that went away is a failed write (75), not a death by signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::optional<size_t> size = argc == 2 ? ParseSize(argv[1]) : std::nullopt;
  if (!size) {
    std::fprintf(stderr, "usage: cut-mail-text SIZE (SIZE: the number of characters to keep, 0 or more)\n");
    return kTempFail;
  }
  std::string message;
  if (!ReadAll(STDIN_FILENO, &message)) {
    std::fprintf(stderr, "cut-mail-text: reading the message: %s\n", std::strerror(errno));
    return kTempFail;
  }
  std::string copy = cut_text::CutMailText(message, *size);
  if (!WriteAll(STDOUT_FILENO, copy)) {
    std::fprintf(stderr, "cut-mail-text: writing the copy: %s\n", std::strerror(errno));
    return kTempFail;
  }
  return 0;
}
