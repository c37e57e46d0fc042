// The database of an earlier release opens, is upgraded step by step and keeps its rows.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "store/sqlite/schema.h"
#include "store/store.h"

namespace tide::svc {
namespace {

namespace fs = std::filesystem;

// Part of the first release's schema as that release wrote it (no user_version): device ids were
// one namespace for all users.
constexpr const char* kFirstRelease = R"sql(
CREATE TABLE users (
  id TEXT PRIMARY KEY, username TEXT NOT NULL UNIQUE COLLATE NOCASE, email TEXT UNIQUE COLLATE NOCASE,
  display_name TEXT NOT NULL, password_hash TEXT NOT NULL, is_guest INTEGER NOT NULL,
  created_at INTEGER NOT NULL, totp_secret TEXT NOT NULL DEFAULT '',
  totp_enabled INTEGER NOT NULL DEFAULT 0, totp_last_step INTEGER NOT NULL DEFAULT 0);
CREATE TABLE guilds (
  id TEXT PRIMARY KEY, name TEXT NOT NULL, owner_id TEXT NOT NULL, icon_url TEXT NOT NULL,
  description TEXT NOT NULL, allow_guests INTEGER NOT NULL, created_at INTEGER NOT NULL);
CREATE TABLE members (
  guild_id TEXT NOT NULL, user_id TEXT NOT NULL, timeout_until INTEGER NOT NULL,
  joined_at INTEGER NOT NULL, PRIMARY KEY (guild_id, user_id));
CREATE TABLE device_keys (
  device_id TEXT PRIMARY KEY, user_id TEXT NOT NULL, public_key TEXT NOT NULL);
CREATE INDEX device_keys_user ON device_keys(user_id);
INSERT INTO users(id, username, email, display_name, password_hash, is_guest, created_at)
  VALUES('u1', 'anna', 'anna@example.test', 'Анна', 'hash', 0, 1000);
INSERT INTO guilds VALUES('g1', 'Гильдия', 'u1', '', '', 0, 1000);
INSERT INTO members VALUES('g1', 'u1', 0, 1000);
INSERT INTO device_keys VALUES('laptop', 'u1', 'key-of-anna');
)sql";

// Each test gets its own directory, named by process id and test name, so concurrent runs do not
// share a file. Leftovers from a killed run are removed first.
class StoreMigration : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tide-migration-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "tide.db").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs SQL on the file with a plain connection; the first column of the last row, if any.
  std::string raw(const std::string& sql) {
    // Each call opens and closes its own connection, so the store's connections are not involved.
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    std::string out;
    char* err = nullptr;
    // The callback overwrites `out` for every row, so the value kept is the first column of the
    // last row, with a SQL NULL stored as empty.
    sqlite3_exec(
        db, sql.c_str(),
        [](void* o, int, char** v, char**) {
          *static_cast<std::string*>(o) = v[0] ? v[0] : "";
          return 0;
        },
        &out, &err);
    EXPECT_EQ(err, nullptr) << err;
    // sqlite3_exec allocates the error message, so it must be freed with sqlite3_free.
    sqlite3_free(err);
    sqlite3_close(db);
    return out;
  }
  // The version of the last entry in the migration list.
  std::string newest() const { return std::to_string(sqlite::migrations().back().version); }

  fs::path dir_;
  std::string path_;
};

