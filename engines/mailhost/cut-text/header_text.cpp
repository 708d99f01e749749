// RFC 2047 and RFC 5322 writing of the few fields the copy keeps.
#include "header_text.h"

#include <vector>

#include "utf8_text.h"

namespace cut_text {

namespace {

constexpr size_t kWordBytes = 39;  // 52 base64 characters: a word fits a line

// `value` as one line of clean UTF-8.
std::string OneLine(std::string_view value) {
  std::string text = CleanText(value);
  for (char& c : text) {
    if (c == '\n' || c == '\t') c = ' ';
  }
  return text;
}

std::string OneLine(const char* value) { return value == nullptr ? "" : OneLine(std::string_view(value)); }

bool IsPrintableAscii(std::string_view text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

bool IsAtext(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

std::string Base64(std::string_view bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(encoded);
  g_free(encoded);
  return out;
}

// Encoded-words for UTF-8 `text`, joined by `separator`.
std::string EncodedWords(std::string_view text, std::string_view separator) {
  std::string out;
  while (!text.empty()) {
    size_t take = std::min(kWordBytes, text.size());
    // Back off to the start of a character.
    while (take < text.size() && take > 0 && (static_cast<unsigned char>(text[take]) & 0xC0) == 0x80) --take;
    if (!out.empty()) out.append(separator);
    out += "=?UTF-8?B?" + Base64(text.substr(0, take)) + "?=";
    text.remove_prefix(take);
  }
  return out;
}

// `line` folded at blanks so that lines stay within 78 columns where a
// blank allows; `used` columns are taken already.
std::string FoldAtBlanks(std::string_view line, size_t used) {
  std::string out;
  size_t column = used;
  size_t start = 0;
  while (start <= line.size()) {
    size_t blank = line.find(' ', start + 1);
    if (blank == std::string_view::npos) blank = line.size();
    std::string_view word = line.substr(start, blank - start);  // with its leading blank, but the first
    if (column + word.size() > 78 && start > 0 && column > used) {
      out += "\n";
      column = 0;
    }
    out.append(word);
    column += word.size();
    if (blank == line.size()) break;
    start = blank;
  }
  return out;
}

std::string AddressText(InternetAddress* address, int depth);

std::string MailboxText(InternetAddress* address) {
  // Domains in Unicode go out in their ASCII form; a local part in Unicode
  // cannot be written for 7-bit transport, so such an address is left out.
  std::string addr = OneLine(internet_address_mailbox_get_idn_addr(INTERNET_ADDRESS_MAILBOX(address)));
  if (addr.empty() || !IsPrintableAscii(addr) || addr.find_first_of("<>") != std::string::npos) return "";
  std::string name = OneLine(internet_address_get_name(address));
  if (name.find_first_not_of(' ') == std::string::npos) return addr;
  return Phrase(name) + " <" + addr + ">";
}

std::string AddressText(InternetAddress* address, int depth) {
  if (INTERNET_ADDRESS_IS_MAILBOX(address)) return MailboxText(address);
  if (!INTERNET_ADDRESS_IS_GROUP(address) || depth > 0) return "";
  // A group: "name: member, member;" (nested groups are not valid).
  InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address));
  std::string list;
  for (int i = 0; members != nullptr && i < internet_address_list_length(members); ++i) {
    std::string member = AddressText(internet_address_list_get_address(members, i), depth + 1);
    if (member.empty()) continue;
    if (!list.empty()) list += ", ";
    list += member;
  }
  std::string name = OneLine(internet_address_get_name(address));
  if (name.find_first_not_of(' ') == std::string::npos) return list;
  return Phrase(name) + ": " + list + ";";
}

}  // namespace

std::string UnstructuredField(std::string_view name, std::string_view value) {
  std::string text = OneLine(value);
  std::string head = std::string(name) + ": ";
  if (IsPrintableAscii(text) && text.find("=?") == std::string::npos) {
    return head + FoldAtBlanks(text, head.size());
  }
  return head + EncodedWords(text, "\n ");
}

std::string Phrase(std::string_view name) {
  std::string text = OneLine(name);
  bool atoms = !text.empty() && text.front() != ' ' && text.back() != ' ' && text.find("  ") == std::string::npos;
  for (char c : text) atoms = atoms && (IsAtext(c) || c == ' ');
  if (atoms) return text;
  if (IsPrintableAscii(text) && text.find("=?") == std::string::npos) {
    std::string quoted = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
    }
    return quoted + "\"";
  }
  return EncodedWords(text, "\n ");
}

std::string AddressField(std::string_view name, InternetAddressList* list) {
  std::vector<std::string> addresses;
  for (int i = 0; list != nullptr && i < internet_address_list_length(list); ++i) {
    std::string text = AddressText(internet_address_list_get_address(list, i), 0);
    if (!text.empty()) addresses.push_back(std::move(text));
  }
  if (addresses.empty()) return "";
  std::string field = std::string(name) + ": ";
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) field += ",\n ";
    field += addresses[i];
  }
  return field;
}

}  // namespace cut_text
