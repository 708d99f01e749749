#pragma once
// The text-cutting program of the mail host (cut-mail-text, reached as the
// mail-filter file's cutMailText.pl): a message in, a short plain-text copy
// out, for a mobile phone.
//
//   std::string copy = cut_text::CutMailText(message, 250);
//
// The copy is text/plain; charset=UTF-8 in base64 with From, To, Reply-To,
// Subject, Date, Message-ID and every X-Loop of the message (the loop guard
// that formail adds before the cut), re-encoded for 7-bit transport
// (header_text.h). Its text is the message's readable text (mime_body.h)
// without blank lines at either end, cut to `max_chars` characters, never
// inside a character; when parts were left out, a line saying how many
// follows (it is not counted in `max_chars`).

#include <cstddef>
#include <string>
#include <string_view>

namespace cut_text {

// The note on its own line after the text when `count` parts were left out.
std::string AttachmentNote(int count);

// The copy of `message` (raw bytes, an mbox "From " line first is skipped),
// with line feeds as line ends. Never fails: what cannot be parsed as MIME
// is taken as text as it stands (ToUtf8), so that broken mail still reaches
// the phone. Thread-safe (GMime is set up once, on first use).
std::string CutMailText(std::string_view message, size_t max_chars);

}  // namespace cut_text
