/*
 * Checks that an HTTP response is the error page a member should see. ShownRequestId and
 * ElementText read single elements of the page, and MainText strips tags from its main part so
 * that part can be scanned for English technical text. The capture's log must then tie the same
 * request id to the technical message. IsFailurePage stops at its first failed check, so its
 * message names only that check.
 */
#include "support/failure_page.h"

#include <re2/re2.h>

#include "support/page_reading.h"

namespace testsupport {

namespace {

// The text of the page's main part, tags taken out.
std::string MainText(const std::string& body) {
  // When there is no "<main", the whole body is used; when "</main>" is missing, substr runs on to
  // the end of the body.
  size_t from = body.find("<main");
  size_t to = body.find("</main>");
  std::string main = from == std::string::npos ? body : body.substr(from, to - from);
  std::string text;
  bool in_tag = false;
  for (char c : main) {
    // Characters from '<' through the next '>' are dropped, so "<p>a</p>" gives "a".
    if (c == '<') in_tag = true;
    if (!in_tag) text += c;
    if (c == '>') in_tag = false;
  }
  return text;
}

}  // namespace

std::string ChangesSentence(Changes changes) {
  switch (changes) {
    case Changes::kUnchanged: return "変更は行われていません。";
    case Changes::kMaybe:
      return "変更の一部が反映されている可能性があります。現在の状態を確かめてから、必要であればもう一度操作してください。";
    case Changes::kNotSaid: break;
  }
  return "";
}

std::string ShownRequestId(const Response& r) {
  const std::string id = ElementText(r, "request-id");
  // ElementText returns "<no request-id>" when the element is missing, and that becomes "".
  return id.starts_with("<no ") ? "" : id;
}

::testing::AssertionResult IsFailurePage(const Response& r, const LogCapture& log, const std::string& technical,
                                         const std::string& notice, Changes changes) {
  const std::string id = ShownRequestId(r);
  if (!RE2::FullMatch(id, "[2-9A-HJ-NP-Z]{12}")) return ::testing::AssertionFailure() << "no request id: " << r.body;
  auto header = r.headers.find("X-Request-Id");
  if (header == r.headers.end() || header->second != id) {
    return ::testing::AssertionFailure() << "X-Request-Id is not the page's " << id;
  }
  if (!notice.empty() && ElementText(r, "error-notice") != notice) {
    return ::testing::AssertionFailure() << "notice " << ElementText(r, "error-notice") << ", not " << notice;
  }
  const std::string said = ElementText(r, "error-changes");
  // For kNotSaid the element must be absent altogether, not merely empty.
  if (said != (changes == Changes::kNotSaid ? "<no error-changes>" : ChangesSentence(changes))) {
    return ::testing::AssertionFailure() << "the page says of the change: " << said;
  }
  const std::string text = MainText(r.body);
  // This check searches the whole body, not just the main part.
  if (!technical.empty() && r.Has(technical)) return ::testing::AssertionFailure() << "the page shows " << technical;
  std::string found;
  if (RE2::PartialMatch(text, R"((?i)(https?://\S*|\bfailed\b|exit status|/usr/\S*|/var/\S*))", &found)) {
    return ::testing::AssertionFailure() << "the page shows \"" << found << "\": " << text;
  }
  for (const LogLine& line : log.Lines()) {
    // An empty `technical` matches any error line of the request.
    if (line.request_id == id && line.level == "error" && line.text.find(technical) != std::string::npos) {
      return ::testing::AssertionSuccess();
    }
  }
  return ::testing::AssertionFailure() << "no error line of request " << id << " holds " << technical;
}

}  // namespace testsupport
