#pragma once

#include "chat/ChatClient.h"

#include "api/CookieJar.h"
#include "platform/BundleInfo.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"
#include "platform/QuillaryError.h"

#include "support/FakeNetwork.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QHash>
#include <QList>

#include <deque>
#include <memory>

namespace quillary::test {

// One answer of the scripted service: after delayMs of virtual time, the value or the error.
template <typename T>
struct Scripted {
    qint64 delayMs = 10;
    std::optional<T> value;
    std::exception_ptr error;
};

template <typename T>
Scripted<T> after(qint64 delayMs, T value)
{
    return {delayMs, std::move(value), nullptr};
}

template <typename T, typename E>
Scripted<T> fails(qint64 delayMs, E error)
{
    return {delayMs, std::nullopt, std::make_exception_ptr(error)};
}

// One step of a scripted answer stream.
struct StreamStep {
    qint64 delayMs = 10;
    std::optional<ChatEvent> event;
    std::exception_ptr error;
};

// The API client a scripted chat client stands on; it never sends anything.
struct ScriptedInfrastructure {
    explicit ScriptedInfrastructure(Clock &clock);
    QNetworkAccessManager manager;
    NotificationBus bus;
    BundleInfo bundle;
    CookieJar jar;
    std::unique_ptr<APIClient> apiClient;
};

// A chat client whose answers come from scripts, each after a delay of a ManualClock, so the
// models' overtaken and timed work is tested in virtual time. Every call is recorded.
class ScriptedChatClient : private ScriptedInfrastructure, public ChatClient {
public:
    explicit ScriptedChatClient(Clock &clock);
    ~ScriptedChatClient() override;

    bool offline = false;
    QStringList calls;
    QList<QJsonObject> streamBodies;
    // Arguments of the note calls: "create <folder> <client id>", "save <note id> <markdown>".
    QStringList noteCalls;

    std::deque<std::vector<StreamStep>> streams;
    std::deque<Scripted<QList<Conversation>>> lists;
    std::deque<Scripted<QList<StoredChatMessage>>> messages;
    std::deque<Scripted<QList<StoredChatMessage>>> history;
    QStringList historyCalls;
    std::deque<Scripted<QList<ChatAttachment>>> attachmentLists;
    std::deque<Scripted<ResearchStart>> researchStarts;
    std::deque<Scripted<ResearchRun>> runs;
    std::deque<Scripted<QString>> researchSaves;
    std::deque<Scripted<ChatAttachment>> uploads;
    std::deque<Scripted<ChatAttachment>> attachmentSaves;
    std::deque<Scripted<ChatWebPreference>> preferences;
    std::deque<Scripted<SavedSources>> sourceSaves;
    std::deque<Scripted<QString>> noteCreates;
    std::deque<Scripted<bool>> noteSaves;
    std::deque<Scripted<bool>> deletes;
    std::deque<Scripted<bool>> renames;

    bool isOffline() const override { return offline; }
    QCoro::Task<void> eventStream(QString path, QJsonObject body, EventHandler onEvent, CancelToken cancel) override;
    QCoro::Task<QList<Conversation>> listConversations(QueryItems query, CancelToken cancel) override;
    QCoro::Task<void> deleteConversation(QString conversationId, CancelToken cancel) override;
    QCoro::Task<QList<StoredChatMessage>> conversationMessages(QString conversationId, CancelToken cancel) override;
    QCoro::Task<QList<StoredChatMessage>> itemChatHistory(QString itemId, CancelToken cancel) override;
    QCoro::Task<ResearchStart> startResearch(QString question, std::optional<QString> conversationId,
                                             std::optional<QString> folderId, CancelToken cancel) override;
    QCoro::Task<ResearchRun> researchRun(QString runId, CancelToken cancel) override;
    QCoro::Task<QString> saveResearch(QString runId, std::optional<QString> folderId, std::optional<QString> newFolderName,
                                      CancelToken cancel) override;
    QCoro::Task<ChatAttachment> uploadAttachment(QByteArray data, QString name, QString mime, CancelToken cancel) override;
    QCoro::Task<ChatAttachment> saveAttachment(QString attachmentId, std::optional<QString> folderId, CancelToken cancel) override;
    QCoro::Task<QList<ChatAttachment>> fetchAttachments(QStringList ids, CancelToken cancel) override;
    QCoro::Task<ChatWebPreference> fetchChatPreferences(CancelToken cancel) override;
    QCoro::Task<SavedSources> saveSources(QList<ChatWebSource> sources, std::optional<QString> folderId,
                                          std::optional<QString> newFolderName, CancelToken cancel) override;
    QCoro::Task<QString> createNote(std::optional<QString> folderId, std::optional<QString> clientId) override;
    QCoro::Task<void> saveNote(QString noteId, QString markdown, QDateTime editedAt) override;
    QCoro::Task<void> renameConversation(QString conversationId, QString title) override;

    Clock &clock;

private:
    template <typename T>
    QCoro::Task<T> answer(std::deque<Scripted<T>> &queue, T fallback, CancelToken cancel);
};

// Moves virtual time on and lets queued work (cancellations, resumptions) run.
void advance(ManualClock &clock, qint64 ms);
// Moves virtual time on until nothing is scheduled any more (within a bound), so no scripted
// answer is left waiting when its test's objects go.
void drain(ManualClock &clock);

ChatAttachment attachment(const QString &id, const QString &name = QStringLiteral("file.pdf"));
Conversation conversation(const QString &id, std::optional<QString> title);
StoredChatMessage storedMessage(const QString &role, const QString &content);

} // namespace quillary::test
