#pragma once

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

struct sqlite3;

namespace quillary {

class Database;

// Copies a database's write-ahead log back into the file on a thread and a connection of its
// own, so that the writing connection does not stop after its commits for a checkpoint (up to
// a thousand pages copied and the file synced): a save rarely waits for one, and a long sync
// writes while the pages of its earlier commits are copied. The checkpoints are passive: they
// never wait for or block the writer, and what a busy one leaves is copied by the next.
// The log only starts again from its beginning when the writer begins a transaction with every
// page copied, which a writer that never pauses (a long sync) rarely finds: past kMaxLogPages
// the writer's commit checkpoints itself, as SQLite does by default, copying the few pages
// left, and its next transaction restarts the log. Made and destroyed on the writer's thread,
// which keeps writer open for its whole life.
class WalCheckpointer {
public:
    // SQLite's own threshold for its automatic checkpoints.
    static constexpr int kPagesBeforeCheckpoint = 1000;
    // About 16 MB of log.
    static constexpr int kMaxLogPages = 4000;

    // Takes over writer's checkpoints; throws DatabaseError when its connection cannot open.
    explicit WalCheckpointer(Database &writer);
    // Hands the checkpoints back to writer's commits and closes its own connection.
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer &) = delete;
    WalCheckpointer &operator=(const WalCheckpointer &) = delete;

    // Checkpoints run on the checkpointer's thread so far (tests).
    quint64 checkpointsRun() const { return m_checkpoints.load(); }

private:
    static int afterCommit(void *self, sqlite3 *db, const char *schema, int pages);
    void run();

    Database &m_writer;
    std::unique_ptr<Database> m_own;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_due = false;
    bool m_stopping = false;
    std::atomic<quint64> m_checkpoints{0};
    std::thread m_thread;
};

} // namespace quillary
