#pragma once

#include "BotTurn.h"

#include <QString>
#include <QWidget>

#include <functional>

namespace quillary {

// The pieces of the agent's views that are built apart from the thread and turn views: the
// draft chip of a turn, the background task card of a running task and the draft reader. The
// application installs the real ones at start-up; until then the turn view shows a plain
// stand-in of the same name ("BotDraftCard", "BotTaskCard") and a draft does not open.
struct BotViewPieces {
    // A chip for one draft; `open` opens the reader on it.
    std::function<QWidget *(const BotDraftRef &draft, std::function<void()> open, QWidget *parent)> draftCard;
    // Brings a chip made by draftCard up to a changed draft reference.
    std::function<void(QWidget *card, const BotDraftRef &draft)> updateDraftCard;
    // The card of a running background task, made for the turn and kept up to date with it.
    std::function<QWidget *(const BotTurn &turn, QWidget *parent)> taskCard;
    std::function<void(QWidget *card, const BotTurn &turn)> updateTaskCard;
    // Opens the reader on a draft over `host`'s window; `openItem` opens a saved draft's item
    // (empty when the host opens none).
    std::function<void(QWidget *host, const QString &draftId, std::function<void(const QString &)> openItem)> openReader;

    // The pieces every new turn view uses; an unset member keeps its stand-in.
    static const BotViewPieces &installed();
    static void install(BotViewPieces pieces);
};

} // namespace quillary
