// mm-config NAME DISPLAY DESCRIPTION OWNERS POSTERS SIZE POST_FROM REPLY_TO
//
// Sets every setting of the list NAME at once. OWNERS and POSTERS are
// addresses joined by "," (either may be empty); SIZE is an integer above
// 0; POST_FROM is "any", "members" or "posters"; REPLY_TO is "none" or
// "list". Fails, changing nothing, when the list is missing or a value is
// not acceptable.
#include <set>
#include <string>

#include "lib/lists.h"

namespace {

// A decimal integer above 0 with no sign, blanks or anything else.
bool PositiveInteger(const std::string& text, int64_t* value) {
  if (text.empty() || text.size() > 18) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return v > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9) {
    backend::Die("usage: mm-config NAME DISPLAY DESCRIPTION OWNERS POSTERS SIZE POST_FROM REPLY_TO");
  }
  const std::string name = argv[1], display = argv[2], description = argv[3];
  backend::CheckTextOrDie(display, "the display name");
  backend::CheckTextOrDie(description, "the description");
  const auto owners = backend::AddressesOrDie(argv[4], "owner");
  const auto posters = backend::AddressesOrDie(argv[5], "poster");
  int64_t size = 0;
  if (!PositiveInteger(argv[6], &size)) backend::Die("invalid post size limit: \"" + std::string(argv[6]) + "\"");
  const std::string post_from = argv[7], reply_to = argv[8];
  if (!std::set<std::string>{"any", "members", "posters"}.count(post_from)) {
    backend::Die("invalid post policy (any, members or posters): \"" + post_from + "\"");
  }
  if (!std::set<std::string>{"none", "list"}.count(reply_to)) {
    backend::Die("invalid reply-to policy (none or list): \"" + reply_to + "\"");
  }

  backend::Database db = backend::OpenListDatabase();
  backend::Transaction tx(db);
  const auto id = backend::FindList(db, name);
  if (!id) backend::Die("no such list: " + name);
  backend::Statement update(db,
                            "UPDATE lists SET display = ?2, description = ?3, post_size_limit = ?4, "
                            "post_from = ?5, reply_to = ?6 WHERE id = ?1");
  update.Bind(1, *id).Bind(2, display).Bind(3, description).Bind(4, size).Bind(5, post_from).Bind(6, reply_to).Run();
  backend::ReplaceAddresses(db, "list_owners", *id, owners);
  backend::ReplaceAddresses(db, "list_posters", *id, posters);
  tx.Commit();
  return 0;
}
