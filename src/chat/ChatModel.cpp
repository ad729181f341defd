/*
 * Runs the library chat: it holds the transcript, sends a question and folds the streamed answer
 * back into the last answer turn. send starts streamAnswer, which feeds events to applyStreamEvent
 * and closes with finishStream, whether the stream ended well or failed. Answer text gathers in
 * m_pendingDelta and reaches the turn through flushPendingDelta. m_generation ties a stream to the
 * conversation it was started for, so a reset makes its late events and its ending count for
 * nothing. Observers follow along through stateChanged, turnsChanged and conversationsChanged.
 */
#include "ChatModel.h"

#include "ChatStreamError.h"
#include "ChatTurns.h"

#include "platform/Clock.h"
#include "platform/Diagnostics.h"
#include "platform/QuillaryError.h"

#include <QTimeZone>

namespace quillary {

namespace {

// The optional keys are left out altogether when there is no conversation, folder or attachment,
// rather than sent as null or an empty array.
QJsonObject libraryChatBody(const QJsonArray &history, bool webEnabled, const std::optional<QString> &conversationId,
                            const std::optional<QString> &folderId, const QStringList &attachmentIds)
{
    QJsonObject body{{QStringLiteral("messages"), history},
                     {QStringLiteral("client_tz"), QString::fromUtf8(QTimeZone::systemTimeZoneId())},
                     {QStringLiteral("web_enabled"), webEnabled}};
    if (conversationId) {
        body.insert(QStringLiteral("conversation_id"), *conversationId);
    }
    if (folderId) {
        body.insert(QStringLiteral("folder_id"), *folderId);
    }
    if (!attachmentIds.isEmpty()) {
        body.insert(QStringLiteral("attachment_ids"), QJsonArray::fromStringList(attachmentIds));
    }
    return body;
}

} // namespace

// The url decides what counts as the same source. Entries appended here are checked too, so a url
// that occurs twice in incoming is added once, and the first one seen keeps its place.
void ChatModel::Turn::mergeWebSources(const QList<ChatWebSource> &incoming)
{
    for (const ChatWebSource &source : incoming) {
        const bool known = std::any_of(webSources.cbegin(), webSources.cend(),
                                       [&](const ChatWebSource &existing) { return existing.url == source.url; });
        if (!known) {
            webSources.append(source);
        }
    }
}

// The result follows the order of sources, not the order of citation. If sources 1 and 3 belong to
// the same item and both are cited, only source 1 is returned.
QList<ChatSource> ChatModel::Turn::citedLibrarySources() const
{
    QList<ChatSource> cited;
    QSet<QString> items;
    for (const ChatSource &source : sources) {
        if (citedKb.contains(source.index) && !items.contains(source.userItemId)) {
            items.insert(source.userItemId);
            cited.append(source);
        }
    }
    return cited;
}

ChatModel::ChatModel(QObject *parent)
    : ChatModel(ChatClient::shared(), Clock::shared(), parent)
{
}

ChatModel::ChatModel(ChatClient &client, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_clock(clock)
{
}

// The timer and the requests could otherwise outlive the model. Their callbacks also hold a
// QPointer, but cancelling stops work whose result nobody would receive.
ChatModel::~ChatModel()
{
    if (m_flushTimer != 0) {
        m_clock.cancel(m_flushTimer);
    }
    if (m_streamCancel) {
        m_streamCancel->cancel();
    }
    cancelResearchPolls();
}

ChatModel::Turn *ChatModel::answerTurn()
{
    return lastAnswerTurn(m_turns);
}

// The pointer leads into m_turns, so it must not be kept across an append or any other change to
// the list, nor across a co_await.
ChatModel::Turn *ChatModel::turnWithId(const QUuid &id)
{
    for (Turn &turn : m_turns) {
        if (turn.id == id) {
            return &turn;
        }
    }
    return nullptr;
}

void ChatModel::setError(std::optional<QString> error)
{
    m_error = std::move(error);
    Q_EMIT stateChanged();
}

void ChatModel::setSending(bool on)
{
    if (m_sending != on) {
        m_sending = on;
        Q_EMIT stateChanged();
    }
}

void ChatModel::setConversationId(std::optional<QString> id)
{
    if (m_conversationId != id) {
        m_conversationId = std::move(id);
        Q_EMIT stateChanged();
    }
}

void ChatModel::setAttachments(QList<ChatAttachment> attachments)
{
    m_attachments = std::move(attachments);
    Q_EMIT stateChanged();
}

void ChatModel::setAttaching(bool on)
{
    if (m_attaching != on) {
        m_attaching = on;
        Q_EMIT stateChanged();
    }
}

void ChatModel::setFolderScope(std::optional<Folder> folder)
{
    m_folderScope = std::move(folder);
    Q_EMIT stateChanged();
}

void ChatModel::setResearchMode(bool on)
{
    if (m_researchMode != on) {
        m_researchMode = on;
        Q_EMIT stateChanged();
    }
}

// Does nothing for blank text or while an answer is still streaming, so at most one answer is
// written into the transcript at a time.
void ChatModel::send(const QString &text)
{
    const QString question = text.trimmed();
    if (question.isEmpty() || m_sending) {
        return;
    }
    // Offline, the question and a fixed reply join the transcript at once; no request goes out and
    // m_sending stays off.
    if (m_client.isOffline()) {
        Turn asked;
        asked.role = QStringLiteral("user");
        asked.content = question;
        Turn reply;
        reply.role = QStringLiteral("assistant");
        reply.content = QString::fromLatin1(kOfflineReply);
        m_turns.append(asked);
        m_turns.append(reply);
        Q_EMIT turnsChanged();
        return;
    }
    // Both fields are set directly rather than through their setters, so observers get one
    // stateChanged for the pair.
    m_error.reset();
    m_sending = true;
    Q_EMIT stateChanged();

    Turn asked;
    asked.attachments = m_attachments;
    appendQuestion(m_turns, std::move(asked), question);
    Q_EMIT turnsChanged();

    // The ids must be collected before setAttachments empties the list; the turn already has its
    // own copy for display.
    QStringList attachmentIds;
    for (const ChatAttachment &attachment : std::as_const(m_attachments)) {
        attachmentIds.append(attachment.id);
    }
    setAttachments({});

    const bool webEnabled = m_web && m_web->enabled && m_web->available;
    const std::optional<QString> folderId = m_folderScope ? std::optional<QString>(m_folderScope->id) : std::nullopt;
    QJsonObject body = libraryChatBody(questionHistory(m_turns, false), webEnabled, m_conversationId, folderId, attachmentIds);

    // The earlier stream ended before sending went off, so replacing its token cancels nothing live.
    m_streamCancel = std::make_unique<CancelSource>();
    // A QCoro task starts running when it is called and goes on after this local handle is gone,
    // so send returns without waiting for the answer.
    QCoro::Task<void> streaming = streamAnswer(m_generation, std::move(body), m_streamCancel->token());
}

// Runs one stream from request to ending. The generation is the one current at the start; it is
// compared again for each event and once the stream is over, since the model may have been reset
// or destroyed while the coroutine was suspended.
QCoro::Task<void> ChatModel::streamAnswer(quint64 generation, QJsonObject body, CancelToken cancel)
{
    QPointer<ChatModel> self(this);
    ChatClient::EventHandler onEvent = [self, generation](const ChatEvent &event) {
        // Events of a stream that a new or opened conversation overtook land nowhere.
        if (self && self->isCurrent(generation)) {
            self->applyStreamEvent(event);
        }
    };
    // The exception is kept for later because the check for an overtaken stream has to come first,
    // and because co_await is not allowed inside a catch block.
    std::exception_ptr failure;
    try {
        QCoro::Task<void> stream = m_client.streamLibraryChat(std::move(body), std::move(onEvent), std::move(cancel));
        co_await std::move(stream);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !self->isCurrent(generation)) {
        co_return; // the reset that overtook this stream already settled the transcript and sending
    }
    if (failure) {
        self->settleStreamFailure(failure);
    }
    QCoro::Task<void> ending = self->finishStream();
    co_await std::move(ending);
}

void ChatModel::settleStreamFailure(std::exception_ptr error)
{
    // A cancelled stream is no error to show: the turns stay as they are and finishStream does the
    // rest.
    const ChatStreamFailure failure = ChatStreamFailure::of(error);
    if (failure.kind == ChatStreamFailure::Kind::cancelled) {
        return;
    }
    // Text that arrived before the failure has to be in the answer before settleFailedStream looks
    // at the turns.
    flushPendingDelta();
    if (std::optional<QString> text = settleFailedStream(m_turns, failure)) {
        setError(std::move(text));
    }
    Q_EMIT turnsChanged();
}

QCoro::Task<void> ChatModel::finishStream()
{
    flushPendingDelta();
    if (Turn *answer = answerTurn()) {
        if (answer->streaming || answer->searching) {
            answer->streaming = false;
            answer->searching = false;
            Q_EMIT turnsChanged();
        }
    }
    // Sending goes off before the list is fetched, so the next question need not wait for that
    // request.
    setSending(false);
    QCoro::Task<void> refreshing = refreshConversations();
    co_await std::move(refreshing);
}

// The first switch takes the kinds that work without an answer turn, and the second those that
// change one. The latter are dropped when there is no answer turn, and share the turnsChanged at
// the end.
void ChatModel::applyStreamEvent(const ChatEvent &event)
{
    using Kind = ChatEvent::Kind;
    switch (event.kind) {
    case Kind::conversation:
        setConversationId(event.text);
        return;
    case Kind::delta:
        // Deltas are bundled: the first one starts the timer and later ones only add text. Three
        // deltas within one kFlushDelayMs thus cause a single turnsChanged instead of three.
        m_pendingDelta += event.text;
        if (!m_deltaFlushScheduled) {
            m_deltaFlushScheduled = true;
            QPointer<ChatModel> self(this);
            m_flushTimer = m_clock.schedule(kFlushDelayMs, [self] {
                if (self) {
                    self->m_flushTimer = 0;
                    self->flushPendingDelta();
                }
            });
        }
        return;
    case Kind::errorMessage:
        setError(event.text);
        return;
    case Kind::web: {
        // The event can switch web search off but not on: with no preference yet, or with it
        // disabled, enabled stays false even when the event reports web search as available.
        const bool enabled = m_web && m_web->enabled && event.available;
        m_web = ChatWebPreference{enabled, event.available};
        Q_EMIT stateChanged();
        return;
    }
    // Nothing to do here, as finishStream closes the answer when the stream itself ends.
    case Kind::done:
        return;
    default:
        break;
    }
    Turn *answer = answerTurn();
    if (!answer) {
        return;
    }
    switch (event.kind) {
    case Kind::sources:
        answer->sources = event.sources;
        break;
    case Kind::register_:
        answer->register_ = event.text;
        break;
    case Kind::webSources:
        answer->mergeWebSources(event.webSources);
        break;
    case Kind::citation:
        answer->citedKb.insert(event.index);
        break;
    case Kind::webCitation:
        answer->citedWeb.insert(event.index);
        break;
    case Kind::webSearchStart:
        answer->searching = true;
        break;
    default:
        return;
    }
    Q_EMIT turnsChanged();
}

// Called by the timer and also directly when a stream ends, so it cancels a timer still waiting;
// otherwise that one would fire later for text already delivered.
void ChatModel::flushPendingDelta()
{
    m_deltaFlushScheduled = false;
    if (m_flushTimer != 0) {
        m_clock.cancel(m_flushTimer);
        m_flushTimer = 0;
    }
    if (m_pendingDelta.isEmpty()) {
        return;
    }
    const QString text = std::exchange(m_pendingDelta, QString());
    if (Turn *answer = answerTurn()) {
        answer->content += text;
        // Arriving text means the search is over, so the searching mark goes away with the first
        // flushed piece.
        answer->searching = false;
        Q_EMIT turnsChanged();
    }
}

// A failed request keeps the old list, yet conversationsChanged is still emitted. The model is
// checked after the await because it may be gone by then.
QCoro::Task<void> ChatModel::refreshConversations()
{
    QPointer<ChatModel> self(this);
    std::optional<QList<Conversation>> listed;
    try {
        QCoro::Task<QList<Conversation>> listing = m_client.listConversations({{QStringLiteral("scope"), QStringLiteral("main")}});
        listed = co_await std::move(listing);
    } catch (...) {
        // The list stays as it was; observers hear of it once more.
    }
    if (!self) {
        co_return;
    }
    if (listed) {
        self->m_conversations = std::move(*listed);
    }
    Q_EMIT self->conversationsChanged();
}

void ChatModel::cancelResearchPolls()
{
    for (const std::shared_ptr<CancelSource> &poll : std::as_const(m_researchPolls)) {
        poll->cancel();
    }
    m_researchPolls.clear();
}

void ChatModel::resetForConversationChange()
{
    // The generation moves on before anything is cancelled, so whatever the cancelling sets off
    // already finds its stream outdated.
    ++m_generation;
    if (m_streamCancel) {
        m_streamCancel->cancel();
    }
    cancelResearchPolls();
    // Text of the stream left behind must not land in the next answer.
    m_pendingDelta.clear();
    m_deltaFlushScheduled = false;
    if (m_flushTimer != 0) {
        m_clock.cancel(m_flushTimer);
        m_flushTimer = 0;
    }
}

// Once off, the preference stays off through later web events, since applyStreamEvent keeps
// enabled only where it was already set.
void ChatModel::turnWebOff()
{
    if (m_web) {
        m_web->enabled = false;
    }
}

} // namespace quillary
