/*
 * Uploads and saves attachments, keeps the web search switch, and saves answers and web sources to
 * the library. The saving coroutines follow one path: send the request, check that the model still
 * exists, then either set an error text or write the result into the pending list or the turn.
 * Turns are found again by id after a wait, since the transcript may have changed. Failures end in
 * a text for the user or in silence, and the ones returning bool also tell the caller whether the
 * operation succeeded.
 */
#include "ChatModel.h"

#include "ChatStreamError.h"

#include "platform/Clock.h"

namespace quillary {

namespace {

// Limit on the pending list of one question; the refusal text in attachFile spells out the same
// number.
constexpr int kMaxAttachments = 3;
constexpr auto kAttachmentTooLargeText = "That file is too large.";

// For refusals of kind cap, whose capError is dereferenced here; the callers check the kind first.
QString storageCapText(const ChatStreamError &refusal)
{
    return quotaRefusalNotice(*refusal.capError(), RefusalFeature::save).reason + QLatin1Char('.');
}

// Rethrows the stored exception to reach its type. A 415 names the accepted kinds, while a 500
// falls through to the general text.
QString attachFailureText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ChatStreamError &refusal) {
        if (refusal.kind() == ChatStreamError::Kind::http) {
            switch (refusal.status()) {
            case 413:
                return QString::fromLatin1(kAttachmentTooLargeText);
            case 415:
                return QStringLiteral("Photos and PDFs can be attached.");
            case 422:
                return QStringLiteral("Couldn't read that file. Photos and text PDFs work.");
            default:
                break;
            }
        } else if (refusal.kind() == ChatStreamError::Kind::cap) {
            return storageCapText(refusal);
        }
    } catch (...) {
        // Every other failure reads the same.
    }
    return QStringLiteral("Couldn't attach that file. Try again.");
}

// Separate from the upload texts because the same status reads differently here: 422 means too
// little text to save, not an unreadable file.
QString attachmentSaveFailureText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ChatStreamError &refusal) {
        if (refusal.kind() == ChatStreamError::Kind::http && refusal.status() == 422) {
            return QStringLiteral("Couldn't read enough text to save that file.");
        }
        if (refusal.kind() == ChatStreamError::Kind::minutesExhausted) {
            return refusal.minutesRefusal()->message;
        }
        if (refusal.kind() == ChatStreamError::Kind::cap) {
            return storageCapText(refusal);
        }
    } catch (...) {
        // Every other failure reads the same.
    }
    return QStringLiteral("Couldn't save that file. Try again.");
}

// Leaves the list untouched when no id matches, which saveAttachment relies on when it compares
// the lists.
void replaceFirstAttachment(QList<ChatAttachment> &list, const ChatAttachment &updated)
{
    for (ChatAttachment &attachment : list) {
        if (attachment.id == updated.id) {
            attachment = updated;
            return;
        }
    }
}

} // namespace

