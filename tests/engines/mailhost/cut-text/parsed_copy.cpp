/*
 * Reads a copy back through GMime so tests can compare decoded values. ParseCopy parses the whole
 * string as a message, collects the top-level header fields and then the body part's own fields
 * into one ordered list, takes the first From mailbox and, for a single part, its MIME type,
 * charset and content with the transfer encoding undone. All and Get search that list
 * case-insensitively. Encode and Base64 build test input through GLib's converters. GMime objects
 * are held in unique_ptrs whose deleter calls g_object_unref, so each early return releases them.
 */
#include "parsed_copy.h"

#include <gmime/gmime.h>

#include <memory>

namespace testsupport {

namespace {
// Deleter for the unique_ptrs over GMime's GObject types; unique_ptr calls it only for non-null
// pointers.
struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
}  // namespace

std::vector<std::string> ParsedCopy::All(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [n, v] : headers) {
    // ASCII case folding matches field names. Values come out in the order of `headers`, top-level
    // fields before the body part's.
    if (g_ascii_strcasecmp(n.c_str(), std::string(name).c_str()) == 0) values.push_back(v);
  }
  return values;
}

std::string ParsedCopy::Get(std::string_view name) const {
  auto values = All(name);
  // An absent field and a field with an empty value both give "".
  return values.empty() ? "" : values.front();
}

ParsedCopy ParseCopy(const std::string& copy) {
  // The static initialiser runs g_mime_init once per process, and C++ makes that initialisation
  // thread-safe.
  static const bool ready = [] {
    g_mime_init();
    return true;
  }();
  (void)ready;
  ParsedCopy out;
  // The head ends at the first "\n\n"; without one, find returns npos and substr keeps the whole
  // copy.
  out.raw_head = copy.substr(0, copy.find("\n\n"));
  std::unique_ptr<GMimeStream, GObjectUnref> stream(g_mime_stream_mem_new_with_buffer(copy.data(), copy.size()));
  std::unique_ptr<GMimeParser, GObjectUnref> parser(g_mime_parser_new_with_stream(stream.get()));
  std::unique_ptr<GMimeMessage, GObjectUnref> message(g_mime_parser_construct_message(parser.get(), nullptr));
  // A copy GMime cannot read leaves `parsed` false and every other field empty apart from
  // raw_head.
  if (!message) return out;
  out.parsed = true;
  GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(message.get()));
  for (int i = 0; i < g_mime_header_list_get_count(list); ++i) {
    GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
    // A field without a value is stored as "".
    const char* value = g_mime_header_get_value(h);
    out.headers.emplace_back(g_mime_header_get_name(h), value ? value : "");
  }
  InternetAddressList* from = g_mime_message_get_from(message.get());
  // Only the first From address is read; if it is a group rather than a mailbox, from_addr stays
  // "".
  if (from != nullptr && internet_address_list_length(from) > 0) {
    InternetAddress* a = internet_address_list_get_address(from, 0);
    if (const char* name = internet_address_get_name(a)) out.from_name = name;
    if (INTERNET_ADDRESS_IS_MAILBOX(a)) out.from_addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
  }
  GMimeObject* body = g_mime_message_get_mime_part(message.get());
  if (body != nullptr) {
    // GMime keeps the Content-* fields with the body part.
    GMimeHeaderList* part_list = g_mime_object_get_header_list(body);
    for (int i = 0; i < g_mime_header_list_get_count(part_list); ++i) {
      GMimeHeader* h = g_mime_header_list_get_header_at(part_list, i);
      const char* value = g_mime_header_get_value(h);
      out.headers.emplace_back(g_mime_header_get_name(h), value ? value : "");
    }
  }
  // A multipart body is not a GMimePart, so content_type and text stay empty for it.
  if (body != nullptr && GMIME_IS_PART(body)) {
    GMimeContentType* type = g_mime_object_get_content_type(body);
    char* type_text = g_mime_content_type_get_mime_type(type);
    const char* charset = g_mime_content_type_get_parameter(type, "charset");
    // Rebuilt from the type and the charset parameter, so quoting and parameter order in the copy
    // do not matter; a missing charset gives a trailing "charset=".
    out.content_type = std::string(type_text) + "; charset=" + (charset ? charset : "");
    g_free(type_text);
    std::unique_ptr<GMimeStream, GObjectUnref> mem(g_mime_stream_mem_new());
    // Writing the part's data wrapper to a stream undoes its transfer encoding (base64 here),
    // leaving the raw bytes the tests compare as UTF-8.
    g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(body)), mem.get());
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
    out.text.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
  }
  return out;
}

std::string Encode(std::string_view utf8, const char* charset) {
  gsize written = 0;
  gchar* converted = g_convert(utf8.data(), utf8.size(), charset, "UTF-8", nullptr, &written, nullptr);
  // A failed conversion returns a marker text naming the charset, so the test fails with a
  // readable mismatch.
  if (converted == nullptr) return "(cannot convert to " + std::string(charset) + ")";
  std::string out(converted, written);
  g_free(converted);
  return out;
}

std::string Base64(std::string_view bytes) {
  // g_base64_encode writes no line breaks, so its output fits inside one encoded word or body
  // line.
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(encoded);
  g_free(encoded);
  return out;
}

}  // namespace testsupport
