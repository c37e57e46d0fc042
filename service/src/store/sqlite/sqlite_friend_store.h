#pragma once
#include <memory>
#include <mutex>

#include "store/friend_store.h"

struct sqlite3;

namespace tide::svc::sqlite {

// The relationship table on the main store's connection, guarded by the main store's mutex.
std::unique_ptr<FriendStore> make_friend_store(sqlite3* db, std::mutex& m);

}  // namespace tide::svc::sqlite
