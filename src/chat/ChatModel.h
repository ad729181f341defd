#pragma once

#include "ChatClient.h"
#include "ChatEvent.h"
#include "ChatTurns.h"

#include "api/ChatAttachment.h"
#include "api/ChatSource.h"
#include "api/ChatWebSource.h"
#include "api/Conversation.h"
#include "api/Folder.h"
#include "api/QuotaRefusals.h"
#include "api/ResearchRun.h"
#include "platform/CancelToken.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace quillary {

class Clock;

// The library chat: the open conversation's transcript, the user's conversations, the
// composer's pending attachments and options, and the one streamed answer under way. Every
// member runs on the main thread. Work that may be overtaken (a stream, a research start, an
// opened conversation, a research poll) notes the generation it started in and applies nothing
// once a new or opened conversation has raised it.
class ChatModel : public QObject {
    Q_OBJECT
public:
    // One message of the transcript.
    struct Turn {
        QUuid id = QUuid::createUuid();
        QString role;
        QString content;
        // The shared-allowance refusal that took the answer's place.
        std::optional<UsageRefusal> limit;
        QList<ChatSource> sources;
        bool streaming = false;
        std::optional<QString> register_;
        // No two with the same url.
        QList<ChatWebSource> webSources;
        bool searching = false;
        QSet<qint64> citedWeb;
        QSet<qint64> citedKb;
        QList<ChatAttachment> attachments;
        bool webSourcesCollapsed = true;
        std::optional<QString> researchId;
        std::optional<QString> researchStatus;
        QStringList researchSteps;
        std::optional<QString> researchSavedItemId;
        std::optional<QString> researchSavedFolderName;

        // Appends the sources whose url is not there yet, in order.
        void mergeWebSources(const QList<ChatWebSource> &incoming);
        // The cited library sources in source order, one per library item.
        QList<ChatSource> citedLibrarySources() const;

        bool operator==(const Turn &) const = default;
    };

    static constexpr auto kOfflineReply =
        "You're offline, so I can't think about this right now. Ask again when you're connected.";
    static constexpr auto kReachFailedText = kChatUnreachableText;
    static constexpr int kFlushDelayMs = 50;
    static constexpr int kResearchPollAttempts = 400;
    static constexpr int kResearchPollDelayMs = 3000;

    // Over the process's chat client, API client and clock.
    explicit ChatModel(QObject *parent = nullptr);
    ChatModel(ChatClient &client, Clock &clock, QObject *parent = nullptr);
    // The clock the page's delays run on (the switcher's search debounce).
    [[nodiscard]] Clock &clock() const { return m_clock; }
    ~ChatModel() override;

