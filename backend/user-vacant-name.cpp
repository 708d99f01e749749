// user-vacant-name NAME: exit status 0 when NAME is free in the local
// directory, that is when no account name, uid or local part of an address
// equals it (ignoring case); 1 when it is taken. A failure exits 2 ("could
// not ask") with one line on standard error: never 0, so that a name is never
// taken for free by mistake.
// NAME comes from users and is data even when it begins with "-".
#include "lib/accounts.h"
#include "lib/db.h"

int main(int argc, char** argv) {
  backend::SetDieStatus(2);
  if (argc != 2) backend::Die("usage: user-vacant-name NAME");
  backend::Database db = backend::Database::OpenOrDie();
  backend::accounts::EnsureSchema(db);
  return backend::accounts::NameInUse(db, argv[1]) ? 1 : 0;
}
