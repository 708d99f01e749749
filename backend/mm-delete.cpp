// mm-delete [--archives] NAME
//
// Removes the list NAME with its owners, posters and members; with
// --archives also the messages archived for it. Fails when there is no such
// list.
#include <string>

#include "lib/lists.h"

int main(int argc, char** argv) {
  bool archives = false;
  std::string name;
  if (argc == 3 && std::string(argv[1]) == "--archives") {
    archives = true;
    name = argv[2];
  } else if (argc == 2) {
    name = argv[1];
  } else {
    backend::Die("usage: mm-delete [--archives] NAME");
  }

  backend::Database db = backend::OpenListDatabase();
  backend::Transaction tx(db);
  const auto id = backend::FindList(db, name);
  if (!id) backend::Die("no such list: " + name);
  for (const char* sql : {"DELETE FROM list_members WHERE list_id = ?1", "DELETE FROM list_posters WHERE list_id = ?1",
                          "DELETE FROM list_owners WHERE list_id = ?1", "DELETE FROM lists WHERE id = ?1"}) {
    backend::Statement(db, sql).Bind(1, *id).Run();
  }
  if (archives) backend::Statement(db, "DELETE FROM list_archives WHERE list_name = ?1").Bind(1, name).Run();
  tx.Commit();
  return 0;
}
