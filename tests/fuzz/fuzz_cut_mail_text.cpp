// The mail host's text-cutting program (cut_text::CutMailText) on any
// message a sender can shape.
//
// The input is the size (its first two bytes, big-endian) and the message.
// Invariants: the copy is ASCII; its header block holds only the fields the
// program writes, continuation lines aside (decoded line breaks add none);
// its body is base64 of valid UTF-8 whose text, the attachment note aside,
// has at most SIZE characters.
#include <glib.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "cut_mail_text.h"
#include "fuzz_support.h"
#include "utf8_text.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLog();
  return 0;
}

namespace {

bool IsWrittenField(std::string_view line) {
  for (std::string_view name : {"From: ", "To: ", "Reply-To: ", "Subject: ", "Date: ", "Message-ID: ", "X-Loop: ",
                                "MIME-Version: ", "Content-Type: ", "Content-Transfer-Encoding: "}) {
    if (line.starts_with(name)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t max_chars = static_cast<size_t>(data[0]) << 8 | data[1];
  const std::string copy = cut_text::CutMailText(fuzz::Text(data + 2, size - 2), max_chars);

  for (char c : copy) FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80);
  const size_t blank = copy.find("\n\n");
  FUZZ_CHECK(blank != std::string::npos);
  for (const auto& line : fuzz::Lines(std::string_view(copy).substr(0, blank))) {
    FUZZ_CHECK(IsWrittenField(line) || line.starts_with(" "));
    FUZZ_CHECK(line.size() < 998);
  }

  gsize length = 0;
  guchar* decoded = g_base64_decode(copy.c_str() + blank + 2, &length);
  std::string text(reinterpret_cast<const char*>(decoded), length);
  g_free(decoded);
  FUZZ_CHECK(cut_text::IsValidUtf8(text));
  FUZZ_CHECK(text.empty() || text.back() == '\n');
  if (!text.empty()) text.pop_back();
  // The note of left-out parts is the last line and not counted.
  const std::string note_prefix = "[添付ファイル";
  const size_t note = text.rfind(note_prefix);
  if (note != std::string::npos && (note == 0 || text[note - 1] == '\n') && text.ends_with("件省略]")) {
    text.resize(note == 0 ? 0 : note - 1);
  }
  FUZZ_CHECK(cut_text::CountChars(text) <= max_chars);
  return 0;
}
