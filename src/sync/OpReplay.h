#pragma once

#include "store/OpQueue.h"

#include <QCoroTask>

#include <functional>
#include <memory>

namespace quillary {

class LibraryStore;
class OpSender;

// One replay run at a time over the operation queue: picks the batch, sends it in order
// through a sender and settles each operation from its answer. A run stops before its next
// send, and after every send, once the session it started in has ended (suspension or reset).
class OpReplay {
public:
    // The store, asked for when a run first needs it (so installing opens no database); it
    // may give null (no local database): edits then send their queued text.
    using StoreSource = std::function<LibraryStore *()>;

    OpReplay(OpQueue &queue, OpSender &sender, LibraryStore *store);
    OpReplay(OpQueue &queue, OpSender &sender, StoreSource store);

    // Installs a replayer as the queue's replay hook; the queue keeps it alive.
    static void install(OpQueue &queue, std::shared_ptr<OpSender> sender, LibraryStore *store);
    static void install(OpQueue &queue, std::shared_ptr<OpSender> sender, StoreSource store);

    QCoro::Task<void> replay(bool force);

    // Sends with a substitute sender instead of the installed one (tests, tools).
    static QCoro::Task<void> replay(OpQueue &queue, OpSender &sender, LibraryStore *store, bool force);

private:
    enum class Step { next, retry, stop };

    bool sessionEnded(quint64 epoch) const;
    QCoro::Task<void> queueLocalNoteCreations();
    QCoro::Task<Step> send(const OpQueue::Op &op, quint64 epoch);
    QCoro::Task<Step> sendCreateItemNote(const OpQueue::Op &op, quint64 epoch);
    QCoro::Task<bool> noteKnownToService(QString noteId);
    QCoro::Task<void> clearLocalMark(QString noteId);
    QCoro::Task<void> removeLocalItem(QString localId);
    QCoro::Task<std::optional<QString>> draftBody(QString draftId);
    Step takenOutFailed(const OpQueue::Op &op, const std::exception_ptr &error, quint64 epoch);
    Step uploadFailed(const OpQueue::Op &op, const std::exception_ptr &error, quint64 epoch);

    OpQueue &m_queue;
    OpSender &m_sender;
    StoreSource m_store;
};

} // namespace quillary
