#pragma once
// The readable text of a parsed MIME message, for a plain-text copy.

#include <gmime/gmime.h>

#include <string>

namespace cut_text {

struct BodyText {
  std::string text;     // UTF-8 (CleanText), parts joined by a blank line
  int attachments = 0;  // parts left out: files, images, forwarded messages
};

// The text of the message body `root` (may be null: no text). Of a
// multipart/alternative the text/plain version is taken (else the HTML one,
// turned into text); of a multipart/related only its root; of any other
// multipart every part that is text shown inline. Parts that are attachments
// (a disposition "attachment" or a file name) or not text are counted, not
// read; signatures are neither. Each part's transfer encoding and charset are
// decoded (utf8_text.h). A multipart without parts (no boundary found) gives
// the text it holds as it stands. `root` is borrowed. Thread-safe for
// distinct messages.
BodyText ExtractBody(GMimeObject* root);

}  // namespace cut_text
