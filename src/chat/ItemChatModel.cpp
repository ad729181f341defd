#include "ItemChatModel.h"

#include "ChatHistory.h"
#include "ChatStreamError.h"

#include "platform/QuillaryError.h"

#include <QPointer>

namespace quillary {

namespace {

QHash<QString, QList<ItemChatModel::Turn>> &itemThreads()
{
    static QHash<QString, QList<ItemChatModel::Turn>> threads;
    return threads;
}

ItemChatModel::Turn itemChatTurn(const QString &role, QString content, bool streaming)
{
    return ItemChatModel::Turn{QUuid::createUuid(), role, std::move(content), streaming, std::nullopt};
}

} // namespace

ItemChatModel::ItemChatModel(QObject *parent)
    : ItemChatModel(ChatClient::shared(), parent)
{
}

ItemChatModel::ItemChatModel(ChatClient &client, QObject *parent)
    : QObject(parent)
    , m_client(client)
{
}

const QHash<QString, QList<ItemChatModel::Turn>> &ItemChatModel::historyCache()
{
    return itemThreads();
}

void ItemChatModel::clearHistoryCache()
{
    itemThreads().clear();
}

ItemChatModel::Turn *ItemChatModel::answerTurn()
{
    for (auto it = m_turns.rbegin(); it != m_turns.rend(); ++it) {
        if (it->role == QLatin1String("assistant")) {
            return &*it;
        }
    }
    return nullptr;
}

QCoro::Task<void> ItemChatModel::loadHistory(QString itemId)
{
    if (m_historyLoaded) {
        co_return;
    }
    m_historyLoaded = true;
    m_cachedItemId = itemId;
    Q_EMIT changed();
    const QList<Turn> cached = itemThreads().value(itemId);
    if (!cached.isEmpty()) {
        m_turns = cached;
        Q_EMIT changed();
        co_return;
    }
    QPointer<ItemChatModel> self(this);
    QList<StoredChatMessage> messages;
    try {
        QCoro::Task<QList<StoredChatMessage>> loading = m_client.itemChatHistory(itemId);
        messages = co_await std::move(loading);
    } catch (...) {
        co_return; // a failed load shows nothing
    }
    if (!self) {
        co_return;
    }
    QList<Turn> turns;
    for (const StoredChatMessage &message : std::as_const(messages)) {
        turns.append(itemChatTurn(message.role, message.content, false));
    }
    itemThreads().insert(itemId, turns);
    // A question asked while the thread was loading stays, after the thread it follows.
    self->m_turns = turns + self->m_turns;
    Q_EMIT self->changed();
}

void ItemChatModel::send(const QString &question, const QString &itemId)
{
    const QString text = question.trimmed();
    if (text.isEmpty() || m_sending) {
        return;
    }
    if (m_client.isOffline()) {
        m_turns.append(itemChatTurn(QStringLiteral("user"), text, false));
        m_turns.append(itemChatTurn(QStringLiteral("assistant"), QString::fromLatin1(kOfflineReply), false));
        Q_EMIT changed();
        return;
    }
    m_error.reset();
    m_sending = true;
    m_turns.append(itemChatTurn(QStringLiteral("user"), text, false));
    m_turns.append(itemChatTurn(QStringLiteral("assistant"), QString(), true));
    Q_EMIT changed();

    QList<ChatMessage> messages;
    for (const Turn &turn : std::as_const(m_turns)) {
        if ((turn.role == QLatin1String("assistant") && turn.streaming) || turn.limit) {
            continue;
        }
        messages.append({turn.role, turn.content});
    }
    QCoro::Task<void> streaming = streamAnswer(itemId, clampChatHistory(messages));
}

QCoro::Task<void> ItemChatModel::streamAnswer(QString itemId, QJsonArray history)
{
    QPointer<ItemChatModel> self(this);
    ChatClient::EventHandler onEvent = [self](const ChatEvent &event) {
        if (!self) {
            return;
        }
        if (event.kind == ChatEvent::Kind::delta) {
            if (Turn *answer = self->answerTurn()) {
                answer->content += event.text;
                Q_EMIT self->changed();
            }
        } else if (event.kind == ChatEvent::Kind::errorMessage) {
            self->m_error = event.text;
            Q_EMIT self->changed();
        }
    };
    std::exception_ptr failure;
    try {
        QCoro::Task<void> stream = m_client.streamItemChat(std::move(itemId), std::move(history), std::move(onEvent));
        co_await std::move(stream);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        self->settleStreamFailure(failure);
    }
    self->finishStream();
}

void ItemChatModel::settleStreamFailure(std::exception_ptr error)
{
    if (failedWith<CancelledError>(error)) {
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const ChatStreamError &refusal) {
        if (const UsageRefusal *usage = refusal.usageRefusal()) {
            if (Turn *answer = answerTurn()) {
                answer->content = usage->message;
                answer->limit = *usage;
            }
            Q_EMIT changed();
            return;
        }
        m_error = refusal.kind() == ChatStreamError::Kind::http && refusal.status() == 409
            ? QStringLiteral("Item needs to be transcribed first.")
            : refusal.errorDescription();
    } catch (...) {
        m_error = QStringLiteral("Couldn't reach chat. Try again.");
    }
    if (!m_turns.isEmpty() && m_turns.last().role == QLatin1String("assistant") && m_turns.last().content.isEmpty()) {
        m_turns.removeLast();
        if (!m_turns.isEmpty() && m_turns.last().role == QLatin1String("user")) {
            m_turns.removeLast();
        }
    }
    Q_EMIT changed();
}

void ItemChatModel::finishStream()
{
    if (Turn *answer = answerTurn()) {
        answer->streaming = false;
    }
    m_sending = false;
    if (m_cachedItemId) {
        itemThreads().insert(*m_cachedItemId, m_turns);
    }
    Q_EMIT changed();
}

} // namespace quillary
