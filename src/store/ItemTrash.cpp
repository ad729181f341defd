/*
 * Keeps in memory what this run knows of items entering and leaving the Trash, and judges copies
 * of an item against it. A mark in m_trashedIds outranks a restore in m_restored, which in turn
 * outranks the deletedAt of a copy from the visit it ended. Parked ids are a subset of the trashed
 * ones, so code that lifts a mark must keep both sets in step. restore() asks the service first
 * and records the restore only on success.
 */
#include "store/ItemTrash.h"

#include "store/OpQueue.h"

#include "api/APIError.h"

namespace quillary {

namespace {

OpQueue &sharedQueue()
{
    return OpQueue::shared();
}

QCoro::Task<void> callRestorer(const std::function<QCoro::Task<void>(QString)> &restorer, const QString &itemId)
{
    // Thrown inside restore()'s try block, so a missing restorer ends as the general refusal text.
    if (!restorer) {
        throw std::logic_error("no restorer installed");
    }
    return restorer(itemId);
}

} // namespace

ItemTrash &ItemTrash::shared()
{
    // The function is passed, not its result, so the queue is first asked for when parked writes
    // are released.
    static ItemTrash *instance = new ItemTrash(&sharedQueue);
    return *instance;
}

ItemTrash::ItemTrash(std::function<OpQueue &()> queue, QObject *parent)
    : QObject(parent)
    , m_queue(std::move(queue))
{
}

bool ItemTrash::isTrashed(const QString &itemId, const std::optional<QString> &deletedAt) const
{
    if (m_trashedIds.contains(itemId)) {
        return true;
    }
    if (!deletedAt) {
        return false;
    }
    // After a restore from visit T1, a copy saying T1 is not in Trash and one saying T2 is. After
    // a restore of an unknown visit, neither is.
    const auto restored = m_restored.constFind(itemId);
    if (restored == m_restored.constEnd()) {
        return true;
    }
    // Trashed again since the restore (here the mark above says so; elsewhere a new visit).
    return restored->has_value() && **restored != *deletedAt;
}

bool ItemTrash::restoredFrom(const QString &itemId, const QString &deletedAt) const
{
    if (m_trashedIds.contains(itemId)) {
        return false;
    }
    const auto restored = m_restored.constFind(itemId);
    // An unknown visit is an empty optional and equals no deletedAt, so the answer is then false.
    return restored != m_restored.constEnd() && *restored == deletedAt;
}

void ItemTrash::markTrashed(const QString &itemId, bool parked)
{
    // The restore stays known: when the mark goes (a refused move, a listing of the item), the
    // copies from before the restore are still older than it.
    m_trashedIds.insert(itemId);
    if (parked) {
        m_parkedIds.insert(itemId);
    }
    Q_EMIT changed();
}

void ItemTrash::unmarkTrashed(const QString &itemId)
{
    // A parked mark outlasts a refused move; a listing, a restore or reset() lifts it.
    if (m_parkedIds.contains(itemId) || !m_trashedIds.remove(itemId)) {
        return;
    }
    Q_EMIT changed();
}

void ItemTrash::reconcileTrash(const QSet<QString> &listedIds)
{
    // An empty listing proves nothing about any item, so no mark is lifted and nothing is
    // released.
    if (listedIds.isEmpty()) {
        return;
    }
    // The listed ids are the whole library, the trashed ones a few: look up the few.
    QStringList relisted;
    // Collected first, because removing from the set while iterating over it would invalidate the
    // iterators.
    for (const QString &id : std::as_const(m_trashedIds)) {
        if (listedIds.contains(id)) {
            relisted.append(id);
        }
    }
    const bool any = !relisted.isEmpty();
    for (const QString &id : std::as_const(relisted)) {
        m_trashedIds.remove(id);
        m_parkedIds.remove(id);
    }
    if (any) {
        Q_EMIT changed();
    }
    // Runs even when no mark was lifted, and with the whole listing rather than the relisted ids.
    m_queue().releaseParked(listedIds);
}

void ItemTrash::markRestored(const QString &itemId, std::optional<QString> visit)
{
    m_trashedIds.remove(itemId);
    m_parkedIds.remove(itemId);
    m_restored.insert(itemId, std::move(visit));
    Q_EMIT changed();
    m_queue().releaseParked({itemId});
}

QCoro::Task<ItemTrash::RestoreOutcome> ItemTrash::restore(QString itemId, std::optional<QString> visit)
{
    std::optional<QString> refusal;
    try {
        QCoro::Task<void> request = callRestorer(m_restorer, itemId);
        co_await std::move(request);
    } catch (const APIError &error) {
        if (error.kind() == APIError::Kind::restoreConflict) {
            refusal = error.message().value_or(error.errorDescription());
        } else {
            refusal = QString::fromLatin1(kRestoreFailedText);
        }
    } catch (...) {
        refusal = QString::fromLatin1(kRestoreFailedText);
    }
    RestoreOutcome outcome;
    if (refusal) {
        // The marks stay as they were; the notice remains until another refusal replaces it, a
        // restore succeeds or reset() runs.
        m_notice = *refusal;
        Q_EMIT changed();
        outcome.message = *refusal;
        co_return outcome;
    }
    // Cleared before markRestored, whose changed() then covers the notice as well.
    m_notice.reset();
    markRestored(itemId, std::move(visit));
    outcome.restored = true;
    co_return outcome;
}

void ItemTrash::reset()
{
    m_trashedIds.clear();
    m_restored.clear();
    m_parkedIds.clear();
    m_notice.reset();
    Q_EMIT changed();
}

} // namespace quillary
