#pragma once

#include "ChatClient.h"

#include "api/QuotaRefusals.h"
#include "platform/CancelToken.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace quillary {

// The one chat thread about an item, for the item page's chat panel. Loads the thread once,
// streams answers into it without batching, and keeps every item's thread in a process-wide
// memory cache that is emptied when the session ends (clearHistoryCache).
//
// The thread does not belong to a panel: a panel takes its model from forItem() and shares it.
// An answer in flight keeps its model alive until the answer has ended and the thread is cached,
// so closing the panel mid-answer loses nothing, and a panel opened on the item meanwhile shows
// the same model with the answer still arriving.
class ItemChatModel : public QObject, public std::enable_shared_from_this<ItemChatModel> {
    Q_OBJECT
public:
    struct Turn {
        QUuid id = QUuid::createUuid();
        QString role;
        QString content;
        bool streaming = false;
        std::optional<UsageRefusal> limit;

        bool operator==(const Turn &) const = default;
    };

    static constexpr auto kOfflineReply = "You're offline, so I can't think about this right now. Your conversation is "
                                          "safe here; ask again when you're connected.";
    static constexpr auto kNeedsTranscriptText = "Item needs to be transcribed first.";

    explicit ItemChatModel(QObject *parent = nullptr);
    explicit ItemChatModel(ChatClient &client, QObject *parent = nullptr);
    ~ItemChatModel() override;

    // The model a panel about the item shows: the one still answering there, else a new one.
    static std::shared_ptr<ItemChatModel> forItem(const QString &itemId, ChatClient &client);

    const QList<Turn> &turns() const { return m_turns; }
    bool sending() const { return m_sending; }
    const std::optional<QString> &error() const { return m_error; }
    bool historyLoaded() const { return m_historyLoaded; }

    // Runs once per model, whatever the item id of a later call.
    QCoro::Task<void> loadHistory(QString itemId);
    void send(const QString &question, const QString &itemId);

    // The threads of every item, by item id, for this run.
    static const QHash<QString, QList<Turn>> &historyCache();
    // Forgets every thread: the session that owned them ended (sign-out, another account).
    // Answers still arriving are cancelled and cache nothing.
    static void clearHistoryCache();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> streamAnswer(std::shared_ptr<ItemChatModel> keep, QString itemId, QJsonArray history,
                                   CancelToken cancel);
    void applyStreamEvent(const ChatEvent &event);
    void settleStreamFailure(std::exception_ptr error);
    void finishStream();

    ChatClient &m_client;
    QList<Turn> m_turns;
    bool m_sending = false;
    std::optional<QString> m_error;
    bool m_historyLoaded = false;
    std::optional<QString> m_cachedItemId;
    // The cache's session when this model loaded: a later session's cache is not written.
    quint64 m_cacheSession = 0;
    std::unique_ptr<CancelSource> m_streamCancel;
};

} // namespace quillary
