#include "Database.h"

#include "DatabaseError.h"

#include "platform/PrivateFile.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

namespace quillary {

namespace {

// How long a statement waits for a lock another connection holds (a second process).
constexpr int kBusyTimeoutMs = 5000;

} // namespace

std::unique_ptr<Database> Database::open(const QString &path)
{
    // SQLite gives its journal, WAL and shared-memory files the mode of the database file, so
    // the database is made 0600 before SQLite opens it; those left by an earlier run are
    // narrowed too. A path SQLite reads otherwise (":memory:") has no file to protect.
    // The folder is the caller's to make: a missing one still fails the opening below.
    if (!path.isEmpty() && !path.startsWith(QLatin1Char(':')) && QFileInfo(path).absoluteDir().exists()) {
        PrivateFile::createOrRestrict(path);
        for (const char *suffix : {"-journal", "-wal", "-shm"}) {
            PrivateFile::restrictToOwner(path + QLatin1String(suffix));
        }
    }
    sqlite3 *db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const QString detail = db != nullptr ? QString::fromUtf8(sqlite3_errmsg(db)) : QString();
        sqlite3_close(db);
        throw DatabaseError(rc, detail);
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    std::unique_ptr<Database> database(new Database(db, path));
    database->exec("PRAGMA foreign_keys = ON");
    // A write-ahead log: a commit appends to one file that stays open, instead of creating,
    // syncing and deleting a rollback journal each time. With synchronous NORMAL a commit is
    // in the log (the kernel's page cache) before it returns, so a killed process loses
    // nothing it committed; only a power cut can take the last commits since the log was last
    // synced (at each checkpoint), and never leaves the file damaged. The offline queue has
    // its own file, synced on every change, so a change the user made is not lost even then.
    database->exec("PRAGMA journal_mode = WAL");
    database->exec("PRAGMA synchronous = NORMAL");
    return database;
}

Database::Database(sqlite3 *db, QString path)
    : m_db(db)
    , m_path(std::move(path))
{
}

Database::~Database()
{
    for (auto &entry : m_cache) {
        sqlite3_finalize(entry.second.stmt);
    }
    sqlite3_close(m_db);
}

void Database::check(int rc) const
{
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
        fail(rc);
    }
}

void Database::fail(int rc) const
{
    throw DatabaseError(rc, QString::fromUtf8(sqlite3_errmsg(m_db)));
}

sqlite3_stmt *Database::compile(const QByteArray &sql)
{
    sqlite3_stmt *stmt = nullptr;
    const int rc = sqlite3_prepare_v3(m_db, sql.constData(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        fail(rc);
    }
    return stmt;
}

Statement Database::prepare(const char *sql)
{
    auto it = m_cache.find(sql);
    if (it == m_cache.end()) {
        sqlite3_stmt *stmt = compile(QByteArray(sql));
        it = m_cache.emplace(sql, CachedStatement{stmt, false}).first;
    }
    if (it->second.inUse) {
        // The same text is already running further up the stack: use a private copy.
        return Statement(*this, compile(QByteArray(sql)), nullptr);
    }
    it->second.inUse = true;
    return Statement(*this, it->second.stmt, &it->second.inUse);
}

Statement Database::prepare(const QString &sql)
{
    return prepare(sql.toUtf8().constData());
}

Statement Database::prepareUncached(const QString &sql)
{
    return Statement(*this, compile(sql.toUtf8()), nullptr);
}

void Database::exec(const char *sql)
{
    statementStarting();
    control(sql);
}

void Database::control(const char *sql)
{
    char *message = nullptr;
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const QString detail = message != nullptr ? QString::fromUtf8(message) : QString();
        sqlite3_free(message);
        throw DatabaseError(sqlite3_extended_errcode(m_db), detail);
    }
}

void Database::exec(const QString &sql)
{
    exec(sql.toUtf8().constData());
}

int Database::changes() const
{
    return sqlite3_changes(m_db);
}

bool Database::inTransaction() const
{
    return sqlite3_get_autocommit(m_db) == 0;
}

void Database::statementStarting()
{
    if (m_failCountdown > 0 && --m_failCountdown == 0) {
        throw DatabaseError(SQLITE_IOERR, QStringLiteral("injected test fault"));
    }
}

} // namespace quillary
