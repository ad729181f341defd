#pragma once

#include "store/Statement.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <string>
#include <unordered_map>

struct sqlite3;

namespace quillary {

// One SQLite connection, used by exactly one thread at a time (the store's worker). Prepared
// statements are cached under their SQL text and handed out as Statement handles; statements
// whose text varies (IN lists) are prepared uncached. Every failure throws DatabaseError.
class Database {
public:
    // Opens (and creates when missing) the file with foreign keys on, a busy timeout and a
    // write-ahead log synced at checkpoints (synchronous NORMAL).
    static std::unique_ptr<Database> open(const QString &path);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // A cached statement for this SQL text.
    Statement prepare(const char *sql);
    Statement prepare(const QString &sql);
    // A statement that is finalized after use.
    Statement prepareUncached(const QString &sql);

    // Runs SQL without parameters (schema changes, transaction control); may hold several
    // statements separated by ";".
    void exec(const char *sql);
    void exec(const QString &sql);

    // Rows changed by the last INSERT, UPDATE or DELETE.
    int changes() const;
    bool inTransaction() const;
    const QString &path() const { return m_path; }
    sqlite3 *handle() const { return m_db; }

    // Test hook: the n-th statement executed from now on (counting from 1) fails with an I/O
    // error before it runs; 0 turns the hook off. Transaction control is not counted.
    void failNthStatementForTesting(int n) { m_failCountdown = n; }

    // Throws DatabaseError for a SQLite result code that is not a success.
    void check(int rc) const;
    [[noreturn]] void fail(int rc) const;

private:
    friend class Statement;
    friend class Transaction;
    friend class Savepoint;
    struct CachedStatement {
        sqlite3_stmt *stmt = nullptr;
        bool inUse = false;
    };

    Database(sqlite3 *db, QString path);
    sqlite3_stmt *compile(const QByteArray &sql);
    // BEGIN, COMMIT, ROLLBACK and savepoints: not counted by the test fault.
    void control(const char *sql);
    // Called as a statement starts executing; fires the test fault.
    void statementStarting();

    sqlite3 *m_db;
    QString m_path;
    std::unordered_map<std::string, CachedStatement> m_cache;
    int m_failCountdown = 0;
};

} // namespace quillary
