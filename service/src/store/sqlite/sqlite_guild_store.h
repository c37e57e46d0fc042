#pragma once
#include <memory>
#include <mutex>

#include "store/guild_store.h"

struct sqlite3;

namespace tide::svc::sqlite {

// The server tables on the main store's connection, guarded by the main store's mutex.
std::unique_ptr<GuildStore> make_guild_store(sqlite3* db, std::mutex& m);

}  // namespace tide::svc::sqlite
