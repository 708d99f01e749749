/*
 * Argument checks and small text helpers shared by the Mailman 3 commands. The *OrDie checks walk
 * every byte of their input and call engines::Die with a quoted reason at the first forbidden one.
 * UsableAddress is the non-fatal test that CheckAddressOrDie and AddressesOrDie build on.
 * AddressesOrDie splits with SplitCommas, checks each piece and drops later duplicates by
 * comparing their Lower forms.
 */
#include "checks.h"

#include <set>

#include "common/engine_config.h"

namespace mailman3 {

namespace {

// Bytes below 0x20 (tab, line feed, carriage return and the rest) and DEL count as control; bytes
// of 0x80 and up, as in UTF-8 text, do not.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

void CheckListNameOrDie(std::string_view name) {
  if (name.empty()) engines::Die("invalid list name: empty");
  for (unsigned char c : name) {
    if (c == '/' || c == '@' || c == ' ' || IsControl(c)) engines::Die("invalid list name: " + Quoted(name));
  }
}

bool UsableAddress(std::string_view address) {
  if (address.empty() || address.find('@') == std::string_view::npos) return false;
  for (unsigned char c : address) {
    if (c == ' ' || c == ',' || IsControl(c)) return false;
  }
  return true;
}

void CheckAddressOrDie(std::string_view address, std::string_view what) {
  if (!UsableAddress(address)) engines::Die("invalid " + std::string(what) + " address: " + Quoted(address));
}

void CheckTextOrDie(std::string_view text, std::string_view what) {
  for (unsigned char c : text) {
    if (IsControl(c)) engines::Die(std::string(what) + " must not hold tabs, line breaks or other control characters");
  }
}

std::vector<std::string> SplitCommas(std::string_view text) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  size_t start = 0;
  // Each comma ends a piece, so "a,,b" gives {"a", "", "b"} and "a," gives {"a", ""}; an empty
  // piece then fails the address check in AddressesOrDie.
  for (size_t pos; (pos = text.find(',', start)) != std::string_view::npos; start = pos + 1) {
    pieces.emplace_back(text.substr(start, pos - start));
  }
  pieces.emplace_back(text.substr(start));
  return pieces;
}

std::vector<std::string> AddressesOrDie(std::string_view value, std::string_view what) {
  std::vector<std::string> addresses;
  std::set<std::string> seen;
  for (std::string& a : SplitCommas(value)) {
    CheckAddressOrDie(a, what);
    // The lower-cased form goes into `seen`, but the address is kept as typed: "A@x,a@X" gives
    // {"A@x"}.
    if (seen.insert(Lower(a)).second) addresses.push_back(std::move(a));
  }
  return addresses;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (IsControl(static_cast<unsigned char>(c))) c = ' ';
  }
  return out;
}

}  // namespace mailman3
