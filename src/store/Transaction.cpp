#include "Transaction.h"

#include "Database.h"

namespace quillary {

Transaction::Transaction(Database &db, Mode mode)
    : m_db(db)
{
    m_db.control(mode == Mode::immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
}

Transaction::~Transaction()
{
    if (!m_open) {
        return;
    }
    try {
        m_db.control("ROLLBACK");
    } catch (...) {
        // SQLite may already have rolled back on its own (a full disk, an I/O error).
    }
}

void Transaction::commit()
{
    m_db.control("COMMIT");
    m_open = false;
}

Savepoint::Savepoint(Database &db, const char *name)
    : m_db(db)
    , m_name(name)
{
    m_db.control(QByteArray("SAVEPOINT " + m_name).constData());
}

Savepoint::~Savepoint()
{
    if (!m_open) {
        return;
    }
    try {
        m_db.control(QByteArray("ROLLBACK TO " + m_name).constData());
        m_db.control(QByteArray("RELEASE " + m_name).constData());
    } catch (...) {
        // The enclosing transaction is gone already; its owner rolls back.
    }
}

void Savepoint::release()
{
    m_db.control(QByteArray("RELEASE " + m_name).constData());
    m_open = false;
}

} // namespace quillary
