#pragma once
// A list's members as a CSV file (RFC 4180) for spreadsheets: a UTF-8 byte
// order mark (so that spreadsheet programs read Japanese names as UTF-8), a
// header line, then one line per member with the address and the name,
// lines ending in CR LF.
//
//   std::string body = MembersCsvText(mlist.Members);
//
// Pure functions; safe from any number of threads.

#include <string>
#include <string_view>
#include <vector>

#include "models/mlist.h"

namespace controllers {

// One CSV field. A text that a spreadsheet would run as a formula (it begins
// with "=", "+", "-", "@", a tab or a carriage return) gets a "'" in front,
// which spreadsheets show as text. A field holding a comma, a double quote
// or a line break is put in double quotes, with each double quote doubled.
std::string CsvField(std::string_view text);

// The whole file: the header "メールアドレス,名前" and each member's Email
// and Name, in the order given.
std::string MembersCsvText(const std::vector<models::MMember>& members);

// A file name for the download of list `mlname`'s members:
// "<mlname>-members.csv", every byte outside A-Z a-z 0-9 "." "_" "-" turned
// into "_", so that the name can go into a header as it is.
std::string MembersCsvFileName(std::string_view mlname);

}  // namespace controllers
