#pragma once
// Small RAII helpers over the SQLite C interface shared by the store implementations: a prepared
// statement with bound parameters, plain SQL for the schema, an immediate transaction, and
// one-call forms for the usual shapes (run, one row, all rows).
#include <sqlite3.h>

#include <boost/json.hpp>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "store/store.h"

namespace tide::svc::sqlite {

class Stmt {
 public:
  Stmt(sqlite3* db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s_, nullptr) != SQLITE_OK)
      throw StoreError(std::string("prepare: ") + sqlite3_errmsg(db));
  }
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& bind(std::string_view v) {
    sqlite3_bind_text(s_, ++n_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& bind(const std::string& v) { return bind(std::string_view(v)); }
  Stmt& bind(const char* v) { return bind(std::string_view(v)); }
  Stmt& bind(std::int64_t v) {
    sqlite3_bind_int64(s_, ++n_, v);
    return *this;
  }
  Stmt& bind(int v) { return bind(static_cast<std::int64_t>(v)); }
  Stmt& bind(std::uint64_t v) { return bind(static_cast<std::int64_t>(v)); }
  Stmt& bind(std::uint32_t v) { return bind(static_cast<std::int64_t>(v)); }
  Stmt& bind(bool v) { return bind(static_cast<std::int64_t>(v ? 1 : 0)); }
  Stmt& bind(double v) {
    sqlite3_bind_double(s_, ++n_, v);
    return *this;
  }
  Stmt& bind_blob(std::string_view v) {
    sqlite3_bind_blob64(s_, ++n_, v.data(), v.size(), SQLITE_TRANSIENT);
    return *this;
  }
  template <class... A>
  Stmt& bind_all(const A&... args) {
    (bind(args), ...);
    return *this;
  }
  Stmt& bind_null() {
    sqlite3_bind_null(s_, ++n_);
    return *this;
  }

  // true while rows come.
  bool step() {
    const int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw StoreError(std::string("step: ") + sqlite3_errmsg(db_));
  }
  // Runs a statement that may violate a uniqueness rule; false when it did.
  bool exec_unique() {
    const int rc = sqlite3_step(s_);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
    if (rc == SQLITE_CONSTRAINT) return false;
    throw StoreError(std::string("step: ") + sqlite3_errmsg(db_));
  }
  void exec() {
    while (step()) {
    }
  }
  std::string text(int col) const {
    const auto* p = sqlite3_column_text(s_, col);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(s_, col)))
             : std::string();
  }
  std::int64_t i64(int col) const { return sqlite3_column_int64(s_, col); }
  double f64(int col) const { return sqlite3_column_double(s_, col); }
  std::string blob(int col) const {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(s_, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, col)))
             : std::string();
  }
  int changes() const { return sqlite3_changes(db_); }

 private:
  sqlite3* db_;
  sqlite3_stmt* s_ = nullptr;
  int n_ = 0;
};

inline void exec_sql(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "?";
    sqlite3_free(err);
    throw StoreError("sql: " + msg);
  }
}

class Tx {
 public:
  explicit Tx(sqlite3* db) : db_(db) { exec_sql(db_, "BEGIN IMMEDIATE"); }
  ~Tx() {
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  void commit() {
    exec_sql(db_, "COMMIT");
    done_ = true;
  }

 private:
  sqlite3* db_;
  bool done_ = false;
};

// Text made of pieces (column lists spliced into statements).
inline std::string cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (auto p : parts) s += p;
  return s;
}

// A list of ids as a JSON array, for `IN (SELECT value FROM json_each(?))`.
inline std::string json_list(const std::vector<std::string>& ids) {
  boost::json::array a;
  for (const auto& i : ids) a.emplace_back(i);
  return boost::json::serialize(a);
}

// Runs a statement that answers no rows with the values bound in order; the rows it changed.
template <class... A>
int run(sqlite3* db, std::string_view sql, const A&... args) {
  Stmt s(db, sql);
  s.bind_all(args...).exec();
  return s.changes();
}

// The first row as `read` makes it, or nullopt when there is none.
template <class Read, class... A>
auto one(sqlite3* db, std::string_view sql, Read read, const A&... args)
    -> std::optional<std::invoke_result_t<Read&, const Stmt&>> {
  Stmt s(db, sql);
  s.bind_all(args...);
  if (!s.step()) return std::nullopt;
  return read(s);
}

// Every row as `read` makes it.
template <class Read, class... A>
auto all(sqlite3* db, std::string_view sql, Read read, const A&... args)
    -> std::vector<std::invoke_result_t<Read&, const Stmt&>> {
  std::vector<std::invoke_result_t<Read&, const Stmt&>> out;
  Stmt s(db, sql);
  s.bind_all(args...);
  while (s.step()) out.push_back(read(s));
  return out;
}

// Readers of a single first column.
inline std::int64_t i64_0(const Stmt& s) {
  return s.i64(0);
}
inline std::string text_0(const Stmt& s) {
  return s.text(0);
}

}  // namespace tide::svc::sqlite
