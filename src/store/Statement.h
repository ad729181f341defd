#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <optional>

struct sqlite3_stmt;

namespace quillary {

class Database;

// One prepared statement in use. Values reach SQL only as bound parameters (1-based, in the
// order of the "?" marks). A handle of a cached statement resets it and clears its bindings
// when it goes away; a handle of an uncached one finalizes it. Move-only; use it on the
// thread that owns the Database, and let it go before the Database closes.
class Statement {
public:
    // inUse is the cache entry's busy flag, or null for an uncached statement.
    Statement(Database &db, sqlite3_stmt *stmt, bool *inUse);
    Statement(Statement &&other) noexcept;
    Statement &operator=(Statement &&) = delete;
    Statement(const Statement &) = delete;
    ~Statement();

    Statement &bind(int index, const QString &value);
    Statement &bind(int index, const char *value) { return bind(index, QString::fromUtf8(value)); }
    // Bytes are bound as a BLOB.
    Statement &bind(int index, const QByteArray &value);
    Statement &bind(int index, qint64 value);
    Statement &bind(int index, int value) { return bind(index, static_cast<qint64>(value)); }
    Statement &bind(int index, bool value) { return bind(index, static_cast<qint64>(value ? 1 : 0)); }
    Statement &bind(int index, double value);
    Statement &bind(int index, std::nullptr_t);
    template <typename T>
    Statement &bind(int index, const std::optional<T> &value)
    {
        return value ? bind(index, *value) : bind(index, nullptr);
    }

    // Binds every argument in order, starting at 1.
    template <typename... Args>
    Statement &bindAll(const Args &...args)
    {
        int index = 1;
        (bind(index++, args), ...);
        return *this;
    }

    // Advances to the next row: true when there is one, false when the statement is done.
    bool step();
    // Runs a statement that returns no rows (or ignores them); the number of rows changed.
    int run();

    bool isNull(int column) const;
    QString text(int column) const;
    QByteArray blob(int column) const;
    qint64 int64(int column) const;
    double real(int column) const;
    bool boolean(int column) const { return int64(column) != 0; }
    std::optional<QString> optText(int column) const;
    std::optional<QByteArray> optBlob(int column) const;
    std::optional<qint64> optInt64(int column) const;
    std::optional<double> optReal(int column) const;

private:
    void checkBind(int rc);

    Database *m_db;
    sqlite3_stmt *m_stmt;
    bool *m_inUse;
    bool m_started = false;
};

} // namespace quillary
