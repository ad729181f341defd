#include "library/TrashedItemPageActions.h"

#include <QPointer>

namespace quillary {

TrashedItemPageActions::TrashedItemPageActions(QObject *parent)
    : QObject(parent)
{
}

QString TrashedItemPageActions::explanation(bool changeParked)
{
    return changeParked ? QStringLiteral("This item is in Trash. Your change is kept and will be saved if you restore it.")
                        : QStringLiteral("Restore it to make changes. Items in Trash are deleted forever after 30 days.");
}

void TrashedItemPageActions::setState(bool busy, std::optional<QString> message)
{
    if (busy == m_busy && message == m_message) {
        return;
    }
    m_busy = busy;
    m_message = std::move(message);
    Q_EMIT changed();
}

QCoro::Task<void> TrashedItemPageActions::restore(Restorer onRestore)
{
    QPointer<TrashedItemPageActions> self(this);
    setState(true, std::nullopt);
    ItemTrash::RestoreOutcome outcome{false, QString::fromLatin1(ItemTrash::kRestoreFailedText)};
    try {
        QCoro::Task<ItemTrash::RestoreOutcome> restoring = onRestore();
        outcome = co_await std::move(restoring);
    } catch (...) {
        // The model answers refusals with an outcome; anything thrown is told as a failed restore.
    }
    if (self) {
        setState(false, outcome.restored ? std::nullopt : std::optional(outcome.message));
    }
}

QCoro::Task<void> TrashedItemPageActions::purge(Purger onPurge)
{
    QPointer<TrashedItemPageActions> self(this);
    setState(true, m_message);
    try {
        QCoro::Task<void> purging = onPurge();
        co_await std::move(purging);
    } catch (...) {
        // The model reloads the list after a failed delete; the page has nothing to add.
    }
    if (self) {
        setState(false, m_message);
    }
}

} // namespace quillary
