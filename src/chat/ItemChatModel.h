#pragma once

#include "ChatClient.h"

#include "api/QuotaRefusals.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <optional>

namespace quillary {

// The one chat thread about an item, for the item page's chat panel. Loads the thread once,
// streams answers into it without batching, and keeps every item's thread in a process-wide
// memory cache that is emptied when the session ends (clearHistoryCache).
class ItemChatModel : public QObject {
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

    explicit ItemChatModel(QObject *parent = nullptr);
    explicit ItemChatModel(ChatClient &client, QObject *parent = nullptr);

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
    static void clearHistoryCache();

Q_SIGNALS:
    void changed();

private:
    Turn *answerTurn();
    QCoro::Task<void> streamAnswer(QString itemId, QJsonArray history);
    void settleStreamFailure(std::exception_ptr error);
    void finishStream();

    ChatClient &m_client;
    QList<Turn> m_turns;
    bool m_sending = false;
    std::optional<QString> m_error;
    bool m_historyLoaded = false;
    std::optional<QString> m_cachedItemId;
};

} // namespace quillary