QCoro::Task<bool> ChatModel::attachFile(QByteArray data, QString name, QString mime)
{
    // Checked before the upload, so with three files pending a fourth is refused without a
    // request.
    if (m_attachments.size() >= kMaxAttachments) {
        setError(QStringLiteral("Up to three attachments per message."));
        co_return false;
    }
    setAttaching(true);
    QPointer<ChatModel> self(this);
    std::optional<ChatAttachment> attached;
    std::exception_ptr failure;
    try {
        QCoro::Task<ChatAttachment> uploading = m_client.uploadAttachment(std::move(data), std::move(name), std::move(mime));
        attached = co_await std::move(uploading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return false;
    }
    if (failure) {
        self->setError(attachFailureText(failure));
        self->setAttaching(false);
        co_return false;
    }
    // Starts from the list as it is after the upload, so a file removed in the meantime does not
    // come back.
    QList<ChatAttachment> attachments = self->m_attachments;
    attachments.append(*attached);
    self->setAttachments(std::move(attachments));
    self->setAttaching(false);
    co_return true;
}

void ChatModel::removeAttachment(const QString &attachmentId)
{
    QList<ChatAttachment> attachments = m_attachments;
    attachments.removeIf([&attachmentId](const ChatAttachment &attachment) { return attachment.id == attachmentId; });
    setAttachments(std::move(attachments));
}

void ChatModel::refuseTooLargeAttachment()
{
    setError(QString::fromLatin1(kAttachmentTooLargeText));
}

QCoro::Task<void> ChatModel::saveAttachment(QString attachmentId, std::optional<QUuid> turnId, std::optional<QString> folderId,
                                            std::optional<QString> folderDisplayName)
{
    QPointer<ChatModel> self(this);
    std::optional<ChatAttachment> saved;
    std::exception_ptr failure;
    try {
        QCoro::Task<ChatAttachment> saving = m_client.saveAttachment(attachmentId, std::move(folderId));
        saved = co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        self->setError(attachmentSaveFailureText(failure));
        co_return;
    }
    // The folder name comes from the caller and is put on the record before it is copied into the
    // pending list and the turn.
    saved->savedFolderName = folderDisplayName;
    QList<ChatAttachment> pending = self->m_attachments;
    replaceFirstAttachment(pending, *saved);
    // An attachment already sent with a question is usually no longer pending, and then the list
    // is not set again.
    if (pending != self->m_attachments) {
        self->setAttachments(std::move(pending));
    }
    // Without a turn id, just the pending list is updated.
    if (turnId) {
        if (Turn *turn = self->turnWithId(*turnId)) {
            replaceFirstAttachment(turn->attachments, *saved);
            Q_EMIT self->turnsChanged();
        }
    }
}

QCoro::Task<void> ChatModel::loadWebPreference()
{
    QPointer<ChatModel> self(this);
    std::optional<ChatWebPreference> fetched;
    try {
        QCoro::Task<ChatWebPreference> fetching = m_client.fetchChatPreferences();
        fetched = co_await std::move(fetching);
    } catch (...) {
        co_return; // a failed load is silent and leaves the preference as it was
    }
    if (!self) {
        co_return;
    }
    // Web search starts off and stays as the user set it while it remains available.
    const bool enabled = self->m_web && self->m_web->enabled && fetched->available;
    // If search was on and becomes unavailable, this stores off. A later load that finds it
    // available again still yields off, because the stored value is what counts, and the user has
    // to turn it on anew.
    self->m_web = ChatWebPreference{enabled, fetched->available};
    Q_EMIT self->stateChanged();
}

QCoro::Task<void> ChatModel::setWebSearch(bool on)
{
    QPointer<ChatModel> self(this);
    // The first switch has to learn whether search is available before it can be applied.
    if (!m_web) {
        QCoro::Task<void> loading = loadWebPreference();
        co_await std::move(loading);
    }
    // The preference is still empty if the load failed, and then the switch changes nothing.
    if (!self || !self->m_web || !self->m_web->available) {
        co_return;
    }
    self->m_web->enabled = on;
    Q_EMIT self->stateChanged();
}

QCoro::Task<bool> ChatModel::saveAnswerAsNote(QUuid turnId)
{
    const Turn *turn = turnWithId(turnId);
    if (!turn || turn->content.isEmpty()) {
        co_return false;
    }
    // A copy, since the turn may move or vanish while the requests are under way.
    const QString markdown = turn->content;
    // One client id per answer: a retry after a lost answer names the same note, and a note
    // made by an earlier attempt is written instead of a new one.
    AnswerNote &note = m_answerNotes[turnId];
    // Looking up an unknown turn inserts an empty entry, so an empty id marks the first attempt.
    if (note.clientId.isEmpty()) {
        note.clientId = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    }
    // Copied because the reference into the hash may not outlast the waits below, when another
    // save can insert an entry.
    const AnswerNote known = note;
    const std::optional<QString> folderId = m_folderScope ? std::optional<QString>(m_folderScope->id) : std::nullopt;
    QPointer<ChatModel> self(this);
    ChatClient &client = m_client;
    // Taken before the requests, so the edit time is that of this attempt and not of the service's
    // reply.
    const QDateTime editedAt = m_clock.now();
    try {
        QString noteId;
        if (known.noteId) {
            noteId = *known.noteId;
        } else {
            QCoro::Task<QString> creating = client.createNote(folderId, known.clientId);
            noteId = co_await std::move(creating);
            if (self) {
                // Recorded before the text is written: if saveNote then fails, the next attempt
                // skips createNote and writes into this note.
                self->m_answerNotes[turnId].noteId = noteId;
            }
        }
        QCoro::Task<void> saving = client.saveNote(noteId, markdown, editedAt);
        co_await std::move(saving);
    } catch (...) {
        if (self) {
            self->setError(QStringLiteral("Couldn't save that as a note. Try again."));
        }
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> ChatModel::saveSources(QUuid turnId, QList<ChatWebSource> sources, std::optional<QString> folderId,
                                         std::optional<QString> newFolderName, std::optional<QString> folderDisplayName)
{
    // Nothing to save counts as success and sends no request.
    if (sources.isEmpty()) {
        co_return true;
    }
    QPointer<ChatModel> self(this);
    std::optional<SavedSources> saved;
    try {
        // newFolderName is passed without a move because the folder name shown on the sources is
        // derived from it afterwards.
        QCoro::Task<SavedSources> saving = m_client.saveSources(std::move(sources), std::move(folderId), newFolderName);
        saved = co_await std::move(saving);
    } catch (...) {
        if (self) {
            self->setError(QStringLiteral("Couldn't save those sources. Try again."));
        }
        co_return false;
    }
    Turn *turn = self ? self->turnWithId(turnId) : nullptr;
    // The sources are already saved, so a missing turn or model still gives true.
    if (!turn) {
        co_return true;
    }
    const std::optional<QString> folderName = newFolderName ? newFolderName : folderDisplayName;
    for (const SavedSourceResult &result : std::as_const(saved->results)) {
        // The call can succeed while single sources fail; those keep their earlier state. With two
        // results, one of them failed, one source is marked as saved and the answer is still true.
        if (result.status == QLatin1String("failed")) {
            continue;
        }
        for (ChatWebSource &source : turn->webSources) {
            if (source.url == result.url) {
                source.savedItemId = result.userItemId;
                source.savedFolderName = folderName;
                // Urls are unique within a turn, so the first match is the only one.
                break;
            }
        }
    }
    Q_EMIT self->turnsChanged();
    co_return true;
}

// An unknown turn id changes nothing and sends no signal.
void ChatModel::toggleWebSourcesCollapsed(const QUuid &turnId)
{
    if (Turn *turn = turnWithId(turnId)) {
        turn->webSourcesCollapsed = !turn->webSourcesCollapsed;
        Q_EMIT turnsChanged();
    }
}

} // namespace quillary
