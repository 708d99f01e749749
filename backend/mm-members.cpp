// mm-members NAME < lines
//
// Changes the members of the list NAME, one input line each:
//   "+ADDRESS\tNAME"  subscribe (an address already subscribed, in any case,
//                     is kept as it is)
//   "-ADDRESS"        unsubscribe (an address not subscribed is no error)
// Empty input changes nothing. All lines are applied together or, when one
// is not acceptable or the list is missing, none.
#include <string>
#include <string_view>

#include "lib/lists.h"

int main(int argc, char** argv) {
  if (argc != 2) backend::Die("usage: mm-members NAME");
  const std::string name = argv[1];
  const std::string input = backend::ReadStandardInput();

  backend::Database db = backend::OpenListDatabase();
  backend::Transaction tx(db);
  const auto id = backend::FindList(db, name);
  if (!id) backend::Die("no such list: " + name);
  backend::Statement subscribe(db, "INSERT OR IGNORE INTO list_members (list_id, email, name) VALUES (?1, ?2, ?3)");
  backend::Statement unsubscribe(db, "DELETE FROM list_members WHERE list_id = ?1 AND email = ?2");

  size_t number = 0;
  for (size_t start = 0; start < input.size();) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    std::string_view line(input.data() + start, end - start);
    start = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const std::string_view body = line.substr(1);
    if (line[0] == '+') {
      const size_t tab = body.find('\t');
      const std::string_view address = body.substr(0, tab);
      // Tabs inside a name would split the member line of mm-lists.
      std::string member_name(tab == std::string_view::npos ? std::string_view() : body.substr(tab + 1));
      for (char& c : member_name) c = c == '\t' ? ' ' : c;
      backend::CheckAddressOrDie(address, "member");
      backend::CheckTextOrDie(member_name, "a member's name");
      subscribe.Reset();
      subscribe.Bind(1, *id).Bind(2, address).Bind(3, member_name).Run();
    } else if (line[0] == '-') {
      backend::CheckAddressOrDie(body, "member");
      unsubscribe.Reset();
      unsubscribe.Bind(1, *id).Bind(2, body).Run();
    } else {
      backend::Die("input line " + std::to_string(number) + " begins with neither \"+\" nor \"-\"");
    }
  }
  tx.Commit();
  return 0;
}
