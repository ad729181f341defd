/*
 * Plugs the draft card, the task card and the draft reader into the set of view hooks. It starts
 * from the installed set, replaces six hooks and installs the result, so the hooks it does not
 * name carry over.
 */
#include "BotDraftTaskPieces.h"

#include "BotDraftCard.h"
#include "BotDraftReader.h"
#include "BotTaskCard.h"
#include "BotViewPieces.h"

#include "app/ui/MotionPrefs.h"

namespace quillary {

void installBotDraftAndTaskPieces(BotClient &client)
{
    BotViewPieces pieces = BotViewPieces::installed();
    pieces.draftCard = [](const BotDraftRef &draft, std::function<void()> open, QWidget *parent) -> QWidget * {
        auto *card = new BotDraftCard(draft, parent);
        QObject::connect(card, &BotDraftCard::openRequested, card, [open = std::move(open)] {
            if (open) {
                open();
            }
        });
        return card;
    };
    pieces.updateDraftCard = [](QWidget *card, const BotDraftRef &draft) {
        // A widget of another type casts to null and is left alone.
        if (auto *chip = qobject_cast<BotDraftCard *>(card)) {
            chip->setDraft(draft);
        }
    };
    pieces.taskCard = [](const BotTurn &turn, QWidget *parent) -> QWidget * {
        auto *card = new BotTaskCard(turn, parent);
        MotionPrefs::shared().follow(card, [card](bool reduce) { card->setReduceMotion(reduce); });
        return card;
    };
    pieces.updateTaskCard = [](QWidget *card, const BotTurn &turn) {
        if (auto *task = qobject_cast<BotTaskCard *>(card)) {
            task->setTurn(turn);
        }
    };
    // The hook keeps this bare pointer, so the client must outlive the installed pieces and the
    // readers they open.
    BotClient *reader = &client;
    pieces.openReader = [reader](QWidget *host, const QString &draftId, std::function<void(const QString &)> openItem) {
        // A sheet over the conversation's window; it goes when it closes.
        auto *sheet = new BotDraftReader(draftId, std::move(openItem), *reader, std::nullopt, host ? host->window() : nullptr);
        // No one keeps the pointer to the sheet, so closing has to delete it.
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->show();
    };
    BotViewPieces::install(std::move(pieces));
}

} // namespace quillary
