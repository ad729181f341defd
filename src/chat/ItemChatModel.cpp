/*
 * Holds the chat thread of one item, fills it from a process-wide cache or from the chat client,
 * and streams each new answer into it. send() appends the question and starts streamAnswer(),
 * whose events reach applyStreamEvent(); once the stream has ended, finishStream() clears the
 * sending flag and may store the turns in the cache. It stores them only if loadHistory() has run
 * on this model, since that call records the item id and the session number. Comparing session
 * numbers keeps a model from writing into a cache that was cleared after it loaded.
 */
#include "ItemChatModel.h"

#include "ChatTurns.h"

#include <QPointer>

namespace quillary {

namespace {

struct ItemThreadCache {
    QHash<QString, QList<ItemChatModel::Turn>> threads;
    // The models that panels show, by item id; a model lives while a panel or its answer holds it.
    QHash<QString, std::weak_ptr<ItemChatModel>> liveModels;
    // Raised by every clear, so a model of an earlier session writes nothing.
    quint64 session = 0;
};

ItemThreadCache &itemThreadCache()
{
    static ItemThreadCache cache;
    return cache;
}

// Gives each turn a fresh id, by which the panel finds the row it already made for that turn.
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

ItemChatModel::~ItemChatModel()
{
    if (m_streamCancel) {
        m_streamCancel->cancel();
    }
}

std::shared_ptr<ItemChatModel> ItemChatModel::forItem(const QString &itemId, ChatClient &client)
{
    QHash<QString, std::weak_ptr<ItemChatModel>> &live = itemThreadCache().liveModels;
    // A model that is still alive is returned whether or not it is answering, and the client
    // argument is then unused. An entry whose model is gone locks to null and is overwritten
    // below.
    if (std::shared_ptr<ItemChatModel> model = live.value(itemId).lock()) {
        return model;
    }
    auto model = std::make_shared<ItemChatModel>(client);
    live.insert(itemId, model);
    return model;
}

const QHash<QString, QList<ItemChatModel::Turn>> &ItemChatModel::historyCache()
{
    return itemThreadCache().threads;
}

void ItemChatModel::clearHistoryCache()
{
    ItemThreadCache &cache = itemThreadCache();
    // Raised before any stream is cancelled: a model that loaded in session 0 then finds 1 in
    // finishStream() and skips its insert.
    ++cache.session;
    cache.threads.clear();
    // The table is taken out before cancelling, so nothing that cancel() sets off can change the
    // hash being walked, and forItem() makes new models from here on.
    const QHash<QString, std::weak_ptr<ItemChatModel>> live = std::exchange(cache.liveModels, {});
    for (const std::weak_ptr<ItemChatModel> &entry : live) {
        if (const std::shared_ptr<ItemChatModel> model = entry.lock(); model && model->m_streamCancel) {
            model->m_streamCancel->cancel();
        }
    }
}

QCoro::Task<void> ItemChatModel::loadHistory(QString itemId)
{
    if (m_historyLoaded) {
        co_return;
    }
    // Set before the first co_await, so a second call during the load returns at once. It stays
    // set after a failed load too.
    m_historyLoaded = true;
    m_cachedItemId = itemId;
    m_cacheSession = itemThreadCache().session;
    Q_EMIT changed();
    // An item with no entry and one cached without turns both give an empty list here, and both go
    // on to ask the client.
    const QList<Turn> cached = itemThreadCache().threads.value(itemId);
    if (!cached.isEmpty()) {
        m_turns = cached;
        Q_EMIT changed();
        co_return;
    }
    QPointer<ItemChatModel> self(this);
    const quint64 session = m_cacheSession;
    QList<StoredChatMessage> messages;
    try {
        QCoro::Task<QList<StoredChatMessage>> loading = m_client.itemChatHistory(itemId);
        messages = co_await std::move(loading);
    } catch (...) {
        co_return; // a failed load shows nothing
    }
    // The model may have been destroyed during the wait, so self is tested before any member is
    // touched.
    if (!self || session != itemThreadCache().session) {
        co_return;
    }
    QList<Turn> turns;
    for (const StoredChatMessage &message : std::as_const(messages)) {
        turns.append(itemChatTurn(message.role, message.content, false));
    }
    itemThreadCache().threads.insert(itemId, turns);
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
    appendQuestion(m_turns, Turn{}, text);
    Q_EMIT changed();

    // m_sending lets one answer run at a time, so a source replaced here belongs to a stream that
    // has already ended.
    m_streamCancel = std::make_unique<CancelSource>();
    // A model shared with a panel stays alive until its answer has ended (weak_from_this is
    // empty for a model that no shared pointer owns, which then ends with its owner).
    QCoro::Task<void> streaming =
        streamAnswer(weak_from_this().lock(), itemId, questionHistory(m_turns, true), m_streamCancel->token());
}

QCoro::Task<void> ItemChatModel::streamAnswer([[maybe_unused]] std::shared_ptr<ItemChatModel> keep, QString itemId, QJsonArray history,
                                              CancelToken cancel)
{
    QPointer<ItemChatModel> self(this);
    // The callback holds a QPointer, so an event arriving after the model is gone is dropped.
    ChatClient::EventHandler onEvent = [self](const ChatEvent &event) {
        if (self) {
            self->applyStreamEvent(event);
        }
    };
    std::exception_ptr failure;
    try {
        QCoro::Task<void> stream = m_client.streamItemChat(std::move(itemId), std::move(history), std::move(onEvent), cancel);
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
    // Reached after success, failure and cancellation alike, so m_sending does not stay set.
    // Failures are settled first, so the cached turns include what settling changed.
    self->finishStream();
}

void ItemChatModel::applyStreamEvent(const ChatEvent &event)
{
    if (event.kind == ChatEvent::Kind::delta) {
        if (Turn *answer = lastAnswerTurn(m_turns)) {
            answer->content += event.text;
            Q_EMIT changed();
        }
    } else if (event.kind == ChatEvent::Kind::errorMessage) {
        // An error event does not end the answer: m_sending stays set until the stream itself
        // ends.
        m_error = event.text;
        Q_EMIT changed();
    }
}

void ItemChatModel::settleStreamFailure(std::exception_ptr error)
{
    const ChatStreamFailure failure =
        ChatStreamFailure::of(error, 409, QString::fromLatin1(kNeedsTranscriptText));
    if (failure.kind == ChatStreamFailure::Kind::cancelled) {
        return;
    }
    if (std::optional<QString> text = settleFailedStream(m_turns, failure)) {
        m_error = std::move(text);
    }
    Q_EMIT changed();
}

void ItemChatModel::finishStream()
{
    endAnswerStreaming(m_turns);
    // Lowered before changed() is emitted, because the panel reads sending() during that signal to
    // enable its send button.
    m_sending = false;
    // A thread of a session that ended is not cached into the next one.
    if (m_cachedItemId && m_cacheSession == itemThreadCache().session) {
        itemThreadCache().threads.insert(*m_cachedItemId, m_turns);
    }
    Q_EMIT changed();
}

} // namespace quillary
