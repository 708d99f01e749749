/*
 * Fills and reads Params, a name-sorted map from each name to all its values in order, and binds
 * those values to text, integers, truth values and record fields with fixed defaults.
 */
#include "platform/params.h"

#include <cctype>

#include "platform/numbers.h"
#include "platform/text.h"

namespace platform {

void AddParam(std::string name, std::string value, Params* params) {
  (*params)[std::move(name)].push_back(std::move(value));
}

void AddFormEncoded(std::string_view text, Params* params) {
  // Pair by pair, straight from the text: a body is decoded once, into the
  // parameters' own strings, with no list of its pieces on the side.
  while (!text.empty()) {
    const size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    // "a=1&&b" gives a=["1"] and b=[""]: empty pieces are skipped and a piece without "=" gets an
    // empty value.
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    const std::string_view name = pair.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    std::vector<std::string>& values = (*params)[PercentDecode(name, true)];
    values.push_back(PercentDecode(value, true));
  }
}

const std::string& BindText(const Params& params, std::string_view name) {
  // The static empty text lets a missing or valueless name return a reference that stays valid.
  static const std::string kNone;
  auto it = params.find(name);
  if (it == params.end() || it->second.empty()) return kNone;
  return it->second.front();
}

bool IsNonEmpty(const Params& params, std::string_view name) { return !BindText(params, name).empty(); }

std::map<std::string, std::string, std::less<>> RecordFields(const Params& params, std::string_view record) {
  std::map<std::string, std::string, std::less<>> fields;
  std::string prefix = std::string(record) + ".";
  // Params is sorted by name, so all names under "user." follow lower_bound of the prefix in a
  // row, and the loop stops at the first that does not start with it.
  for (auto it = params.lower_bound(prefix); it != params.end(); ++it) {
    const std::string& name = it->first;
    if (name.compare(0, prefix.size(), prefix) != 0) break;
    std::string_view rest = std::string_view(name).substr(prefix.size());
    // The field ends at the next "." or "[": "user.addr[0]" and "user.addr.city" both give "addr",
    // and emplace keeps the value of the first such name in map order.
    std::string_view field = rest.substr(0, rest.find_first_of(".["));
    if (field.empty() || it->second.empty()) continue;
    fields.emplace(std::string(field), it->second.front());  // keeps the first
  }
  return fields;
}

// Malformed or out-of-range text binds to 0.
int64_t BindInt(std::string_view value) { return ParseInt64(value).value_or(0); }

bool BindBool(std::string_view value) {
  const std::string v = AsciiLower(Trim(value));
  // False only for empty, "0", "f", "0.0", "off" and "false", case-insensitive after trimming;
  // every other text is true.
  return !(v.empty() || v == "0" || v == "f" || v == "0.0" || v == "off" || v == "false");
}

std::map<std::string, std::string, std::less<>> JoinedValues(const Params& params) {
  std::map<std::string, std::string, std::less<>> out;
  for (const auto& [name, values] : params) {
    out.emplace(name, Join(values, ","));
  }
  return out;
}

}  // namespace platform
