/*
 * Implements the validators' checks and default messages, the UTF-8 code-point count that MaxSize
 * compares with its limit, and the filtering of recorded errors into the (key, message) pairs that
 * a kept record carries over.
 */
#include "platform/validation.h"

#include <re2/re2.h>

namespace platform {

size_t CharacterCount(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) {
    // Counts every byte except continuation bytes (10xxxxxx), so a two-byte character counts once.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

bool MaxSize::IsSatisfied(std::string_view value) const { return CharacterCount(value) <= max; }

std::string MaxSize::DefaultMessage() const { return "Maximum size is " + std::to_string(max); }

bool Match::IsSatisfied(std::string_view value) const { return RE2::PartialMatch(value, regexp); }

std::string Match::DefaultMessage() const { return "Must match " + regexp.pattern(); }

std::vector<std::pair<std::string, std::string>> KeptErrorPairs(const Validation& validation) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& e : validation.errors()) {
    // An error whose message was set empty is dropped here rather than carried over.
    if (!e.message.empty()) pairs.emplace_back(e.key, e.message);
  }
  return pairs;
}

void Validation::Add(std::string key, std::string message) {
  errors_.push_back({std::move(key), std::move(message)});
}

}  // namespace platform
