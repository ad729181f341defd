#include "store/OpQueue.h"

#include "store/ItemTrash.h"
#include "store/LibraryStore.h"
#include "store/RecoveryRequestIDs.h"

#include "platform/AppPaths.h"
#include "platform/Clock.h"

#include <QCoroSignal>
#include <QPointer>

#include <algorithm>

namespace quillary {

namespace {

OpQueueTrashHooks &installedTrashHooks()
{
    static OpQueueTrashHooks hooks;
    return hooks;
}

// Whether op is a write addressed to id, by its payload's "itemId" or "noteId".
bool refersTo(const OpQueue::Op &op, const QString &id)
{
    return (op.payload.contains(QStringLiteral("itemId")) && op.payload.value(QStringLiteral("itemId")) == id)
        || (op.payload.contains(QStringLiteral("noteId")) && op.payload.value(QStringLiteral("noteId")) == id);
}

} // namespace

void setOpQueueTrashHooks(OpQueueTrashHooks hooks)
{
    installedTrashHooks() = std::move(hooks);
}

void OpQueue::markParkedInTrash(const std::optional<QString> &itemId)
{
    if (!itemId) {
        return;
    }
    // The shared Trash model unless a test installed its own.
    if (const auto &mark = installedTrashHooks().markTrashedParked) {
        mark(*itemId);
    } else {
        ItemTrash::shared().markTrashed(*itemId, true);
    }
}

OpQueue &OpQueue::shared()
{
    static OpQueue *instance = [] {
        auto *queue = new OpQueue(std::nullopt);
        queue->m_autoRetry = true;
        queue->m_suspended = true;
        return queue;
    }();
    return *instance;
}

OpQueue::OpQueue(std::optional<QString> filePath, QObject *parent)
    : QObject(parent)
    , m_file(filePath ? *filePath : AppPaths::appSupportDir() + QLatin1Char('/') + QLatin1String(kFileName))
{
    // The default queue is made through shared(), which turns retries and suspension on.
    m_autoRetry = false;
    m_suspended = false;
    load();
}

OpQueue::~OpQueue()
{
    cancelRetry();
}

QString OpQueue::inFlightFilePath() const
{
    return m_file.inFlightPath();
}

QString OpQueue::undecodableFilePath() const
{
    return m_file.undecodablePath();
}

LibraryStore *OpQueue::store() const
{
    return m_storeSet ? m_store : LibraryStore::shared();
}

void OpQueue::load()
{
    m_ops.assign(m_file.load());
    // A run that ended without settling its batch (a crash or a kill) left it here.
    const QList<Op> inFlight = m_file.readInFlight();
    for (const Op &op : inFlight) {
        putBack(op, false);
    }
    // The batch's file may hold operations without their stable id too; they get it before the
    // save below, so the next load reads what this one did.
    bool idsAdded = false;
    for (qsizetype i = 0; i < m_ops.size(); ++i) {
        if (lacksStableId(m_ops.at(i))) {
            m_ops.update(i, addMissingStableId);
            idsAdded = true;
        }
    }
    // A file that already says what the queue holds is not written again: every start would
    // otherwise wait for a synced rewrite of an unchanged (mostly empty) queue.
    if (!inFlight.isEmpty() || idsAdded || !m_file.loadedAsWritten()) {
        save();
    }
    m_file.removeInFlight();
}

void OpQueue::save()
{
    if (m_ops.isEmpty()) {
        m_retryStep = 0;
    }
    m_file.save(m_ops);
}

void OpQueue::setOps(QList<Op> ops)
{
    m_ops.assign(std::move(ops));
    Q_EMIT opsChanged();
}

void OpQueue::putBack(const Op &op, bool atEnd)
{
    const auto target = op.targetItemId();
    for (const Op &queued : m_ops.ops()) {
        if (Op::sameOp(queued, op)) {
            return;
        }
        // A write under the same key can only have been queued after this one left the queue
        // (enqueueing removes older ones), so it is newer and wins; so does a later delete.
        if (op.key && queued.key == op.key) {
            return;
        }
        if (target && queued.kind == Kind::deleteItem && queued.payload.value(QStringLiteral("itemId")) == *target
            && queued.createdAt >= op.createdAt && op.kind != Kind::deleteItem) {
            return;
        }
    }
    if (atEnd) {
        m_ops.append(op);
    } else {
        const QList<Op> &ops = m_ops.ops();
        const auto it = std::find_if(ops.cbegin(), ops.cend(), [&op](const Op &q) { return q.createdAt > op.createdAt; });
        m_ops.insert(it - ops.cbegin(), op);
    }
    Q_EMIT opsChanged();
}

QDateTime OpQueue::nextCreatedAt()
{
    // Strictly increasing, so two writes in the same millisecond (or a clock set back) still
    // read as different operations in queue order. The list keeps the latest createdAt it
    // held, so this does not walk the queue.
    QDateTime now = Clock::shared().now().toUTC();
    if (m_ops.latestCreatedAt() > m_lastCreatedAt) {
        m_lastCreatedAt = m_ops.latestCreatedAt();
    }
    if (m_lastCreatedAt.isValid() && now <= m_lastCreatedAt) {
        now = m_lastCreatedAt.addMSecs(1);
    }
    m_lastCreatedAt = now;
    return now;
}

void OpQueue::replaceByKey(Op op)
{
    if (op.key && m_ops.hasKey(*op.key)) {
        m_ops.removeIf([&key = op.key](const Op &queued) { return queued.key == key; });
    }
    m_ops.append(std::move(op));
    Q_EMIT opsChanged();
    save();
}

void OpQueue::enqueue(Kind kind, std::optional<QString> key, Payload payload)
{
    // A delete outdates every queued write to the item or note; the write with the same key
    // goes with them below.
    if (kind == Kind::deleteItem && payload.contains(QStringLiteral("itemId"))) {
        const QString id = payload.value(QStringLiteral("itemId"));
        if (m_ops.refersTo(id)) {
            m_ops.removeIf([&id](const Op &op) { return refersTo(op, id); });
        }
    }
    Op op;
    op.kind = kind;
    op.key = std::move(key);
    op.payload = std::move(payload);
    op.createdAt = nextCreatedAt();
    replaceByKey(std::move(op));
    scheduleRetry();
}

void OpQueue::park(Kind kind, const QString &key, Payload payload)
{
    Op op;
    op.kind = kind;
    op.key = key;
    op.payload = std::move(payload);
    op.createdAt = nextCreatedAt();
    op.blocked = QLatin1String(kItemInTrash);
    const auto target = op.targetItemId();
    replaceByKey(std::move(op));
    markParkedInTrash(target);
}

void OpQueue::complete(const QString &key, const Payload &sent)
{
    if (m_ops.removeIf([&](const Op &op) { return op.key == key && op.payload == sent; }) > 0) {
        Q_EMIT opsChanged();
    }
    save();
}

void OpQueue::block(const QString &key, const SyncRefusal &refusal)
{
    for (qsizetype i = m_ops.size() - 1; i >= 0; --i) {
        if (m_ops.at(i).key == key) {
            m_ops.update(i, [&refusal](Op &op) { op.blocked = mapSyncRefusal(refusal); });
            const auto target = m_ops.at(i).targetItemId();
            Q_EMIT opsChanged();
            save();
            if (refusal.kind() == SyncRefusal::Kind::inTrash) {
                markParkedInTrash(target);
            }
            return;
        }
    }
}

int OpQueue::releaseParked(const QSet<QString> &restoredItemIds)
{
    int released = 0;
    for (qsizetype i = 0; i < m_ops.size(); ++i) {
        const Op &op = m_ops.at(i);
        // Edits of a note are parked under its note id, every other write under its item id.
        const QString id = op.payload.value(op.kind == Kind::editNote || op.kind == Kind::createNote ? QStringLiteral("noteId")
                                                                                                     : QStringLiteral("itemId"));
        if (op.blocked == QLatin1String(kItemInTrash) && op.isReplaceable() && restoredItemIds.contains(id)) {
            m_ops.update(i, [](Op &changed) {
                changed.blocked.reset();
                changed.failures.reset();
            });
            ++released;
        }
    }
    if (released > 0) {
        Q_EMIT opsChanged();
        save();
        scheduleRetry();
    }
    return released;
}

QCoro::Task<bool> OpQueue::enqueueCreateNote(QString noteId, std::optional<QString> folderId)
{
    Payload payload;
    payload.insert(QStringLiteral("noteId"), noteId);
    if (folderId) {
        payload.insert(QStringLiteral("folderId"), *folderId);
    }
    enqueue(Kind::createNote, createNoteKey(noteId), payload);
    return createNoteAtOnce(QPointer<OpQueue>(this), std::move(noteId), std::move(folderId), std::move(payload), m_sessionEpoch);
}

QCoro::Task<bool> OpQueue::createNoteAtOnce(QPointer<OpQueue> queue, QString noteId, std::optional<QString> folderId,
                                            Payload payload, quint64 epoch)
{
    if (!queue || !queue->m_autoRetry || queue->m_suspended || !queue->m_hooks.createNote) {
        co_return false;
    }
    auto createNote = queue->m_hooks.createNote;
    queue->m_creatingNow.insert(noteId);
    bool created = true;
    try {
        QCoro::Task<void> request = createNote(noteId, folderId);
        co_await std::move(request);
    } catch (...) {
        // Nothing is lost: the creation stays queued, and the replay sends it and judges its
        // failure.
        created = false;
    }
    if (queue) {
        queue->m_creatingNow.remove(noteId);
        Q_EMIT queue->noteCreationEnded(noteId);
    }
    if (!created) {
        co_return false;
    }
    if (!queue || queue->m_suspended || queue->m_sessionEpoch != epoch) {
        co_return false;
    }
    queue->complete(createNoteKey(noteId), payload);
    if (LibraryStore *store = queue->store()) {
        try {
            QCoro::Task<void> clearing = store->clearLocalMark(noteId);
            co_await std::move(clearing);
        } catch (...) {
            // A mark left behind costs at most a creation sent again under the same id, which
            // finds the same note.
        }
        if (!queue || queue->m_suspended || queue->m_sessionEpoch != epoch) {
            co_return true;
        }
    }
    if (queue->m_discardedNotes.contains(noteId)) {
        queue->enqueueDiscardedNoteDelete(noteId);
    }
    QCoro::Task<void> run = queue->replay(false);
    co_await std::move(run);
    co_return true;
}

QCoro::Task<void> OpQueue::untilCreationAttemptEnds(QString noteId)
{
    const QPointer<OpQueue> self(this);
    while (self && self->creatingNoteNow(noteId)) {
        auto ended = qCoro(self.data(), &OpQueue::noteCreationEnded);
        co_await std::move(ended);
    }
}

void OpQueue::enqueueDiscardedNoteDelete(const QString &noteId)
{
    m_discardedNotes.insert(noteId);
    Payload payload;
    payload.insert(QStringLiteral("itemId"), noteId);
    payload.insert(QStringLiteral("permanent"), QStringLiteral("1"));
    payload.insert(QStringLiteral("operationId"), Op::newStableId());
    enqueue(Kind::deleteItem, deleteKey(noteId), payload);
}

void OpQueue::dropOps(const QString &id)
{
    m_ops.removeIf([&id](const Op &op) { return refersTo(op, id); });
    Q_EMIT opsChanged();
    save();
}

bool OpQueue::hasPendingCreateNote(const QString &noteId) const
{
    const QList<Op> &ops = m_ops.ops();
    return std::any_of(ops.cbegin(), ops.cend(), [&noteId](const Op &op) {
        return op.kind == Kind::createNote && op.payload.contains(QStringLiteral("noteId"))
            && op.payload.value(QStringLiteral("noteId")) == noteId;
    });
}

bool OpQueue::hasPendingOpForItem(const QString &id) const
{
    const QList<Op> &ops = m_ops.ops();
    return std::any_of(ops.cbegin(), ops.cend(), [&id](const Op &op) {
        const auto target = op.targetItemId();
        return op.isReplaceable() && target && *target == id;
    });
}

QList<std::pair<QString, std::optional<QString>>> OpQueue::pendingNoteCreations() const
{
    QList<std::pair<QString, std::optional<QString>>> result;
    for (const Op &op : m_ops.ops()) {
        if (op.kind == Kind::createNote && op.payload.contains(QStringLiteral("noteId"))) {
            std::optional<QString> folder;
            if (op.payload.contains(QStringLiteral("folderId"))) {
                folder = op.payload.value(QStringLiteral("folderId"));
            }
            result.append({op.payload.value(QStringLiteral("noteId")), folder});
        }
    }
    return result;
}

QStringList OpQueue::emptyBornNoteIds(const std::function<bool(const QString &)> &hasContent) const
{
    QStringList result;
    for (const auto &[noteId, folder] : pendingNoteCreations()) {
        Q_UNUSED(folder);
        bool content = false;
        for (const Op &op : m_ops.ops()) {
            if (op.kind == Kind::createNote) {
                continue;
            }
            const bool refers = op.payload.contains(QStringLiteral("noteId"))
                ? op.payload.value(QStringLiteral("noteId")) == noteId
                : op.payload.value(QStringLiteral("itemId")) == noteId && op.payload.contains(QStringLiteral("itemId"));
            if (!refers) {
                continue;
            }
            if (op.kind != Kind::editNote || !op.payload.value(QStringLiteral("markdown")).trimmed().isEmpty()) {
                content = true;
                break;
            }
        }
        if (!content && !hasContent(noteId)) {
            result.append(noteId);
        }
    }
    return result;
}

// --- Retry schedule, suspension --------------------------------------------------------------

void OpQueue::scheduleRetry()
{
    if (!m_autoRetry || m_suspended || m_retryTimer != 0) {
        return;
    }
    // From the end, where a write just queued is found at once.
    const QList<Op> &ops = m_ops.ops();
    if (std::none_of(ops.crbegin(), ops.crend(), [](const Op &op) { return !op.blocked; })) {
        return;
    }
    const qint64 delay = kRetryDelaysSeconds[static_cast<size_t>(std::clamp(m_retryStep, 0, 3))] * 1000;
    ++m_retryStep;
    QPointer<OpQueue> self(this);
    m_retryTimer = Clock::shared().schedule(delay, [self] {
        if (self) {
            self->retryFired();
        }
    });
}

void OpQueue::cancelRetry()
{
    if (m_retryTimer != 0) {
        Clock::shared().cancel(m_retryTimer);
        m_retryTimer = 0;
    }
}

void OpQueue::retryFired()
{
    m_retryTimer = 0;
    runRetry(QPointer<OpQueue>(this));
}

QCoro::Task<void> OpQueue::runRetry(QPointer<OpQueue> queue)
{
    if (!queue) {
        co_return;
    }
    if (queue->m_hooks.hasSessionCookie && !queue->m_hooks.hasSessionCookie()) {
        co_return;
    }
    QCoro::Task<void> run = queue->replay(false);
    co_await std::move(run);
}

QCoro::Task<void> OpQueue::replay(bool force)
{
    if (!m_hooks.replay) {
        return []() -> QCoro::Task<void> { co_return; }();
    }
    return m_hooks.replay(force);
}

void OpQueue::suspend()
{
    ++m_sessionEpoch;
    m_suspended = true;
    cancelRetry();
}

void OpQueue::reset()
{
    cancelRetry();
    m_retryStep = 0;
    // A replay still under way belongs to the previous account: it stops before its next send.
    ++m_sessionEpoch;
    m_inFlight.clear();
    m_file.removeInFlight();
    m_discardedNotes.clear();
    setOps({});
    save();
    clearPendingUploads();
    RecoveryRequestIDs::shared().clear();
    if (const auto &resetTrash = installedTrashHooks().reset) {
        resetTrash();
    } else {
        ItemTrash::shared().reset();
    }
}

} // namespace quillary
