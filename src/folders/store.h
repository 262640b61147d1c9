// The deal-folder store: one SQLite file holding the deal folders, their files, passages, full-text
// terms, the sent log and the turns. `open_store` is the one way a connection is made; it brings
// the schema to version 4. `Statement` is the small prepared-statement wrapper the store modules
// share. A connection never leaves the thread that opened it.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace quov {

using FolderId = std::int64_t;

inline constexpr std::int64_t kStoreSchemaVersion = 4;
inline constexpr int kStoreUpgradeSteps = 4;
inline constexpr char kStoreFileName[] = "deal-folders.sqlite3";
// The table that keeps the highest folder id ever given, so that a removed folder's id is never
// given again. Opening adds it to a store of the current version or below, never to a later one.
inline constexpr char kFolderIdMark[] = "folder_ids";

struct StoreCloser {
    void operator()(sqlite3* db) const;
};
using Store = std::unique_ptr<sqlite3, StoreCloser>;

// Opens (creating when missing) the store at `path` and upgrades it to the current schema.
Result<Store> open_store(const std::string& path);

Result<std::int64_t> user_version_of(sqlite3* db);

// Whole seconds since the Unix epoch; 0 when the clock stands before it.
std::int64_t unix_now();

// The batch of upgrade step `step` (1 to kStoreUpgradeSteps), as it runs inside the upgrade.
std::string_view store_upgrade_step(int step);

// Runs a batch of statements without results.
Result<void> exec_sql(sqlite3* db, const char* sql);

// The connection's latest error message.
std::string store_error(sqlite3* db);

// One prepared statement. Binding is 1-based, columns 0-based. `step` answers true for a row,
// false when done; a failing step is the store's error.
class Statement {
public:
    static Result<Statement> prepare(sqlite3* db, std::string_view sql);

    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const std::optional<std::string>& text);
    Statement& bind_null(int index);

    Result<bool> step();
    // Steps until done; for statements without results.
    Result<void> run();
    void reset();

    bool is_null(int column) const;
    // Column readers check the stored type; a wrong one is the store's type error.
    Result<std::int64_t> int64(int column) const;
    Result<bool> boolean(int column) const;
    Result<std::string> text(int column) const;
    Result<std::optional<std::string>> optional_text(int column) const;
    Result<std::optional<std::int64_t>> optional_int64(int column) const;
    // A REAL column (an INTEGER one is widened).
    Result<double> real(int column) const;

private:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Result<void> bind_result() const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    int bind_error_ = 0;
};

// A write transaction (begun with "BEGIN IMMEDIATE") that rolls back unless committed.
class Transaction {
public:
    static Result<Transaction> begin(sqlite3* db);
    Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();
    Result<void> commit();

private:
    explicit Transaction(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

}  // namespace quov
