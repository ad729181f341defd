#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace quillary::dev {

// One chat conversation of an account: its stored messages in their wire form.
struct DevConversation {
    QString id;
    QString accountId;
    std::optional<QString> title;
    QString updatedAt;
    QJsonArray messages;

    bool operator==(const DevConversation &) const = default;
};

// A deep research run. It moves one step further with every poll and is written at the third.
struct DevResearchRun {
    QString id;
    QString accountId;
    QString conversationId;
    QString question;
    std::optional<QString> folderId;
    qint64 polls = 0;
    std::optional<QString> savedItemId;

    bool operator==(const DevResearchRun &) const = default;
};

// A file attached to the chat, from its signing to its save into the library.
struct DevChatAttachment {
    QString id;
    QString accountId;
    QString name;
    QString kind;
    QString mime;
    // The storage path its bytes are signed for.
    QString path;
    QString status;
    std::optional<QString> savedItemId;

    bool operator==(const DevChatAttachment &) const = default;
};

// One run of the agent as the service keeps it for history, replay and undo.
struct DevBotRun {
    QString id;
    QString accountId;
    QString conversationId;
    // The user's message that started it.
    QString message;
    QString status;
    // The events in their wire form, seq from 1.
    QJsonArray events;
    // The item of an item-scoped conversation; empty for the library agent's conversations,
    // which the conversation list carries beside the library chat's.
    QString itemId;
    // When the run started (ISO 8601, UTC).
    QString startedAt;

    bool operator==(const DevBotRun &) const = default;
};

// What the chat and agent routes keep: conversations, research runs, attachments, the item
// threads and agent runs. Saved with the rest of the state.
struct DevChatState {
    std::vector<DevConversation> conversations;
    std::vector<DevResearchRun> researchRuns;
    std::vector<DevChatAttachment> attachments;
    // "<account id> <item id>" -> the item thread's messages.
    std::map<QString, QJsonArray> itemThreads;
    std::vector<DevBotRun> botRuns;

    DevConversation *findConversation(const QString &accountId, const QString &id);
    DevResearchRun *findResearchRun(const QString &accountId, const QString &id);
    DevChatAttachment *findAttachment(const QString &accountId, const QString &id);
    DevBotRun *findBotRun(const QString &accountId, const QString &id);

    QJsonObject toJson() const;
    // Missing members read as empty.
    static DevChatState fromJson(const QJsonObject &object);
};

} // namespace quillary::dev
