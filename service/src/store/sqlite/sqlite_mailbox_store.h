#pragma once
#include <memory>
#include <mutex>

#include "store/mailbox_store.h"

struct sqlite3;

namespace tide::svc::sqlite {

// The box-key, mail and relay-blob tables on the main store's connection, guarded by the main
// store's mutex.
std::unique_ptr<MailboxStore> make_mailbox_store(sqlite3* db, std::mutex& m);

}  // namespace tide::svc::sqlite
