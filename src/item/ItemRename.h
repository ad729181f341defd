#pragma once

#include "api/APIClient.h"

#include <QPointer>
#include <QString>

#include <QCoroTask>

namespace quillary {

// Sends a title and then tells its owner, if it is still there, which title went out. Runs on
// after the view that typed it is gone. A failed rename queues itself in the client, so its
// error needs no answer here; the owner keeps the title it shows.
template <class Owner>
QCoro::Task<void> sendItemRename(APIClient *api, QString itemId, QString title, QPointer<Owner> owner)
{
    try {
        QCoro::Task<void> renaming = api->renameItem(itemId, title, false);
        co_await std::move(renaming);
    } catch (...) {
        // See above: the client queued what could be queued.
    }
    if (owner) {
        Q_EMIT owner->renameFinished(title);
    }
}

} // namespace quillary
