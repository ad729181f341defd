#pragma once

#include "BotEvent.h"

#include "api/QuotaRefusals.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace quillary {

// One action of a run as a turn shows it.
struct BotRow {
    qint64 seq = 0;
    QString callId;
    QString action;
    // The start's phrase while it runs, then the end's summary.
    QString summary;
    QString status;
    std::optional<QString> actionId;
    bool undoable = false;
    std::optional<QString> undoMessage;
    bool undone = false;
    bool operator==(const BotRow &) const = default;
};

// A question, plan or approval the run put to the user.
struct BotCard {
    struct Ask {
        QString question;
        QList<BotEvent::Option> options;
        bool operator==(const Ask &) const = default;
    };
    struct Plan {
        QStringList steps;
        QStringList allows;
        QStringList items;
        qint64 moreItems = 0;
        bool background = false;
        bool operator==(const Plan &) const = default;
    };
    struct Approval {
        QString summary;
        QStringList detail;
        bool operator==(const Approval &) const = default;
    };
    using Kind = std::variant<Ask, Plan, Approval>;

    qint64 seq = 0;
    QString interruptId;
    Kind kind;
    bool open = true;
    // The label of the answer given.
    std::optional<QString> answer;
    bool operator==(const BotCard &) const = default;
};

// A draft the run wrote; the draft itself is fetched by id.
struct BotDraftRef {
    qint64 seq = 0;
    QString draftId;
    QString title;
    qint64 chars = 0;
    bool notes = false;
    bool operator==(const BotDraftRef &) const = default;
};

// One message of the user with everything the run answering it produced so far. Changed only
// by replacing the whole value.
struct BotTurn {
    enum class State { running, awaitingInput, done };
    struct TaskPlace {
        QString status;
        std::optional<QString> resumeAt;
        bool operator==(const TaskPlace &) const = default;
    };
    struct Progress {
        qint64 done = 0;
        qint64 total = 0;
        QString phrase;
        bool operator==(const Progress &) const = default;
    };

    QString key;
    std::optional<QString> runId;
    QString user;
    QList<BotRow> rows;
    QList<BotCard> cards;
    QList<BotDraftRef> drafts;
    QString text;
    std::optional<QString> status = QStringLiteral("Thinking");
    State state = State::running;
    std::optional<QString> outcome;
    std::optional<QString> reason;
    std::optional<QString> error;
    qint64 lastSeq = 0;
    std::optional<UsageRefusal> limit;
    std::optional<TaskPlace> task;
    std::optional<Progress> progress;
    std::optional<QString> notice;
    bool continuable = false;

    // A new turn for a message the user sends now: "local-" and a fresh UUID.
    static BotTurn sent(QString user);

    // The first open card.
    std::optional<BotCard> openCard() const;
    // Done, with at least two actions that may still be undone.
    bool canUndoRun() const;

    bool operator==(const BotTurn &) const = default;
};

} // namespace quillary