    const QList<Turn> &turns() const { return m_turns; }
    const QList<Conversation> &conversations() const { return m_conversations; }
    const std::optional<QString> &conversationId() const { return m_conversationId; }
    bool sending() const { return m_sending; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<ChatWebPreference> &web() const { return m_web; }
    const std::optional<Folder> &folderScope() const { return m_folderScope; }
    // The scope's id and name as the save calls take them: none without a scope.
    std::optional<QString> folderScopeId() const { return m_folderScope ? std::optional<QString>(m_folderScope->id) : std::nullopt; }
    std::optional<QString> folderScopeName() const { return m_folderScope ? std::optional<QString>(m_folderScope->name) : std::nullopt; }
    const QList<ChatAttachment> &attachments() const { return m_attachments; }
    bool attaching() const { return m_attaching; }
    bool researchMode() const { return m_researchMode; }
    // Turn ids with a research poll.
    QList<QUuid> polledResearchTurns() const { return m_researchPolls.keys(); }

    void setFolderScope(std::optional<Folder> folder);
    void setResearchMode(bool on);

    // --- Sending and streaming ---

    // Adds the question and an empty answer and streams the answer into it; nothing while sending.
    void send(const QString &text);
    void applyStreamEvent(const ChatEvent &event);
    // Moves the text received but not yet shown into the answer.
    void flushPendingDelta();
    // Lists the user's conversations again; a failure keeps the list.
    QCoro::Task<void> refreshConversations();

    // --- Conversations ---

    QCoro::Task<QList<Conversation>> searchConversations(QString query);
    QCoro::Task<void> openConversation(Conversation conversation);
    QCoro::Task<void> renameConversation(Conversation conversation, QString title);
    QCoro::Task<void> deleteConversation(Conversation conversation);
    void newConversation();
    // Makes a conversation started elsewhere (by the agent) the open one; its turns stay the
    // agent's, so none are loaded here.
    void adoptConversationId(const QString &id) { setConversationId(id); }

    // --- Deep research ---

    void startResearch(const QString &text);
    void pollResearch(const QString &runId, const QUuid &turnId);
    void applyResearchRun(const ResearchRun &run, const QUuid &turnId);
    QCoro::Task<bool> saveResearchReport(QUuid turnId, std::optional<QString> folderId, std::optional<QString> newFolderName,
                                         std::optional<QString> folderDisplayName);

    // --- Attachments, web search and saving ---

    QCoro::Task<bool> attachFile(QByteArray data, QString name, QString mime);
    // Takes a pending file off the question; nothing goes to the service.
    void removeAttachment(const QString &attachmentId);
    // The refusal of a file over kMaxChatAttachmentBytes, which the composer does not read.
    void refuseTooLargeAttachment();
    QCoro::Task<void> saveAttachment(QString attachmentId, std::optional<QUuid> turnId, std::optional<QString> folderId,
                                     std::optional<QString> folderDisplayName);
    QCoro::Task<void> loadWebPreference();
    QCoro::Task<void> setWebSearch(bool on);
    QCoro::Task<bool> saveAnswerAsNote(QUuid turnId);
    QCoro::Task<bool> saveSources(QUuid turnId, QList<ChatWebSource> sources, std::optional<QString> folderId,
                                  std::optional<QString> newFolderName, std::optional<QString> folderDisplayName);
    void toggleWebSourcesCollapsed(const QUuid &turnId);

Q_SIGNALS:
    void turnsChanged();
    void conversationsChanged();
    // Any other published field changed.
    void stateChanged();

private:
    // The note made from an answer: the client id it is created with, and its id once created,
    // so that a retry writes into the same note instead of making another.
    struct AnswerNote {
        QString clientId;
        std::optional<QString> noteId;
    };

    Turn *answerTurn();
    Turn *turnWithId(const QUuid &id);
    void setError(std::optional<QString> error);
    void setSending(bool on);
    void setConversationId(std::optional<QString> id);
    void setAttachments(QList<ChatAttachment> attachments);
    void setAttaching(bool on);
    // Cancels the stream and every poll, raises the generation and drops unshown text.
    void resetForConversationChange();
    void cancelResearchPolls();
    void turnWebOff();
    bool isCurrent(quint64 generation) const { return generation == m_generation; }

    QCoro::Task<void> streamAnswer(quint64 generation, QJsonObject body, CancelToken cancel);
    void settleStreamFailure(std::exception_ptr error);
    QCoro::Task<void> finishStream();
    QCoro::Task<void> runResearchStart(quint64 generation, QUuid turnId, QString text, std::optional<QString> conversationId,
                                       std::optional<QString> folderId);
    QCoro::Task<void> runResearchPoll(quint64 generation, QString runId, QUuid turnId, CancelToken cancel);
    void failResearchStart(const QUuid &turnId, std::exception_ptr error);

    ChatClient &m_client;
    Clock &m_clock;

    QList<Turn> m_turns;
    QList<Conversation> m_conversations;
    std::optional<QString> m_conversationId;
    bool m_sending = false;
    std::optional<QString> m_error;
    std::optional<ChatWebPreference> m_web;
    std::optional<Folder> m_folderScope;
    QList<ChatAttachment> m_attachments;
    bool m_attaching = false;
    bool m_researchMode = false;
    QHash<QUuid, std::shared_ptr<CancelSource>> m_researchPolls;
    std::unique_ptr<CancelSource> m_streamCancel;
    QString m_pendingDelta;
    bool m_deltaFlushScheduled = false;
    int m_flushTimer = 0;
    quint64 m_generation = 0;
    QHash<QUuid, AnswerNote> m_answerNotes;
};

} // namespace quillary
