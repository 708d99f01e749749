// Parses with GMime, keeps a few header fields, writes the cut text.
#include "cut_mail_text.h"

#include <gmime/gmime.h>

#include <memory>

#include "header_text.h"
#include "mime_body.h"
#include "utf8_text.h"

namespace cut_text {

namespace {

// Deleter for std::unique_ptr holding GObjects, so the stream, parser and message are released by
// reference count on every path out of CutMailText.
struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
struct ParserOptionsFree {
  void operator()(GMimeParserOptions* options) const { g_mime_parser_options_free(options); }
};

void EnsureGMime() {
  // A function-local static is initialized once, and C++ makes that initialization thread-safe, so
  // g_mime_init runs a single time however many calls race to it.
  static const bool ready = [] {
    g_mime_init();
    return true;
  }();
  (void)ready;
}

// Header text in raw 8 bits is taken in these charsets, the first that fits.
GMimeParserOptions* NewParserOptions() {
  GMimeParserOptions* options = g_mime_parser_options_new();
  const char* fallback[] = {"UTF-8", "EUC-JP", "CP932", "ISO-8859-1", nullptr};
  // The list ends with nullptr and order matters: the first charset that fits wins, and ISO-8859-1
  // comes last because it maps every byte.
  g_mime_parser_options_set_fallback_charsets(options, fallback);
  return options;
}

// A decoded header text as UTF-8: raw ISO-2022-JP (7 bits with escape
// sequences, which old Japanese mail writes without encoded-words) is
// converted here, since GMime only converts 8-bit text.
std::string HeaderText(const char* decoded) {
  if (decoded == nullptr) return "";
  std::string_view text(decoded);
  if (text.find('\x1B') != std::string_view::npos) return ToUtf8(text, "ISO-2022-JP");
  return CleanText(text);
}

// The message id in angle brackets, "" when it is not a plain id.
std::string MessageId(const char* id) {
  if (id == nullptr) return "";
  std::string_view text(id);
  if (text.empty() || text.size() > 900) return "";
  for (char c : text) {
    // Controls, blanks and any byte above 0x7E are refused whichever sign char has, as are
    // brackets, so "abc@host" becomes "<abc@host>" while "a b@host" gives "".
    if (c <= 0x20 || c > 0x7E || c == '<' || c == '>') return "";
  }
  return "<" + std::string(text) + ">";
}

std::string Base64Lines(std::string_view bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string_view all(encoded);
  std::string out;
  // Splits the base64 into lines of 76 characters, each ending in a line feed: 100 characters give
  // one line of 76 and one of 24, and empty input gives no lines.
  for (size_t i = 0; i < all.size(); i += 76) out.append(all.substr(i, 76)).append("\n");
  g_free(encoded);
  return out;
}

std::string Trimmed(std::string_view text) {
  size_t start = text.find_first_not_of(" \t\n");
  if (start == std::string_view::npos) return "";
  size_t end = text.find_last_not_of(" \t\n");
  return std::string(text.substr(start, end - start + 1));
}

void AddField(std::string field, std::string* head) {
  // Empty fields are skipped, so a field whose every address was left out leaves no bare "From: "
  // line.
  if (!field.empty()) head->append(field).append("\n");
}

}  // namespace

std::string AttachmentNote(int count) { return "[添付ファイル" + std::to_string(count) + "件省略]"; }

std::string CutMailText(std::string_view message, size_t max_chars) {
  EnsureGMime();
  // An mbox separator line is dropped with its line feed; without a line feed the whole input
  // counts as that line and nothing is left to parse.
  if (message.starts_with("From ")) {
    size_t end = message.find('\n');
    message.remove_prefix(end == std::string_view::npos ? message.size() : end + 1);
  }
  std::unique_ptr<GMimeStream, GObjectUnref> stream(
      g_mime_stream_mem_new_with_buffer(message.data(), message.size()));
  std::unique_ptr<GMimeParser, GObjectUnref> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  std::unique_ptr<GMimeParserOptions, ParserOptionsFree> options(NewParserOptions());
  std::unique_ptr<GMimeMessage, GObjectUnref> parsed(g_mime_parser_construct_message(parser.get(), options.get()));

  std::string head;
  BodyText body;
  // Parsing failed: the whole input, header lines included, becomes the body text.
  if (parsed == nullptr) {
    body.text = ToUtf8(message, "");
  } else {
    GMimeMessage* m = parsed.get();
    AddField(AddressField("From", g_mime_message_get_from(m)), &head);
    AddField(AddressField("To", g_mime_message_get_to(m)), &head);
    AddField(AddressField("Reply-To", g_mime_message_get_reply_to(m)), &head);
    const char* subject = g_mime_message_get_subject(m);
    if (subject != nullptr) AddField(UnstructuredField("Subject", HeaderText(subject)), &head);
    if (GDateTime* date = g_mime_message_get_date(m)) {
      char* text = g_mime_utils_header_format_date(date);
      AddField(std::string("Date: ") + text, &head);
      g_free(text);
    }
    std::string id = MessageId(g_mime_message_get_message_id(m));
    if (!id.empty()) AddField("Message-ID: " + id, &head);
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(m));
    // Every X-Loop occurrence is kept, in message order, with the name matched without regard to
    // case.
    for (int i = 0; i < g_mime_header_list_get_count(headers); ++i) {
      GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
      if (g_ascii_strcasecmp(g_mime_header_get_name(header), "X-Loop") != 0) continue;
      AddField(UnstructuredField("X-Loop", HeaderText(g_mime_header_get_value(header))), &head);
    }
    body = ExtractBody(g_mime_message_get_mime_part(m));
  }
  // These three lines close the header block; the empty line added on return separates it from the
  // base64 body.
  head += "MIME-Version: 1.0\n";
  head += "Content-Type: text/plain; charset=UTF-8\n";
  head += "Content-Transfer-Encoding: base64\n";

  // Blanks, tabs and line feeds at both ends go before cutting, so max_chars counts only the text
  // that is kept.
  const std::string whole = Trimmed(body.text);
  std::string text(CutChars(whole, max_chars));
  // The note is appended after the cut, so it always appears in full.
  if (body.attachments > 0) {
    if (!text.empty()) text += "\n";
    text += AttachmentNote(body.attachments);
  }
  // With any text, a final line feed makes the decoded body end in a line end; with none, the copy
  // is the header and an empty line only.
  if (!text.empty()) text += "\n";
  return head + "\n" + Base64Lines(text);
}

}  // namespace cut_text