// A file written by the first release has user_version 0. Opening it must run every migration
// while keeping users, guilds, members and device keys.
TEST_F(StoreMigration, AFirstReleaseDatabaseIsUpgradedAndKeepsItsRows) {
  raw(kFirstRelease);
  ASSERT_EQ(raw("PRAGMA user_version"), "0");
  {
    auto store = open_sqlite_store(path_);
    auto u = store->accounts().user_by_id("u1");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->display_name, "Анна");
    auto g = store->guilds().guild("g1");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->name, "Гильдия");
    EXPECT_TRUE(store->guilds().member("g1", "u1"));
    const auto keys = store->directs().device_keys({"u1"});
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].device_id, "laptop");
    EXPECT_EQ(keys[0].public_key, "key-of-anna");
    // Device ids are now the user's own: another user may name a device the same.
    EXPECT_EQ(store->directs().put_device_key(DeviceKey{"u2", "laptop", "key-of-boris"}, 10),
              KeyStored::stored);
    EXPECT_EQ(store->directs().device_keys({"u1"})[0].public_key, "key-of-anna");
    // Tables the first release lacked in this file were created.
    EXPECT_TRUE(store->directs().directs_of("u1").empty());
  }
  EXPECT_EQ(raw("PRAGMA user_version"), newest());
  // Opening again runs nothing twice.
  EXPECT_EQ(open_sqlite_store(path_)->directs().device_keys({"u1", "u2"}).size(), 2u);
  EXPECT_EQ(raw("PRAGMA user_version"), newest());
}

TEST_F(StoreMigration, ASecondVersionDatabaseGainsTheMailboxAndKeepsItsRows) {
  // Exactly what the release with schema version 2 left behind.
  for (const auto& m : sqlite::migrations())
    if (m.version <= 2) raw(m.sql);
  raw("PRAGMA user_version=2");
  raw("INSERT INTO users(id, username, email, display_name, password_hash, is_guest, created_at) "
      "VALUES('u1', 'anna', 'anna@example.test', 'Анна', 'hash', 0, 1000);"
      "INSERT INTO device_keys(user_id, device_id, public_key) VALUES('u1', 'laptop', 'pk');"
      "INSERT INTO guilds VALUES('g1', 'Гильдия', 'u1', '', '', 0, 1000);"
      "INSERT INTO members VALUES('g1', 'u1', 0, 1000);");
  {
    auto store = open_sqlite_store(path_);
    EXPECT_EQ(store->accounts().user_by_id("u1")->display_name, "Анна");
    EXPECT_EQ(store->directs().device_keys({"u1"}).size(), 1u);
    // The new tables work against the old rows.
    ASSERT_TRUE(store->mailbox().put_box_key(BoxKey{"u1", "laptop", "bk", "sig", "pk"}));
    ASSERT_EQ(store->mailbox()
                  .add_mail({MailItem{"m1", "u1", "laptop", "u1", "self", "AAAA", 2000}},
                            MailQuota{10, 1000}, 0)
                  .result,
              MailStored::stored);
    store->guilds().add_moderation_report(
        ModerationReport{"g1", "spam", "c1", "u1", "u1", "", "", 2000});
  }
  // The version is read after the store is closed, then the file is reopened to check the new rows
  // persisted.
  EXPECT_EQ(raw("PRAGMA user_version"), newest());
  auto again = open_sqlite_store(path_);
  EXPECT_EQ(again->mailbox().mail_for("u1", "laptop", 10, 0).items.size(), 1u);
  EXPECT_EQ(again->mailbox().box_keys("u1", {"u1"}).size(), 1u);
  EXPECT_EQ(again->guilds().moderation_reports("g1", 10).size(), 1u);
}

// A new file goes straight to the newest version. device_keys has a two-column primary key, so
// device ids are unique per user.
TEST_F(StoreMigration, AFreshDatabaseGetsTheNewestVersion) {
  open_sqlite_store(path_);
  EXPECT_EQ(raw("PRAGMA user_version"), newest());
  EXPECT_EQ(raw("SELECT COUNT(*) FROM pragma_table_info('device_keys') WHERE pk > 0"), "2");
}

// A file claiming version 999 must make opening throw StoreError, leaving the version and the
// extra table exactly as they were.
TEST_F(StoreMigration, ADatabaseOfANewerReleaseIsRefusedUntouched) {
  open_sqlite_store(path_);
  raw("PRAGMA user_version=999; CREATE TABLE later (x INTEGER)");
  EXPECT_THROW(open_sqlite_store(path_), StoreError);
  EXPECT_EQ(raw("PRAGMA user_version"), "999");
  EXPECT_EQ(raw("SELECT COUNT(*) FROM sqlite_master WHERE name='later'"), "1");
}

}  // namespace
}  // namespace tide::svc
