#pragma once
#include <memory>
#include <mutex>

#include "store/direct_store.h"

struct sqlite3;

namespace tide::svc::sqlite {

// The conversation and device-key tables on the main store's connection, guarded by the main
// store's mutex.
std::unique_ptr<DirectStore> make_direct_store(sqlite3* db, std::mutex& m);

}  // namespace tide::svc::sqlite
