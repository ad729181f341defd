#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace quillary {

class OpQueue;

// This run's record of items in Trash: which ones the client learned to be there (moved there
// here, parked writes of the queue, the service's word), which this client restored and from
// which visit to the Trash, and the text of the last refused restore. Each item's latest move
// in or out of the Trash is what counts: a copy of the item fetched or cached before it is not.
// Nothing is kept on disk. Main thread only.
class ItemTrash : public QObject {
    Q_OBJECT
public:
    struct RestoreOutcome {
        bool restored = false;
        // The text for the user when the restore was refused.
        QString message;
    };

    static constexpr auto kRestoreFailedText = "Couldn't restore this item. Try again.";

    static ItemTrash &shared();
    // queue: provider of the queue whose parked writes are released.
    explicit ItemTrash(std::function<OpQueue &()> queue, QObject *parent = nullptr);

    // The service call that restores an item (APIClient restoreItem); throws on failure.
    void setRestorer(std::function<QCoro::Task<void>(QString itemId)> restorer) { m_restorer = std::move(restorer); }

    const QSet<QString> &trashedIds() const { return m_trashedIds; }
    const QSet<QString> &parkedIds() const { return m_parkedIds; }
    const std::optional<QString> &notice() const { return m_notice; }

    // Whether a copy of the item that says deletedAt shows it in Trash: marked as trashed, or
    // trashed at a time that no restore of this run ended (a restore of an unknown visit ends
    // every one before it).
    bool isTrashed(const QString &itemId, const std::optional<QString> &deletedAt) const;
    // Whether this run restored the item from the visit to the Trash that began at deletedAt,
    // and it is not marked as trashed since: a copy that says so is older than the restore.
    bool restoredFrom(const QString &itemId, const QString &deletedAt) const;
    void markTrashed(const QString &itemId, bool parked);
    // A move to the Trash that the service refused: the item is as the service lists it.
    void unmarkTrashed(const QString &itemId);
    void reconcileTrash(const QSet<QString> &listedIds);
    // visit: the deletedAt of the copy restored; none when it did not say.
    void markRestored(const QString &itemId, std::optional<QString> visit = std::nullopt);
    QCoro::Task<RestoreOutcome> restore(QString itemId, std::optional<QString> visit = std::nullopt);
    void reset();

Q_SIGNALS:
    void changed();

private:
    std::function<OpQueue &()> m_queue;
    std::function<QCoro::Task<void>(QString)> m_restorer;
    QSet<QString> m_trashedIds;
    // Restored items and the deletedAt of the visit each restore ended (none when unknown).
    QHash<QString, std::optional<QString>> m_restored;
    QSet<QString> m_parkedIds;
    std::optional<QString> m_notice;
};

} // namespace quillary
