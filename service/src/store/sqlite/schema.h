#pragma once
// The database schema as ordered migrations keyed by `PRAGMA user_version`. Version 1 is the
// schema of the first release, which set no version: on such a database its tables exist already
// and the step only records the version. Each later step alters what is there and keeps its rows.
#include <span>

struct sqlite3;

namespace tide::svc::sqlite {

struct Migration {
  int version;
  const char* sql;
};

// Every step, oldest first; the last one's version is the newest the code knows.
std::span<const Migration> migrations();

int schema_version(sqlite3* db);
// Runs every step above the database's version, each in its own transaction. A database written
// by a newer release (a version above the newest known) is refused with a StoreError.
void migrate(sqlite3* db);

}  // namespace tide::svc::sqlite
