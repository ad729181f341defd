#include "WalCheckpointer.h"

#include "Database.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>

namespace quillary {

WalCheckpointer::WalCheckpointer(Database &writer)
    : m_writer(writer)
    , m_own(Database::open(writer.path()))
{
    m_thread = std::thread([this] { run(); });
    // Replaces SQLite's automatic checkpoint, which would run inside every commit past the
    // threshold.
    sqlite3_wal_hook(m_writer.handle(), &WalCheckpointer::afterCommit, this);
}

WalCheckpointer::~WalCheckpointer()
{
    sqlite3_wal_autocheckpoint(m_writer.handle(), kPagesBeforeCheckpoint);
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

int WalCheckpointer::afterCommit(void *self, sqlite3 *db, const char *schema, int pages)
{
    auto *checkpointer = static_cast<WalCheckpointer *>(self);
    if (pages >= kMaxLogPages) {
        // Busy when the other connection is checkpointing: the next commit tries again. Past
        // half as much again the writer waits for that checkpoint to end, so that a checkpoint
        // thread starved of the processor (a loaded machine) cannot let the log grow with the
        // sync; the wait is bounded, and a checkpoint that takes longer is left to the next commit.
        int rc = sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        if (rc == SQLITE_BUSY && pages >= kMaxLogPages + kMaxLogPages / 2) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (rc == SQLITE_BUSY && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                rc = sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            }
        }
    } else if (pages >= kPagesBeforeCheckpoint) {
        {
            std::lock_guard lock(checkpointer->m_mutex);
            checkpointer->m_due = true;
        }
        checkpointer->m_wake.notify_one();
    }
    return SQLITE_OK;
}

void WalCheckpointer::run()
{
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_due || m_stopping; });
            if (m_stopping) {
                break;
            }
            m_due = false;
        }
        // A failure (a checkpoint under way on the writer, an I/O error) leaves the log as it
        // is: the next commit past the threshold asks again, and the last connection to close
        // copies whatever remains.
        sqlite3_wal_checkpoint_v2(m_own->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        ++m_checkpoints;
    }
    // Closed on the thread that used it.
    m_own.reset();
}

} // namespace quillary
