#pragma once
#include <memory>
#include <mutex>

#include "store/lan_store.h"

struct sqlite3;

namespace tide::svc::sqlite {

// The LAN-room tables on the main store's connection, guarded by the main store's mutex.
std::unique_ptr<LanStore> make_lan_store(sqlite3* db, std::mutex& m);

}  // namespace tide::svc::sqlite
