/*
 * Lists, searches, opens, renames and deletes the user's conversations, and turns stored messages
 * back into transcript turns. Opening or starting a conversation first calls
 * resetForConversationChange, then clears the visible state and signals it. Opening goes on to
 * load the messages, the attachment records and the research runs, in that order, and an overtaken
 * load writes nothing. The coroutines hold a QPointer to the model, because it may be destroyed
 * while a request is under way.
 */
#include "ChatModel.h"

#include "ChatHistory.h"

#include "platform/Diagnostics.h"


namespace quillary {

namespace {

// Limit on the query sent to the service; the local fallback matches against the whole trimmed
// query.
constexpr qsizetype kSearchCharacters = 200;

// The turn gets a fresh id, so opening the same conversation twice gives its turns different ids.
ChatModel::Turn storedTurn(const StoredChatMessage &message, const QHash<QString, ChatAttachment> &attachments)
{
    ChatModel::Turn turn;
    turn.role = message.role;
    turn.content = message.content;
    turn.sources = message.kbSources;
    turn.register_ = message.register_;
    turn.webSources = message.webSources;
    turn.citedWeb = message.webCited;
    turn.citedKb = message.citedIndices;
    for (const QString &id : message.attachmentIds) {
        // An id without a fetched record is skipped, and the turn simply lacks that attachment.
        if (const auto found = attachments.constFind(id); found != attachments.cend()) {
            turn.attachments.append(*found);
        }
    }
    turn.researchId = message.researchId;
    // A stored research message counts as finished, so opening its conversation starts no poll.
    if (message.researchId) {
        turn.researchStatus = QStringLiteral("done");
    }
    return turn;
}

// Unicode case folding, the same for every locale the user may have.
bool titleContains(const std::optional<QString> &title, const QString &query)
{
    // An untitled conversation matches nothing, because the caller has already turned away an
    // empty query.
    return title.value_or(QString()).contains(query, Qt::CaseInsensitive);
}

} // namespace

QCoro::Task<QList<Conversation>> ChatModel::searchConversations(QString query)
{
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty()) {
        // A copy: co_return of a member would move the member out.
        QList<Conversation> loaded = m_conversations;
        co_return loaded;
    }
    QPointer<ChatModel> self(this);
    std::optional<QList<Conversation>> found;
    try {
        QCoro::Task<QList<Conversation>> listing = m_client.listConversations(
            {{QStringLiteral("scope"), QStringLiteral("main")}, {QStringLiteral("q"), leadingGraphemes(trimmed, kSearchCharacters)}});
        found = co_await std::move(listing);
    } catch (...) {
        // Falls back to the loaded list below.
    }
    // An empty list from the service is still an answer; the local match is for a failed request.
    if (found) {
        co_return *found;
    }
    QList<Conversation> matching;
    if (self) {
        for (const Conversation &conversation : std::as_const(self->m_conversations)) {
            if (titleContains(conversation.title, trimmed)) {
                matching.append(conversation);
            }
        }
    }
    co_return matching;
}

void ChatModel::newConversation()
{
    resetForConversationChange();
    m_conversationId.reset();
    m_turns.clear();
    m_error.reset();
    m_sending = false;
    m_folderScope.reset();
    m_researchMode = false;
    turnWebOff();
    Q_EMIT turnsChanged();
    Q_EMIT stateChanged();
}

QCoro::Task<void> ChatModel::openConversation(Conversation conversation)
{
    resetForConversationChange();
    // Read after the reset has raised it; a value noted earlier would fail the isCurrent checks
    // below.
    const quint64 generation = m_generation;
    m_conversationId = conversation.id;
    m_error.reset();
    m_turns.clear();
    m_folderScope.reset();
    // The stream or research start this overtakes no longer reaches its own ending.
    m_sending = false;
    turnWebOff();
    Q_EMIT turnsChanged();
    Q_EMIT stateChanged();

    QPointer<ChatModel> self(this);
    QList<StoredChatMessage> messages;
    try {
        QCoro::Task<QList<StoredChatMessage>> loading = m_client.conversationMessages(conversation.id);
        messages = co_await std::move(loading);
    } catch (...) {
        co_return; // an empty transcript, the conversation still open, and no error shown
    }
    if (!self || !self->isCurrent(generation)) {
        co_return;
    }
    QStringList attachmentIds;
    for (const StoredChatMessage &message : std::as_const(messages)) {
        attachmentIds.append(message.attachmentIds);
    }
    QList<ChatAttachment> records;
    try {
        QCoro::Task<QList<ChatAttachment>> fetching = m_client.fetchAttachments(attachmentIds);
        records = co_await std::move(fetching);
    } catch (...) {
        // Only the attachment chips are lost.
    }
    // Checked after a failed fetch as well, since the conversation may have changed during that
    // wait too.
    if (!self || !self->isCurrent(generation)) {
        co_return;
    }
    QHash<QString, ChatAttachment> byId;
    for (const ChatAttachment &record : std::as_const(records)) {
        if (!byId.contains(record.id)) {
            byId.insert(record.id, record);
        }
    }
    QList<Turn> turns;
    turns.reserve(messages.size());
    for (const StoredChatMessage &message : std::as_const(messages)) {
        turns.append(storedTurn(message, byId));
    }
    // The transcript is shown before the research runs are fetched one by one, so a slow run
    // delays saved items but no text.
    self->m_turns = turns;
    Q_EMIT self->turnsChanged();

    for (qsizetype index = 0; index < turns.size(); ++index) {
        if (!turns[index].researchId) {
            continue;
        }
        std::optional<ResearchRun> run;
        try {
            QCoro::Task<ResearchRun> fetching = m_client.researchRun(*turns[index].researchId);
            run = co_await std::move(fetching);
        } catch (...) {
            continue; // that turn's saved item stays unknown
        }
        if (!self || !self->isCurrent(generation)) {
            co_return;
        }
        // The index comes from the loaded list; turns appended since then leave these positions
        // unchanged.
        if (index < self->m_turns.size()) {
            self->m_turns[index].researchSavedItemId = run->savedItemId;
            Q_EMIT self->turnsChanged();
        }
    }
}

// A title that is blank or unchanged after trimming sends nothing: " Notes " for a conversation
// titled "Notes" ends here.
QCoro::Task<void> ChatModel::renameConversation(Conversation conversation, QString title)
{
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty() || (conversation.title && *conversation.title == trimmed)) {
        co_return;
    }
    QPointer<ChatModel> self(this);
    try {
        QCoro::Task<void> renaming = m_client.renameConversation(conversation.id, trimmed);
        co_await std::move(renaming);
    } catch (...) {
        // The refresh below shows the service's title.
    }
    if (self) {
        QCoro::Task<void> refreshing = self->refreshConversations();
        co_await std::move(refreshing);
    }
}

QCoro::Task<void> ChatModel::deleteConversation(Conversation conversation)
{
    QPointer<ChatModel> self(this);
    try {
        QCoro::Task<void> deleting = m_client.deleteConversation(conversation.id);
        co_await std::move(deleting);
    } catch (...) {
        co_return; // the conversation stays, listed and open
    }
    if (!self) {
        co_return;
    }
    // The local list is edited once the service has confirmed, without listing the conversations
    // again.
    const qsizetype removed = self->m_conversations.removeIf([&](const Conversation &c) { return c.id == conversation.id; });
    if (removed > 0) {
        Q_EMIT self->conversationsChanged();
    }
    // Compared after the wait, so a conversation the user switched to in the meantime stays open.
    if (self->m_conversationId == conversation.id) {
        self->newConversation();
    }
}

} // namespace quillary
