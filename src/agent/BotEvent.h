#pragma once

#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace quillary {

// One event of an agent run, read from a stream line or a stored record. Keys are read as
// spelled (lower camel case), all at the top level of one flat object, with "v" 1.
struct BotEvent {
    // One choice of an ask event.
    struct Option {
        QString key;
        QString label;
        std::optional<QString> description;
        bool operator==(const Option &) const = default;
    };

    struct Run {
        std::optional<QString> conversationId;
        std::optional<QString> messageId;
        bool operator==(const Run &) const = default;
    };
    struct Answered {
        QString interruptId;
        QString answer;
        bool operator==(const Answered &) const = default;
    };
    struct Status {
        QString phrase;
        bool operator==(const Status &) const = default;
    };
    struct ActionStarted {
        QString callId;
        QString action;
        QString phrase;
        bool operator==(const ActionStarted &) const = default;
    };
    struct ActionFinished {
        QString callId;
        QString action;
        QString status;
        QString summary;
        std::optional<QString> actionId;
        bool undoable = false;
        bool operator==(const ActionFinished &) const = default;
    };
    struct Ask {
        QString interruptId;
        QString question;
        QList<Option> options;
        QString fallback;
        QString expiresAt;
        bool operator==(const Ask &) const = default;
    };
    struct Plan {
        QString interruptId;
        QStringList steps;
        QStringList allows;
        QStringList items;
        qint64 moreItems = 0;
        QString expiresAt;
        bool background = false;
        bool operator==(const Plan &) const = default;
    };
    struct Approval {
        QString interruptId;
        QString action;
        QString summary;
        QStringList detail;
        QString expiresAt;
        bool operator==(const Approval &) const = default;
    };
    struct Draft {
        QString draftId;
        QString title;
        qint64 chars = 0;
        bool created = false;
        bool notes = false;
        bool operator==(const Draft &) const = default;
    };
    struct Text {
        QString text;
        bool operator==(const Text &) const = default;
    };
    struct Progress {
        qint64 done = 0;
        qint64 total = 0;
        QString phrase;
        bool operator==(const Progress &) const = default;
    };
    struct Task {
        QString status;
        std::optional<QString> resumeAt;
        bool operator==(const Task &) const = default;
    };
    struct Done {
        QString outcome;
        std::optional<QString> reason;
        std::optional<QString> message;
        bool continuable = false;
        bool operator==(const Done &) const = default;
    };

    using Body = std::variant<Run, Answered, Status, ActionStarted, ActionFinished, Ask, Plan, Approval, Draft, Text, Progress, Task, Done>;

    QString runId;
    qint64 seq = 0;
    Body body;

    // The event of one object; none when it is not a valid event (another version, a kind
    // outside the thirteen, a required field missing or mistyped). This is the lenient reading:
    // it never throws.
    static std::optional<BotEvent> fromJson(const QJsonObject &object);

    bool operator==(const BotEvent &) const = default;
};

// One decoded stream line: an event, or an error the service reported inside the stream.
struct BotFrame {
    struct Error {
        std::optional<QString> code;
        std::optional<QString> message;
        bool operator==(const Error &) const = default;
    };

    std::variant<BotEvent, Error> value;

    const BotEvent *event() const { return std::get_if<BotEvent>(&value); }
    const Error *error() const { return std::get_if<Error>(&value); }

    // The frame of a line's JSON (after "data: "); none when the line is to be dropped.
    static std::optional<BotFrame> decodeLine(QByteArrayView json);

    bool operator==(const BotFrame &) const = default;
};

// A list of stored events read leniently: entries that are not events are none.
QList<std::optional<BotEvent>> lenientBotEvents(const QJsonArray &array);

} // namespace quillary
