#pragma once

#include <QString>

#include <memory>
#include <vector>

struct sqlite3;

namespace quillary::dev {

class DevState;

// The development service's state on disk: one SQLite row per record (an account, an item, a
// document, a conversation...), so that a change writes the records it touched and not the
// whole state. save() finds those records by comparing the state with copies of the records
// as last written; the copies share their text with the state (Qt's implicit sharing), so
// unchanged records compare by pointer and cost neither memory nor time to speak of. Each
// save is one transaction, committed before the answer that acknowledges the change leaves,
// so a kill loses nothing acknowledged.
//
// The rows rebuild the document DevState::toJson() writes, which DevState::fromJson() reads:
// every record is stored in the form the whole state file had.
class DevStateStore {
public:
    DevStateStore();
    ~DevStateStore();
    DevStateStore(const DevStateStore &) = delete;
    DevStateStore &operator=(const DevStateStore &) = delete;

    // Opens the database, creating it (readable by the owner only) when missing.
    bool open(const QString &path, QString *error);
    void close();
    bool isOpen() const { return m_db != nullptr; }

    // Replaces the state with the stored one; *found is false for a store with no state yet
    // (the state is then left as it is).
    bool load(DevState &state, bool *found, QString *error);
    // Writes the records that differ from the ones last loaded or written, in one transaction.
    bool save(const DevState &state, QString *error);

    class Table;

private:
    bool execute(const char *sql, QString *error);
    QString lastError() const;

    sqlite3 *m_db = nullptr;
    // A failed save leaves the rows unknown: the next one writes them all again.
    bool m_rewriteAll = false;
    std::vector<std::unique_ptr<Table>> m_tables;
};

} // namespace quillary::dev
