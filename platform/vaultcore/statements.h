// A connection's prepared statements, kept for the life of the vault's
// connection (a capsule the vault holds beside its sqlite3.Connection).
#pragma once

#include <Python.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vaultcore {

// Finalizes a statement and resets its bindings when a use ends.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* stmt) : stmt_(stmt) {}
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  ~StatementUse() {
    if (stmt_) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  sqlite3_stmt* get() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }

 private:
  sqlite3_stmt* stmt_;
};

class Statements {
 public:
  Statements(PyObject* conn, sqlite3* db) : conn_(Py_NewRef(conn)), db_(db) {}
  Statements(const Statements&) = delete;
  Statements& operator=(const Statements&) = delete;
  ~Statements();

  sqlite3* db() const { return db_; }
  PyObject* conn() const { return conn_; }
  // The statement of that text, prepared once; null with a Python error set.
  sqlite3_stmt* Get(std::string_view sql);
  // The texts of the statements prepared so far (a new list).
  PyObject* Texts() const;

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
  };
  // Texts are looked up as they are given, without a copy.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  // A statement already prepared, by the address of the text it was asked
  // with (its texts are constants): found without hashing the text.
  struct ByAddress {
    const char* data;
    std::string_view text;  // the cache's own copy
    sqlite3_stmt* stmt;
  };
  static constexpr size_t kMostByAddress = 32;
  PyObject* conn_;
  sqlite3* db_;
  std::unordered_map<std::string, std::unique_ptr<sqlite3_stmt, Finalize>, TextHash, std::equal_to<>> cache_;
  std::vector<ByAddress> by_address_;
};

// The statements of a capsule made by Statements(conn), after checking that
// its connection is still open; null with an error set otherwise.
Statements* StatementsOf(PyObject* capsule);

}  // namespace vaultcore
