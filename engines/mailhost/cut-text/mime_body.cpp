// Walks the MIME tree the way a mail client shows a message: one
// alternative, the related part's root, inline text, the rest as files.
#include "mime_body.h"

#include <re2/re2.h>

#include <memory>
#include <optional>
#include <string_view>

#include "html_text.h"
#include "utf8_text.h"

namespace cut_text {

namespace {

// Deeper nesting than this is no mail a client writes: counted, not read.
constexpr int kMaxDepth = 16;

struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};

struct Collected {
  std::string text;
  int attachments = 0;
  bool plain = false;  // some of the text came from text/plain
};

void AppendText(std::string_view text, Collected* c) {
  size_t start = text.find_first_not_of(" \t\n");
  if (start == std::string_view::npos) return;
  size_t end = text.find_last_not_of(" \t\n");
  if (!c->text.empty()) c->text += "\n\n";
  c->text.append(text.substr(start, end - start + 1));
}

// The part's content with its transfer encoding (base64, QP, uuencode)
// undone.
std::string DecodedContent(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (content == nullptr) return "";
  std::unique_ptr<GMimeStream, GObjectUnref> memory(g_mime_stream_mem_new());
  if (g_mime_data_wrapper_write_to_stream(content, memory.get()) < 0) return "";
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// The charset an HTML document names in a <meta> tag, "" when none.
std::string MetaCharset(std::string_view html) {
  static const RE2 re(R"re((?i)<meta[^>]*charset\s*=\s*["']?\s*([A-Za-z0-9_.:\-]+))re");
  std::string charset;
  RE2::PartialMatch(html.substr(0, 4096), re, &charset);
  return charset;
}

bool IsSignature(GMimeContentType* type) {
  return g_mime_content_type_is_type(type, "application", "pgp-signature") ||
         g_mime_content_type_is_type(type, "application", "pkcs7-signature") ||
         g_mime_content_type_is_type(type, "application", "x-pkcs7-signature");
}

void Walk(GMimeObject* object, int depth, Collected* c);

void WalkPart(GMimePart* part, Collected* c) {
  GMimeObject* object = GMIME_OBJECT(part);
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (type != nullptr && IsSignature(type)) return;
  GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
  bool attachment = (disposition != nullptr && g_mime_content_disposition_is_attachment(disposition)) ||
                    g_mime_part_get_filename(part) != nullptr;
  bool text = type == nullptr || g_mime_content_type_is_type(type, "text", "*");
  bool html = type != nullptr && g_mime_content_type_is_type(type, "text", "html");
  if (attachment || !text) {
    ++c->attachments;
    return;
  }
  const char* declared = g_mime_object_get_content_type_parameter(object, "charset");
  std::string bytes = DecodedContent(part);
  if (html) {
    std::string charset = declared != nullptr ? declared : MetaCharset(bytes);
    AppendText(HtmlToText(ToUtf8(bytes, charset)), c);
  } else {
    AppendText(ToUtf8(bytes, declared != nullptr ? declared : ""), c);
    c->plain = true;
  }
}

void WalkAlternative(GMimeMultipart* multipart, int depth, Collected* c) {
  // The first version with text from text/plain, else the last with any
  // text (alternatives go from plainest to richest).
  std::optional<Collected> chosen;
  for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
    Collected version;
    Walk(g_mime_multipart_get_part(multipart, i), depth + 1, &version);
    if (version.text.empty()) continue;
    bool plain = version.plain;
    chosen = std::move(version);
    if (plain) break;
  }
  if (chosen) {
    AppendText(chosen->text, c);
    c->attachments += chosen->attachments;
    c->plain = c->plain || chosen->plain;
  }
}

void Walk(GMimeObject* object, int depth, Collected* c) {
  if (object == nullptr) return;
  if (depth > kMaxDepth) {
    ++c->attachments;
    return;
  }
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    int count = g_mime_multipart_get_count(multipart);
    GMimeContentType* type = g_mime_object_get_content_type(object);
    if (count == 0) {
      // No boundary, or none found: the parser kept everything as prologue.
      const char* prologue = g_mime_multipart_get_prologue(multipart);
      if (prologue != nullptr) AppendText(ToUtf8(prologue, ""), c);
    } else if (type != nullptr && g_mime_content_type_is_type(type, "multipart", "alternative")) {
      WalkAlternative(multipart, depth, c);
    } else if (type != nullptr && g_mime_content_type_is_type(type, "multipart", "related")) {
      // The root shows; the other parts are its pictures and styles.
      Walk(g_mime_multipart_get_part(multipart, 0), depth + 1, c);
    } else {
      for (int i = 0; i < count; ++i) Walk(g_mime_multipart_get_part(multipart, i), depth + 1, c);
    }
    return;
  }
  if (GMIME_IS_PART(object)) {
    WalkPart(GMIME_PART(object), c);
    return;
  }
  // A forwarded message (message/rfc822) or a partial one: a file to the
  // reader of a short copy.
  ++c->attachments;
}

}  // namespace

BodyText ExtractBody(GMimeObject* root) {
  Collected c;
  Walk(root, 0, &c);
  return {std::move(c.text), c.attachments};
}

}  // namespace cut_text
