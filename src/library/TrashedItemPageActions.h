#pragma once

#include "store/ItemTrash.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace quillary {

// The Restore and Delete forever buttons of the page of an item in Trash: busy while either
// runs (both buttons are then disabled), and the text of the last refused restore, which a new
// attempt clears. The page may go away while an action runs; the action still finishes.
class TrashedItemPageActions : public QObject {
    Q_OBJECT
public:
    using Restorer = std::function<QCoro::Task<ItemTrash::RestoreOutcome>()>;
    using Purger = std::function<QCoro::Task<void>()>;

    explicit TrashedItemPageActions(QObject *parent = nullptr);

    bool busy() const { return m_busy; }
    const std::optional<QString> &message() const { return m_message; }

    // The banner's explanation: whether a change of the user waits for the restore.
    static QString explanation(bool changeParked);

    QCoro::Task<void> restore(Restorer onRestore);
    // Only after the user confirmed.
    QCoro::Task<void> purge(Purger onPurge);

Q_SIGNALS:
    void changed();

private:
    void setState(bool busy, std::optional<QString> message);

    bool m_busy = false;
    std::optional<QString> m_message;
};

} // namespace quillary
