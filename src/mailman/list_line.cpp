/*
 * Parses mm-lists output: a list line is split on tabs into MList fields, address fields are split
 * on commas, and the size limit falls back to configuration; member lines give an address and a
 * name.
 */
#include "mailman/list_line.h"

#include <string>
#include <vector>

#include "platform/numbers.h"

namespace mailman {

namespace {

constexpr size_t kListFields = 11;
constexpr int64_t kPostSizeLimitFallback = 10;

// Keeps empty pieces: "a,,b" gives "a", "", "b", and an empty text gives one empty piece.
std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t pos; (pos = text.find(sep, start)) != std::string_view::npos; start = pos + 1) {
    pieces.push_back(text.substr(start, pos - start));
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

std::vector<models::MMember> Addresses(std::string_view field) {
  std::vector<models::MMember> members;
  // Split of an empty field would yield one empty piece, which would otherwise become a member
  // with no address.
  if (field.empty()) return members;
  for (std::string_view piece : Split(field, ',')) members.push_back({std::string(piece), ""});
  return members;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Skips leading blanks and stops at the next one: "  abc def" gives "abc"; an all-blank field
// gives "".
std::string FirstWord(std::string_view field) {
  size_t begin = 0;
  while (begin < field.size() && IsSpace(field[begin])) ++begin;
  size_t end = begin;
  while (end < field.size() && !IsSpace(field[end])) ++end;
  return std::string(field.substr(begin, end - begin));
}

}  // namespace

platform::Status parseListLine(const platform::Config& config, std::string_view line, models::MList* out) {
  std::vector<std::string_view> f = Split(line, '\t');
  if (f.size() < kListFields) {
    return platform::Status::Error("malformed list line (" + std::to_string(f.size()) +
                                   " fields, 11 expected): " + std::string(line));
  }
  // The record is built locally and moved into `*out` only at the end, so a short line leaves
  // `*out` as it was.
  models::MList m;
  m.Name = f[0];
  m.Domain = f[1];
  m.Display = f[2];
  m.Description = f[3];
  m.Owners = Addresses(f[4]);
  m.Posters = Addresses(f[5]);
  std::optional<int64_t> size = platform::ParseInt64(f[6]);
  // Zero, negative or unparsable sizes fall back: "25" stays 25, while "0" or "abc" take the
  // configured value.
  m.PostSizeLimit = size && *size > 0 ? *size : config.IntOr("mlist.post_size_limit", kPostSizeLimitFallback);
  m.PostFrom = f[7];
  m.ReplyTo = f[8];
  m.CreatedBy = f[9];
  m.CreatedDate = FirstWord(f[10]);
  *out = std::move(m);
  return platform::Status::OK();
}

models::MMember parseMemberLine(std::string_view line) {
  size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return {std::string(line), ""};
  // The name ends at a second tab or at the line's end: "a@x", tab, "Taro", tab, "z" gives the
  // name "Taro".
  std::string_view rest = line.substr(tab + 1);
  return {std::string(line.substr(0, tab)), std::string(rest.substr(0, rest.find('\t')))};
}

}  // namespace mailman
