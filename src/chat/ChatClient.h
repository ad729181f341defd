#pragma once

#include "ChatEvent.h"
#include "ChatStreamError.h"

#include "api/APIClient.h"
#include "api/ChatAttachment.h"
#include "api/Conversation.h"
#include "api/ResearchRun.h"
#include "api/StoredChatMessage.h"
#include "platform/CancelToken.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace quillary {

class RecoveryRequestIDs;
struct LineStreamResult;

// The user's web search setting of the chat.
struct ChatWebPreference {
    bool enabled = false;
    bool available = false;

    bool operator==(const ChatWebPreference &) const = default;
};

// The outcome of saving one web source.
struct SavedSourceResult {
    QString url;
    QString status;
    std::optional<QString> userItemId;
    std::optional<QString> reason;

    bool operator==(const SavedSourceResult &) const = default;
};

struct SavedSources {
    std::optional<QString> folderId;
    QList<SavedSourceResult> results;
};

// The reply to starting a deep research run.
struct ResearchStart {
    struct Run {
        QString id;
        QString status;
    };
    struct Convo {
        QString id;
        std::optional<QString> title;
        bool created = false;
    };
    Run run;
    Convo conversation;
    qint64 remaining = 0;
    qint64 cap = 0;
};

// The chat's HTTP client. It shares the API client's base URL, Origin, client identifier and
// cookies but not its pipeline: no offline flag, no response cache, no retries, its own
// refusal mapping (ChatStreamError), and only status 200 counts as a success. Every id goes
// into a path as exactly one percent-encoded segment; an empty id is refused before sending.
// The operations are virtual so the models can be tested against a scripted client.
class ChatClient {
public:
    using EventHandler = std::function<void(const ChatEvent &)>;

    static ChatClient &shared();

    explicit ChatClient(APIClient &api, RecoveryRequestIDs *requestIds = nullptr);
    virtual ~ChatClient();
    ChatClient(const ChatClient &) = delete;
    ChatClient &operator=(const ChatClient &) = delete;

    // POSTs the body to the path (already built from segments) and hands each event to onEvent
    // in line order as its line arrives. Returns when the body ends or after "done"; throws a
    // ChatStreamError for a refused answer, else the transport or cancellation error.
    virtual QCoro::Task<void> eventStream(QString path, QJsonObject body, EventHandler onEvent, CancelToken cancel = {});
    QCoro::Task<void> streamLibraryChat(QJsonObject body, EventHandler onEvent, CancelToken cancel = {});
    QCoro::Task<void> streamItemChat(QString itemId, QJsonArray messages, EventHandler onEvent, CancelToken cancel = {});

    virtual QCoro::Task<QList<Conversation>> listConversations(QueryItems query, CancelToken cancel = {});
    // The same "Idempotency-Key" for every attempt until a final answer (200, 404, 402).
    virtual QCoro::Task<void> deleteConversation(QString conversationId, CancelToken cancel = {});
    virtual QCoro::Task<QList<StoredChatMessage>> conversationMessages(QString conversationId, CancelToken cancel = {});
    // Falls back to the last history that decoded when the service cannot be reached.
    virtual QCoro::Task<QList<StoredChatMessage>> itemChatHistory(QString itemId, CancelToken cancel = {});
    virtual QCoro::Task<ResearchStart> startResearch(QString question, std::optional<QString> conversationId,
                                                     std::optional<QString> folderId, CancelToken cancel = {});
    virtual QCoro::Task<ResearchRun> researchRun(QString runId, CancelToken cancel = {});
    // The library item id of the saved report.
    virtual QCoro::Task<QString> saveResearch(QString runId, std::optional<QString> folderId,
                                              std::optional<QString> newFolderName, CancelToken cancel = {});
    virtual QCoro::Task<ChatAttachment> uploadAttachment(QByteArray data, QString name, QString mime, CancelToken cancel = {});
    virtual QCoro::Task<ChatAttachment> saveAttachment(QString attachmentId, std::optional<QString> folderId,
                                                       CancelToken cancel = {});
    virtual QCoro::Task<QList<ChatAttachment>> fetchAttachments(QStringList ids, CancelToken cancel = {});
    virtual QCoro::Task<ChatWebPreference> fetchChatPreferences(CancelToken cancel = {});
    virtual QCoro::Task<SavedSources> saveSources(QList<ChatWebSource> sources, std::optional<QString> folderId,
                                                  std::optional<QString> newFolderName, CancelToken cancel = {});

    // The general API client's calls that the chat models make, gathered here with the chat's
    // own so a model sees the service through one object.
    virtual bool isOffline() const;
    // The new note's id; clientId makes a repeated creation answer the same note.
    virtual QCoro::Task<QString> createNote(std::optional<QString> folderId, std::optional<QString> clientId);
    virtual QCoro::Task<void> saveNote(QString noteId, QString markdown, QDateTime editedAt);
    virtual QCoro::Task<void> renameConversation(QString conversationId, QString title);

    // The stored messages of a {"messages": [...]} answer; DecodeError when it does not fit.
    static QList<StoredChatMessage> decodeMessages(const QByteArray &body);

    // The cache key of an item's chat history.
    static QString historyCacheKey(const QString &itemId);
    // The path of the segments, each id one percent-encoded segment; APIError::badURL for an empty id.
    static QString idPath(std::initializer_list<QString> segments);

    APIClient &api() const { return m_api; }

protected:
    enum class Refusal { plain, mapped };
    struct Call {
        QByteArray method;
        QString path;
        QueryItems query;
        std::optional<QJsonObject> body;
        HeaderList headers;
        Refusal refusal = Refusal::plain;
        CancelToken cancel;
    };
    // Sends one request and returns the body of a 200 answer; throws the refusal otherwise.
    QCoro::Task<QByteArray> send(Call call);

private:
    QCoro::Task<QByteArray> sendCall(Call call);
    QCoro::Task<void> putSigned(QUrl url, QByteArray data, QString mime, CancelToken cancel);
    RecoveryRequestIDs &requestIds() const;
    ChatStreamError refusal(const Call &call, const LineStreamResult &result) const;

    APIClient &m_api;
    RecoveryRequestIDs *m_requestIds;
};

} // namespace quillary
