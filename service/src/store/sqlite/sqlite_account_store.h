#pragma once
#include <memory>
#include <mutex>

#include "store/account_store.h"

struct sqlite3;

namespace tide::svc::sqlite {

// The account tables on the main store's connection, guarded by the main store's mutex. The main
// store creates and upgrades the tables.
std::unique_ptr<AccountStore> make_account_store(sqlite3* db, std::mutex& m);

}  // namespace tide::svc::sqlite
