// mm-create NAME OWNERS CREATED_BY
//
// Makes the list NAME with the owners OWNERS (addresses joined by ",") and
// the creator CREATED_BY, with the initial settings: display name NAME, no
// description, size limit 10, posting by anyone, no reply-to. Fails when a
// list of that name (ignoring case) exists.
#include <string>

#include "lib/lists.h"

int main(int argc, char** argv) {
  if (argc != 4) backend::Die("usage: mm-create NAME OWNERS CREATED_BY");
  const std::string name = argv[1];
  backend::CheckListNameOrDie(name);
  const auto owners = backend::AddressesOrDie(argv[2], "owner");
  const std::string created_by = argv[3];
  backend::CheckTextOrDie(created_by, "the creator");

  backend::Database db = backend::OpenListDatabase();
  backend::Transaction tx(db);
  if (backend::FindList(db, name)) backend::Die("list already exists: " + name);
  backend::Statement insert(db,
                            "INSERT INTO lists (name, display, created_by, created_at) "
                            "VALUES (?1, ?1, ?2, datetime('now', 'localtime'))");
  insert.Bind(1, name).Bind(2, created_by).Run();
  backend::ReplaceAddresses(db, "list_owners", sqlite3_last_insert_rowid(db.get()), owners);
  tx.Commit();
  return 0;
}
