#pragma once

#include "BotClient.h"
#include "BotTurn.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <variant>

namespace quillary {

// A local notification due for a background task.
struct BotTaskNotice {
    QString title;
    QString body;
    bool operator==(const BotTaskNotice &) const = default;
};

// The pure functions over turns: applying events, rebuilding turns from stored history, the
// entries a turn view lists and the notices of background tasks. None of them fails.
struct BotThreadState {
    // One element of a turn view's list.
    struct Entry {
        std::variant<BotRow, BotCard, BotDraftRef> value;
        QString id() const;
        qint64 seq() const;
        bool operator==(const Entry &) const = default;
    };

    struct Summary {
        QStringList labels;
        QList<BotRow> shownRows;
    };
    struct Entries {
        QStringList labels;
        QList<Entry> entries;
    };

    // One run with its readable events, as found for a user message.
    struct StoredRun {
        BotHistoryRun run;
        QList<BotEvent> events;
    };

    // Applies one event unconditionally.
    static BotTurn reduce(const BotEvent &event, BotTurn turn);
    // The guarded form: events not above lastSeq are ignored, and a stopped turn stays stopped
    // for everything but a done event.
    static BotTurn apply(const BotEvent &event, const BotTurn &turn);
    // apply on the turn itself, so a long run's lists are not copied per event; false when the
    // event was seen already and nothing changed.
    static bool applyInPlace(const BotEvent &event, BotTurn &turn);
    // The local change when the user answers the cards of one interrupt.
    static BotTurn answering(BotTurn turn, const QString &interruptId, const QString &label);
    static const QHash<QString, QString> &stopReasonTexts();
    static QString stopReasonText(const std::optional<QString> &reason);
    static QString taskStatusText(const QString &status, const std::optional<BotTurn::Progress> &progress);

    static QList<BotTurn> turnsFromHistory(const QList<BotHistoryMessage> &messages, const QList<BotHistoryRun> &runs,
                                           const QDateTime &now);
    static QList<BotTurn> messageTurns(const QList<BotHistoryMessage> &messages);
    static BotTurn replayRun(const BotTurn &base, const QHash<QString, StoredRun> &runsByMessage, const QDateTime &now);
    static QHash<QString, BotHistoryAction> actionsById(const QList<BotHistoryAction> &actions);

    static const QHash<QString, std::function<QString(qint64)>> &actionLabels();
    static Summary summarizeRows(const QList<BotRow> &rows);
    static Entries entries(const BotTurn &turn);

    static std::optional<BotTaskNotice> taskNotice(const BotTurn &before, const BotTurn &after);
    // At most 140 user-perceived characters, the last one "…" when cut.
    static QString shortenedNoticeBody(const QString &body);
};

} // namespace quillary
