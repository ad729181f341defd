/*
 * Carries one SQLite statement through its use: bind parameters, step through rows, read columns,
 * then give the statement back or finalize it on destruction. Binding has to come before the first
 * step, and columns hold values only after a step that returned true. SQLite errors from binding
 * and stepping go to the Database's fail().
 */
#include "Statement.h"

#include "Database.h"

#include <sqlite3.h>

namespace quillary {

Statement::Statement(Database &db, sqlite3_stmt *stmt, bool *inUse)
    : m_db(&db)
    , m_stmt(stmt)
    , m_inUse(inUse)
{
}

Statement::Statement(Statement &&other) noexcept
    : m_db(other.m_db)
    , m_stmt(other.m_stmt)
    , m_inUse(other.m_inUse)
    , m_started(other.m_started)
{
    // Clearing the pointer makes the moved-from destructor return early, so the statement is
    // released once, by the new handle.
    other.m_stmt = nullptr;
    other.m_inUse = nullptr;
}

Statement::~Statement()
{
    if (m_stmt == nullptr) {
        return;
    }
    if (m_inUse != nullptr) {
        // sqlite3_reset keeps the bound values, so they are cleared separately and the next user
        // starts with NULL parameters. The busy flag drops last, when the statement is ready for
        // reuse.
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        *m_inUse = false;
    } else {
        sqlite3_finalize(m_stmt);
    }
}

void Statement::checkBind(int rc)
{
    if (rc != SQLITE_OK) {
        m_db->fail(rc);
    }
}

Statement &Statement::bind(int index, const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is gone on
    // return. The length is in UTF-8 bytes, not characters: "é" counts 2.
    checkBind(sqlite3_bind_text(m_stmt, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT));
    return *this;
}

Statement &Statement::bind(int index, const QByteArray &value)
{
    // A null QByteArray would bind SQL NULL; an empty payload is still a value.
    checkBind(sqlite3_bind_blob(m_stmt, index, value.isNull() ? "" : value.constData(),
                                static_cast<int>(value.size()), SQLITE_TRANSIENT));
    return *this;
}

Statement &Statement::bind(int index, qint64 value)
{
    checkBind(sqlite3_bind_int64(m_stmt, index, value));
    return *this;
}

Statement &Statement::bind(int index, double value)
{
    checkBind(sqlite3_bind_double(m_stmt, index, value));
    return *this;
}

Statement &Statement::bind(int index, std::nullptr_t)
{
    checkBind(sqlite3_bind_null(m_stmt, index));
    return *this;
}

bool Statement::step()
{
    // Only the first step notifies the Database, so reading many rows reports one start.
    if (!m_started) {
        m_started = true;
        m_db->statementStarting();
    }
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    // The statement's own error code is only reported after a reset.
    const int code = sqlite3_reset(m_stmt);
    // Falls back to the step's code when the reset reports none, so fail() is not given SQLITE_OK.
    // No return follows: step() relies on fail() not coming back.
    m_db->fail(code != SQLITE_OK ? code : rc);
}

int Statement::run()
{
    while (step()) {
    }
    return m_db->changes();
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

QString Statement::text(int column) const
{
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    // Asked for after the text, since fetching it may convert the value and the size must be that
    // of the converted form.
    const int size = sqlite3_column_bytes(m_stmt, column);
    return data == nullptr ? QString() : QString::fromUtf8(data, size);
}

QByteArray Statement::blob(int column) const
{
    const auto *data = static_cast<const char *>(sqlite3_column_blob(m_stmt, column));
    const int size = sqlite3_column_bytes(m_stmt, column);
    // SQLite returns a null pointer for a zero-length BLOB as well as for NULL, so both read as
    // empty but non-null bytes; optBlob tells them apart.
    return data == nullptr ? QByteArray("") : QByteArray(data, size);
}

qint64 Statement::int64(int column) const
{
    // SQL NULL reads as 0 here; optInt64 keeps the difference.
    return sqlite3_column_int64(m_stmt, column);
}

double Statement::real(int column) const
{
    return sqlite3_column_double(m_stmt, column);
}

std::optional<QString> Statement::optText(int column) const
{
    // The NULL test has to precede text(), because the reported column type is undefined once a
    // conversion has taken place.
    return isNull(column) ? std::nullopt : std::optional<QString>(text(column));
}

std::optional<QByteArray> Statement::optBlob(int column) const
{
    return isNull(column) ? std::nullopt : std::optional<QByteArray>(blob(column));
}

std::optional<qint64> Statement::optInt64(int column) const
{
    return isNull(column) ? std::nullopt : std::optional<qint64>(int64(column));
}

std::optional<double> Statement::optReal(int column) const
{
    return isNull(column) ? std::nullopt : std::optional<double>(real(column));
}

} // namespace quillary
