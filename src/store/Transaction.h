#pragma once

#include <QByteArray>

namespace quillary {

class Database;

// One transaction on a Database: begun on construction, rolled back on destruction unless
// commit() succeeded, so an exception anywhere inside leaves nothing half written. Writes
// begin IMMEDIATE (the write lock is taken up front, so a check and the write that depends
// on it cannot be split by another connection); reads begin DEFERRED.
class Transaction {
public:
    enum class Mode { deferred, immediate };

    Transaction(Database &db, Mode mode);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    void commit();

private:
    Database &m_db;
    bool m_open = true;
};

// A named savepoint inside a transaction: rolled back to (and released) on destruction
// unless release() succeeded.
class Savepoint {
public:
    Savepoint(Database &db, const char *name);
    ~Savepoint();
    Savepoint(const Savepoint &) = delete;
    Savepoint &operator=(const Savepoint &) = delete;

    void release();

private:
    Database &m_db;
    QByteArray m_name;
    bool m_open = true;
};

} // namespace quillary
