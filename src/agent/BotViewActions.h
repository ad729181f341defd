#pragma once

#include "BotClient.h"
#include "BotTurn.h"

#include <QList>
#include <QString>

#include <exception>

namespace quillary {

// What the agent's controls do, as plain rules the views and their tests share.
namespace botactions {

// Longest message the composer sends, in characters as the user sees them.
inline constexpr int kMaxMessageLength = 20000;

// One answer control of a card: its title, the answer it sends and the label the turn shows.
struct CardControl {
    QString title;
    BotClient::Answer answer;
    QString label;
    bool operator==(const CardControl &) const = default;
};

// A card's answer controls in the order they stand: one per option of a question, the plan's
// buttons ("Run in background" only when offered) or the approval's two.
[[nodiscard]] QList<CardControl> cardControls(const BotCard &card);

// Whether a control of the card takes clicks: a question's options need an open card, and
// nothing is answered while the conversation's last turn runs.
[[nodiscard]] bool cardControlEnabled(const BotCard &card, bool busy);

// The composer's message may go: something besides whitespace, at most the longest message.
[[nodiscard]] bool sendable(const QString &draft);
[[nodiscard]] bool messageTooLong(const QString &draft);

// The plan card's line on what approving allows.
[[nodiscard]] QString planAllowsLine(const BotCard::Plan &plan);
// The plan card's bullet lines under it: one per item and the "and N more" line.
[[nodiscard]] QStringList planItemLines(const BotCard::Plan &plan);

// The file name offered for a downloaded draft.
[[nodiscard]] QString draftFileName(const QString &title);
// The text of a failed draft fetch or save.
[[nodiscard]] QString draftErrorText(const std::exception_ptr &error, const QString &goneText, const QString &defaultText);

} // namespace botactions
} // namespace quillary
