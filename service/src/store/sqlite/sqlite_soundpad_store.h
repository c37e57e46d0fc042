#pragma once
#include <memory>
#include <mutex>

#include "store/soundpad_store.h"

struct sqlite3;

namespace tide::svc::sqlite {

// The soundpad tables on the main store's connection, guarded by the main store's mutex.
std::unique_ptr<SoundpadStore> make_soundpad_store(sqlite3* db, std::mutex& m);

}  // namespace tide::svc::sqlite
