#pragma once

#include "BotEvent.h"

#include "api/APIClient.h"
#include "platform/CancelToken.h"
#include "platform/QuillaryError.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <variant>

namespace quillary {

struct LineStreamResult;

// One stored message of an agent conversation.
struct BotHistoryMessage {
    QString id;
    QString role;
    QString content;
    bool operator==(const BotHistoryMessage &) const = default;
};

// The undo state of one stored action.
struct BotHistoryAction {
    QString id;
    bool undone = false;
    bool undoable = false;
    bool operator==(const BotHistoryAction &) const = default;
};

struct BotHistoryRun {
    QString id;
    QString status;
    QString lastEventAt;
    // Entries that could not be read as events are none.
    QList<std::optional<BotEvent>> events;
    QList<BotHistoryAction> actions;
};

// The stored state of one agent conversation.
struct BotHistory {
    std::optional<QString> conversationId;
    QList<BotHistoryMessage> messages;
    QList<BotHistoryRun> runs;
};

// The events of one run after a given point.
struct BotReplay {
    QString status;
    QList<std::optional<BotEvent>> events;
};

// One draft document of the agent.
struct BotDraftView {
    QString id;
    QString kind;
    QString title;
    QString body;
    QString updatedAt;
    std::optional<QString> savedItemId;
    bool saved = false;
    bool operator==(const BotDraftView &) const = default;
};

struct BotUndoOutcome {
    QString actionId;
    QString status;
    QString message;
    bool operator==(const BotUndoOutcome &) const = default;
};

struct BotUndoRunResult {
    QList<BotUndoOutcome> outcomes;
    bool background = false;
};

// The agent's part of the service: streamed turns and answers, stop, undo, continue, stored
// history, replay and drafts. Only status 200 succeeds; a refusal is the chat engine's
// ChatStreamError when that mapping recognises it, else a BotClient::Refusal. Keys are read as
// spelled; no offline flag, cache or retry. Ids are percent-encoded as one path segment.
class BotClient {
public:
    // Where a conversation lives: the library, or one item.
    struct Scope {
        std::optional<QString> itemId;
        static Scope library() { return {}; }
        static Scope item(QString id) { return {std::move(id)}; }
        QJsonObject json() const;
        bool operator==(const Scope &) const = default;
    };

    // The user's answer to a question, plan or approval.
    struct Answer {
        enum class Kind { choice, text, approve };
        Kind kind = Kind::text;
        QString value;
        bool approved = false;
        static Answer choice(QString key) { return {Kind::choice, std::move(key), false}; }
        static Answer text(QString text) { return {Kind::text, std::move(text), false}; }
        static Answer approve(bool yes) { return {Kind::approve, QString(), yes}; }
        QJsonObject json() const;
        bool operator==(const Answer &) const = default;
    };

    // A failed answer that the chat engine's mapping did not claim.
    class Refusal : public QuillaryError {
    public:
        Refusal(int status, std::optional<QString> code, std::optional<QString> message)
            : m_status(status), m_code(std::move(code)), m_message(std::move(message)) {}
        int status() const { return m_status; }
        const std::optional<QString> &code() const { return m_code; }
        const std::optional<QString> &message() const { return m_message; }
        QString userText() const override;
        int diagnosticCode() const override { return 7100; }
        std::optional<int> httpStatus() const override { return m_status; }
        bool operator==(const Refusal &other) const
        {
            return m_status == other.m_status && m_code == other.m_code && m_message == other.m_message;
        }

    private:
        int m_status;
        std::optional<QString> m_code;
        std::optional<QString> m_message;
    };

    using FrameHandler = std::function<void(const BotFrame &)>;

    static BotClient &shared();
    explicit BotClient(APIClient &api);

    // The two streams: each frame goes to onFrame in line order as its line arrives; the task
    // ends when the body does and throws what ended it.
    QCoro::Task<void> turn(QString message, Scope scope, std::optional<QString> conversationId, FrameHandler onFrame,
                           CancelToken cancel = {});
    QCoro::Task<void> respond(QString runId, QString interruptId, Answer answer, FrameHandler onFrame, CancelToken cancel = {});

    QCoro::Task<void> stop(QString runId, CancelToken cancel = {});
    QCoro::Task<BotUndoOutcome> undoAction(QString actionId, CancelToken cancel = {});
    QCoro::Task<BotUndoRunResult> undoRun(QString runId, CancelToken cancel = {});
    QCoro::Task<QString> continueRun(QString runId, CancelToken cancel = {});
    QCoro::Task<BotHistory> historyForConversation(QString conversationId, CancelToken cancel = {});
    QCoro::Task<BotHistory> historyForItem(QString itemId, CancelToken cancel = {});
    QCoro::Task<BotDraftView> draft(QString draftId, CancelToken cancel = {});
    QCoro::Task<QString> saveDraft(QString draftId, CancelToken cancel = {});
    QCoro::Task<BotReplay> eventsAfter(QString runId, qint64 after, CancelToken cancel = {});

    // The error of a failed answer: the chat engine's refusal unless it is the plain status case.
    static std::exception_ptr answerError(int status, const QByteArray &body, NotificationBus &bus);

    static BotHistory historyFromJson(const QJsonObject &object);
    static BotReplay replayFromJson(const QJsonObject &object);
    static BotDraftView draftFromJson(const QJsonObject &object);
    static BotUndoOutcome undoOutcomeFromJson(const QJsonObject &object);

private:
    QCoro::Task<void> openStream(QString path, QJsonObject body, FrameHandler onFrame, CancelToken cancel);
    QCoro::Task<QByteArray> request(QByteArray method, QString path, QueryItems query, CancelToken cancel);

    APIClient &m_api;
};

} // namespace quillary
