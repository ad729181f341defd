#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace quillary {

class OpQueue;

// This run's record of items in Trash: which ones the client learned to be there, which hold
// parked writes of the queue, which this client restored, and the text of the last refused
// restore. Nothing is kept on disk. Main thread only.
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
    const QSet<QString> &restoredIds() const { return m_restoredIds; }
    const QSet<QString> &parkedIds() const { return m_parkedIds; }
    const std::optional<QString> &notice() const { return m_notice; }

    bool isTrashed(const QString &itemId, const std::optional<QString> &deletedAt) const;
    void markTrashed(const QString &itemId, bool parked);
    void reconcileTrash(const QSet<QString> &listedIds);
    void markRestored(const QString &itemId);
    QCoro::Task<RestoreOutcome> restore(QString itemId);
    void reset();

Q_SIGNALS:
    void changed();

private:
    std::function<OpQueue &()> m_queue;
    std::function<QCoro::Task<void>(QString)> m_restorer;
    QSet<QString> m_trashedIds;
    QSet<QString> m_restoredIds;
    QSet<QString> m_parkedIds;
    std::optional<QString> m_notice;
};

} // namespace quillary
