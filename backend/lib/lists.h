#pragma once
// Shared pieces of the local list commands (mm-lists, mm-create, mm-config,
// mm-delete, mm-members): the list tables in the backend database, the
// checks every command makes on its arguments, and small text helpers.
//
// Tables (made when missing, in the one database of lib/db.h):
//   lists          one row per list; names are unique ignoring ASCII case
//   list_owners    the owners of a list, in the order they were given
//   list_posters   the addresses allowed to post, likewise
//   list_members   the members with their names, in subscription order;
//                  addresses unique per list ignoring ASCII case
//   list_archives  messages kept for a list, by list name, so that they can
//                  outlive the list (mm-delete without --archives)
//
// Every argument a command receives is data: options are recognised only
// in their fixed places, so a list name, owner value or address that begins
// with "-" is never taken for one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/db.h"

namespace backend {

// Opens the database and makes the list tables when missing (only then does
// it write); dies with the reason when it cannot.
Database OpenListDatabase();

// For commands that only read: the database opened read-only when it and
// its list tables exist, otherwise as OpenListDatabase (which makes them).
Database OpenListDatabaseForReading();

// A deferred (read) transaction: one consistent view for a command that
// only reads. Ended when it goes out of scope.
class ReadTransaction {
 public:
  explicit ReadTransaction(const Database& db);
  ~ReadTransaction();
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  const Database& db_;
};

// The mail domain of the lists: $MAILWEB_LIST_DOMAIN, or "example.ac.jp".
std::string ListDomain();

// The row id of the list called `name` (ignoring ASCII case), if any.
std::optional<int64_t> FindList(const Database& db, std::string_view name);

// Dies with a reason when `name` cannot be a list name of the list server:
// empty, or holding "/", white space or a control character.
void CheckListNameOrDie(std::string_view name);

// Dies with a reason naming `what` when `address` is not usable as an
// address: empty, without "@", or holding white space, "," or a control
// character.
void CheckAddressOrDie(std::string_view address, std::string_view what);

// Dies with a reason naming `what` when `text` holds a control character
// (tabs and line ends would break the line formats of mm-lists).
void CheckTextOrDie(std::string_view text, std::string_view what);

// "a,b" -> {"a", "b"}; the empty text -> {}. Pieces are not trimmed.
std::vector<std::string> SplitCommas(std::string_view text);

// Every address of `value` (comma-separated) checked, duplicates ignoring
// case dropped (the first is kept), in order.
std::vector<std::string> AddressesOrDie(std::string_view value, std::string_view what);

// ASCII lower case.
std::string Lower(std::string_view text);

// Replaces the owners (or posters) of list `list_id` with `addresses`, in
// order. `table` is "list_owners" or "list_posters".
void ReplaceAddresses(const Database& db, const char* table, int64_t list_id,
                      const std::vector<std::string>& addresses);

// The whole of standard input.
std::string ReadStandardInput();

// Writes `text` to standard output; dies when it cannot.
void WriteOrDie(std::string_view text);

}  // namespace backend
