#pragma once

#include "api/APIClient.h"
#include "app/model/ItemActions.h"

#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace quillary {

// Sends a title and then tells its owner, if it is still there, which title went out. Runs on
// after the view that typed it is gone. A failed rename queues itself in the client, so its
// error needs no answer here; the owner keeps the title it shows. While it runs it counts among
// the actions' saves, so that a sign-out sends it under the session it was typed in.
template <class Owner>
QCoro::Task<void> sendItemRename(APIClient *api, ItemActions *actions, QString itemId, QString title,
                                 QPointer<Owner> owner)
{
    std::optional<ItemActions::NoteSaveRun> running;
    if (actions) {
        running.emplace(actions);
    }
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
