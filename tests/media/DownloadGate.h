#pragma once

#include "api/LibraryItem.h"

#include <QObject>
#include <QSet>
#include <QStringList>

#include <QCoroSignal>
#include <QCoroTask>

namespace quillary::test {

// Stands in for one item's download: it starts, is recorded, and ends only when the test
// releases it, so a test can see which downloads run side by side.
class DownloadGate : public QObject {
    Q_OBJECT
public:
    QStringList started;
    QStringList ended;
    QSet<QString> released;
    // Items whose download reports failure.
    QSet<QString> failing;
    // Called as a download starts (to change the world mid-pass).
    std::function<void(const QString &)> onStart;

    QCoro::Task<bool> download(LibraryItem item, quint64)
    {
        const QString id = item.userItemId;
        started.append(id);
        if (onStart) {
            onStart(id);
        }
        while (!released.contains(id)) {
            co_await qCoro(this, &DownloadGate::releasedOne);
        }
        ended.append(id);
        co_return !failing.contains(id);
    }
    void release(const QString &id)
    {
        released.insert(id);
        wake();
    }
    void releaseAll(const QStringList &ids)
    {
        for (const QString &id : ids) {
            released.insert(id);
        }
        wake();
    }

Q_SIGNALS:
    void releasedOne();

private:
    // Waiters resume from the event loop, never inside the test's own call.
    void wake()
    {
        QMetaObject::invokeMethod(this, [this] { Q_EMIT releasedOne(); }, Qt::QueuedConnection);
    }
};

} // namespace quillary::test
