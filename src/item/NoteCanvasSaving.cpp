#include "NoteCanvasSaving.h"

#include "api/APIClient.h"
#include "api/APIError.h"
#include "api/TransportError.h"
#include "app/model/AppModel.h"
#include "app/model/ItemActions.h"
#include "app/model/SessionState.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"
#include "platform/NotificationBus.h"
#include "store/LibraryStore.h"
#include "store/NoteBirth.h"
#include "store/OpQueue.h"

#include <QHash>
#include <QPointer>
#include <QUuid>

namespace quillary {

namespace {

constexpr auto kCanvasSaveFailed = "item.note_canvas.save_failed";
const QChar kObjectReplacement(0xFFFC);

QString sourceDocId(const QString &itemId)
{
    return itemId + QStringLiteral(":source");
}

void writeCanvasDraft(LibraryStore *store, const QString &docId, const QString &text)
{
    // Written on the store's worker: a keystroke never waits behind a sync batch.
    if (store) {
        store->putDraft(docId, text);
    }
}

// The session a page was opened in is over: a later one began, or the account signed out (a
// page made while signed out has no session to send under either).
bool canvasSessionEnded(const AppModel *model, quint64 generation)
{
    return model && (!model->session().sameSession(generation) || model->session().phase() == SessionState::Phase::signedOut);
}

enum class CanvasFailure { save, deletion };

// Reports a failure of the canvas's work, unless it is one the work expects and survives: a
// request cut (Quit, a page left: the text is kept here and the final save goes on its own way)
// or, for a save or a read, a service out of reach (the client queued the write, and the queue
// delivers it later). What is refused or lost is reported.

void reportCanvasFailure(const std::exception_ptr &error, CanvasFailure kind = CanvasFailure::save)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
        return;
    } catch (const TransportError &) {
        if (kind == CanvasFailure::save) {
            return;
        }
    } catch (...) {
        // Reported below.
    }
    captureDiagnostic(QLatin1String(kCanvasSaveFailed), {}, error);
}

} // namespace

struct NoteCanvasSavingAccess {
    using Self = QPointer<NoteCanvasSaving>;
    using SaveRun = std::optional<ItemActions::NoteSaveRun>;

    // Counts a save of the page among those that sign-out and quit wait for.
    static void count(const Self &owner, SaveRun &run)
    {
        if (owner && owner->m_services.model) {
            run.emplace(&owner->m_services.model->actions());
        }
    }

    // The session a task of the page began in, to tell later whether it has ended (the page
    // may be gone by then).
    struct SessionOf {
        QPointer<AppModel> model;
        quint64 generation = 0;
        [[nodiscard]] bool ended() const { return canvasSessionEnded(model, generation); }
    };
    static SessionOf sessionOf(const Self &owner)
    {
        return owner ? SessionOf{owner->m_services.model, owner->m_session} : SessionOf{};
    }

    // A failure that the end of the session caused (the request cut, or refused for want of
    // it) is the sign-out's doing, not a failed save.
    static void reportUnlessEnded(const SessionOf &session, const std::exception_ptr &error)
    {
        if (!session.ended()) {
            reportCanvasFailure(error);
        }
    }

    static QCoro::Task<void> mainSave(Self self, std::function<QCoro::Task<bool>(QString, QString)> save, QString id, QString text)
    {
        bool ok = false;
        try {
            QCoro::Task<bool> saving = save(id, text);
            ok = co_await std::move(saving);
        } catch (...) {
            reportCanvasFailure(std::current_exception());
        }
        if (!self) {
            co_return;
        }
        if (!self->m_notice) {
            self->m_whisper = ok ? QStringLiteral("Saved on this computer") : QStringLiteral("Saved on this computer. It hasn't synced yet.");
            self->startClearing(NoteCanvasSaving::kWhisperMs, false);
            self->publishLine();
        }
        Q_EMIT self->mainSaveFinished(ok);
    }

    static QCoro::Task<void> saveOutput(Self owner, APIClient *api, QString itemId, QString noteId, QString text, bool final,
                                        Self reloadAfter)
    {
        if (!owner || owner->sessionEnded()) {
            // Made after its session ended: nothing is sent without it (the editor's local copy
            // keeps the text).
            co_return;
        }
        // Sign-out and quit wait for it, so it goes out under the session it was made in.
        SaveRun running;
        count(owner, running);
        const SessionOf session = sessionOf(owner);
        try {
            QCoro::Task<void> saving = api->saveItemOutput(itemId, noteId, text, final, false, QDateTime::currentDateTimeUtc());
            co_await std::move(saving);
        } catch (...) {
            // Queued by the client when worth retrying; the reload shows what the service holds.
            reportUnlessEnded(session, std::current_exception());
        }
        if (reloadAfter) {
            QCoro::Task<void> loading = reloadAfter->loadChildNotes();
            co_await std::move(loading);
        }
    }

    static QCoro::Task<void> draftSave(Self self, int generation, QString text, bool final)
    {
        if (!self || self->sessionEnded()) {
            co_return;
        }
        SaveRun running;
        count(self, running);
        const SessionOf session = sessionOf(self);
        APIClient *api = self->m_services.api;
        const QString itemId = self->m_item.userItemId;
        NoteCanvasSaving::DraftTab &tab = self->draftTab(generation);
        if (tab.id) {
            QCoro::Task<void> saving = saveOutput(self, api, itemId, *tab.id, text, final, final ? self : Self());
            co_await std::move(saving);
            if (self) {
                Q_EMIT self->draftSaveFinished();
            }
            co_return;
        }
        if (tab.creating) {
            // The running creation sends this newer text to its note once it is known.
            tab.waitingText = text;
            tab.waitingFinal = tab.waitingFinal || final;
            Q_EMIT self->draftSaveFinished();
            co_return;
        }
        if (text.trimmed().isEmpty()) {
            Q_EMIT self->draftSaveFinished();
            co_return;
        }
        const QString clientId = self->draftClientId(generation);
        tab.creating = true;
        std::optional<QString> created;
        try {
            QCoro::Task<QString> creating = api->createItemNote(itemId, text, clientId, false);
            created = co_await std::move(creating);
        } catch (...) {
            // The tab stays unborn; its next save tries again under the same client id.
            reportUnlessEnded(session, std::current_exception());
        }
        if (!self) {
            co_return;
        }
        // The tab's own record: a newer tab opened meanwhile is not touched.
        NoteCanvasSaving::DraftTab &ended = self->draftTab(generation);
        ended.creating = false;
        const std::optional<QString> waiting = std::exchange(ended.waitingText, std::nullopt);
        const bool waitingFinal = std::exchange(ended.waitingFinal, false);
        if (created) {
            ended.id = created;
        }
        if (!created) {
            if (waiting) {
                QCoro::Task<void> retrying = draftSave(self, generation, *waiting, waitingFinal);
                co_await std::move(retrying);
            }
            if (self) {
                Q_EMIT self->draftSaveFinished();
            }
            co_return;
        }
        // The creation carried this text but not the end of editing: a final save still goes.
        if (waiting && (*waiting != text || waitingFinal)) {
            QCoro::Task<void> saving = saveOutput(self, api, itemId, *created, *waiting, waitingFinal, Self());
            co_await std::move(saving);
        }
        if (self) {
            QCoro::Task<void> loading = self->loadChildNotes();
            co_await std::move(loading);
        }
        if (self) {
            Q_EMIT self->draftSaveFinished();
        }
    }

    static QCoro::Task<void> finishMain(Self self, AppModel *model, QString id, QString text, bool changed)
    {
        try {
            QCoro::Task<void> finishing = model->actions().finishNoteText(id, text, changed);
            co_await std::move(finishing);
        } catch (...) {
            reportCanvasFailure(std::current_exception());
        }
        if (self) {
            Q_EMIT self->mainFlushFinished();
        }
    }

    // Without text the note is committed as it is; with text NoteBirth decides, as for any save.
    static QCoro::Task<void> birth(Self self, NoteBirth *births, QString id, std::optional<QString> text)
    {
        std::optional<NoteBirth::Committed> committed;
        try {
            if (text) {
                QCoro::Task<NoteBirth::SaveTurn> deciding = births->beforeSave(id, *text);
                NoteBirth::SaveTurn turn = co_await std::move(deciding);
                committed = std::move(turn.born);
            } else {
                QCoro::Task<std::optional<NoteBirth::Committed>> committing = births->commitNote(id);
                committed = co_await std::move(committing);
            }
        } catch (...) {
            reportCanvasFailure(std::current_exception());
        }
        if (self && committed && self->m_services.model) {
            self->m_services.model->library().trackNoteBirth(committed->row, std::move(committed->creation), true);
        }
    }

    static QCoro::Task<void> openCreated(Self self, QString outputId)
    {
        if (!self) {
            co_return;
        }
        QCoro::Task<void> loading = self->loadChildNotes();
        co_await std::move(loading);
        if (self) {
            Q_EMIT self->openChildTab(outputId);
        }
    }

    static QCoro::Task<void> deleteChild(Self self, APIClient *api, QString itemId, QString noteId)
    {
        try {
            QCoro::Task<void> deleting = api->deleteItemOutput(itemId, noteId);
            co_await std::move(deleting);
        } catch (...) {
            // The reload below shows the note again when the service still has it. Nothing queues
            // the deletion, so only a cut request is no failure.
            reportCanvasFailure(std::current_exception(), CanvasFailure::deletion);
        }
        if (!self) {
            co_return;
        }
        Q_EMIT self->childNoteDeleted(noteId);
        QCoro::Task<void> loading = self->loadChildNotes();
        co_await std::move(loading);
        if (self) {
            Q_EMIT self->childDeleteFinished();
        }
    }

    static QCoro::Task<void> agentRefresh(Self self)
    {
        if (!self) {
            co_return;
        }
        QHash<QString, std::optional<QString>> before;
        for (const ItemNote &note : std::as_const(self->m_childNotes)) {
            before.insert(note.id, note.contentMd);
        }
        QCoro::Task<void> loading = self->loadChildNotes();
        co_await std::move(loading);
        if (!self) {
            co_return;
        }
        NotificationBus *bus = self->m_services.bus;
        const QList<ItemNote> after = self->m_childNotes;
        for (const ItemNote &note : after) {
            const auto known = before.constFind(note.id);
            if (known == before.constEnd() || *known == note.contentMd) {
                continue;
            }
            bus->post(QLatin1String(Notifications::kDocumentReplacedByServer),
                      {{QStringLiteral("docId"), note.id},
                       {QStringLiteral("markdown"), note.contentMd.value_or(QString())},
                       {QStringLiteral("quiet"), true}});
        }
        if (self) {
            Q_EMIT self->agentRefreshFinished();
        }
    }

    static QCoro::Task<void> settle(AppModel *model, QString id, QString body, std::optional<QString> title, int children, bool edited)
    {
        try {
            QCoro::Task<void> applying = model->actions().applyNoteChange(id, body, title, children, edited);
            co_await std::move(applying);
        } catch (...) {
            reportCanvasFailure(std::current_exception());
        }
    }
};

QString noteCanvasNoticeText(const SyncRefusal &refusal)
{
    switch (refusal.kind()) {
    case SyncRefusal::Kind::verificationRequired:
        return QStringLiteral("Saved on this device. Verify your email to sync your changes.");
    case SyncRefusal::Kind::noteLimit:
        return QStringLiteral("Saved on this device. This item already has the most notes it can hold, so this one can't sync.");
    case SyncRefusal::Kind::tooLarge:
        return QStringLiteral("Saved on this device. This is too large to sync.");
    case SyncRefusal::Kind::inTrash:
        return QStringLiteral("This item is in Trash. Your change is kept and will be saved if you restore it.");
    case SyncRefusal::Kind::changedElsewhere:
        return QStringLiteral("This changed on another device. Your version was saved as a separate note.");
    case SyncRefusal::Kind::combined:
        return QStringLiteral("Combined with changes from another device.");
    default:
        return QStringLiteral("Saved on this device. It hasn't synced yet.");
    }
}

NoteCanvasSaving::NoteCanvasSaving(LibraryItem item, Services services, QObject *parent)
    : QObject(parent), m_item(std::move(item)), m_services(std::move(services))
{
    if (!m_services.clock) {
        m_services.clock = &Clock::shared();
    }
    if (!m_services.api) {
        m_services.api = &APIClient::shared();
    }
    if (!m_services.bus) {
        m_services.bus = &NotificationBus::shared();
    }
    if (m_services.model) {
        m_session = m_services.model->session().sessionGeneration();
    }
    if (!m_services.saveMainNote && m_services.model) {
        AppModel *model = m_services.model;
        m_services.saveMainNote = [model](QString id, QString text) {
            return model->actions().saveNoteText(std::move(id), std::move(text));
        };
    }
}

NoteCanvasSaving::~NoteCanvasSaving()
{
    m_reads.cancel();
    cancelClearing();
}

bool NoteCanvasSaving::sessionEnded() const
{
    return canvasSessionEnded(m_services.model, m_session);
}

bool NoteCanvasSaving::creationOnItsWay() const
{
    if (!m_services.model) {
        return false;
    }
    const QString &id = m_item.userItemId;
    const OpQueue *queue = m_services.model->services().queue;
    return m_services.model->library().creatingNotes().contains(id) || (queue && queue->hasPendingCreateNote(id));
}

QString NoteCanvasSaving::noticeLine() const
{
    if (m_notice) {
        return noteCanvasNoticeText(*m_notice);
    }
    return m_whisper.value_or(QStringLiteral(" "));
}

void NoteCanvasSaving::publishLine()
{
    const QString line = noticeLine();
    if (line != m_lastLine) {
        m_lastLine = line;
        Q_EMIT noticeLineChanged(line);
    }
}

void NoteCanvasSaving::cancelClearing()
{
    if (m_clearTimer != 0) {
        m_services.clock->cancel(m_clearTimer);
        m_clearTimer = 0;
    }
}

void NoteCanvasSaving::startClearing(qint64 ms, bool notice)
{
    cancelClearing();
    m_clearTimer = m_services.clock->schedule(ms, [this, notice]() {
        m_clearTimer = 0;
        if (notice) {
            m_notice.reset();
        } else {
            m_whisper.reset();
        }
        publishLine();
    });
}

QString NoteCanvasSaving::draftClientId(int generation)
{
    DraftTab &tab = draftTab(generation);
    if (!tab.clientId) {
        tab.clientId = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    }
    return *tab.clientId;
}

const NoteCanvasSaving::DraftTab &NoteCanvasSaving::currentDraft() const
{
    static const DraftTab unborn;
    const auto found = m_draftTabs.constFind(m_generation);
    return found == m_draftTabs.constEnd() ? unborn : *found;
}

void NoteCanvasSaving::openDraftTab()
{
    // The earlier tab's record stays: its editor's final save still goes to its own note.
    ++m_generation;
}

void NoteCanvasSaving::mainLocalChange(const QString &text)
{
    writeCanvasDraft(m_services.store ? m_services.store() : nullptr, sourceDocId(m_item.userItemId), text);
    m_liveBody = text;
    m_edited = true;
    Q_EMIT mainTextChanged();
    commitBornNoteIfNotBlank(text);
}

void NoteCanvasSaving::mainSave(const QString &text)
{
    cancelClearing();
    m_whisper = QStringLiteral("Saving\u2026");
    publishLine();
    if (!m_services.saveMainNote) {
        return;
    }
    QCoro::Task<void> saving = NoteCanvasSavingAccess::mainSave(QPointer<NoteCanvasSaving>(this), m_services.saveMainNote, m_item.userItemId, text);
    Q_UNUSED(saving);
}

void NoteCanvasSaving::mainFlush(const QString &text, bool changed)
{
    if (!m_services.model) {
        return;
    }
    QCoro::Task<void> finishing = NoteCanvasSavingAccess::finishMain(QPointer<NoteCanvasSaving>(this), m_services.model, m_item.userItemId, text, changed);
    Q_UNUSED(finishing);
}

void NoteCanvasSaving::mainServerReplaced(const SyncRefusal &refusal)
{
    m_serverReplaced = true;
    m_notice = refusal;
    startClearing(kNoticeMs, true);
    publishLine();
}

void NoteCanvasSaving::childLocalChange(const QString &noteId, const QString &text)
{
    writeCanvasDraft(m_services.store ? m_services.store() : nullptr, noteId, text);
}

void NoteCanvasSaving::childSave(const QString &noteId, const QString &text)
{
    if (m_services.model) {
        m_services.model->library().touchItemActivity(m_item.userItemId);
    }
    QCoro::Task<void> saving =
        NoteCanvasSavingAccess::saveOutput(QPointer<NoteCanvasSaving>(this), m_services.api, m_item.userItemId, noteId, text, false, {});
    Q_UNUSED(saving);
}

void NoteCanvasSaving::childFlush(const QString &noteId, const QString &text, bool changed)
{
    if (!changed) {
        return;
    }
    QPointer<NoteCanvasSaving> self(this);
    QCoro::Task<void> saving = NoteCanvasSavingAccess::saveOutput(self, m_services.api, m_item.userItemId, noteId, text, true, self);
    Q_UNUSED(saving);
}

void NoteCanvasSaving::draftSave(const QString &text, std::optional<int> generation)
{
    if (m_services.model) {
        m_services.model->library().touchItemActivity(m_item.userItemId);
    }
    QCoro::Task<void> saving =
        NoteCanvasSavingAccess::draftSave(QPointer<NoteCanvasSaving>(this), generation.value_or(m_generation), text, false);
    Q_UNUSED(saving);
}

void NoteCanvasSaving::draftFlush(const QString &text, bool changed, std::optional<int> generation)
{
    if (!changed) {
        return;
    }
    QCoro::Task<void> saving =
        NoteCanvasSavingAccess::draftSave(QPointer<NoteCanvasSaving>(this), generation.value_or(m_generation), text, true);
    Q_UNUSED(saving);
}

void NoteCanvasSaving::createdDocument(const QString &outputId)
{
    if (m_services.model) {
        m_services.model->library().touchItemActivity(m_item.userItemId);
    }
    QCoro::Task<void> opening = NoteCanvasSavingAccess::openCreated(QPointer<NoteCanvasSaving>(this), outputId);
    Q_UNUSED(opening);
}

QCoro::Task<void> NoteCanvasSaving::loadChildNotes()
{
    QPointer<NoteCanvasSaving> self(this);
    const QString itemId = m_item.userItemId;
    if (sessionEnded() || (m_services.noteBirth && m_services.noteBirth->hasDraft(itemId))) {
        co_return;
    }
    LibraryStore *store = m_services.store ? m_services.store() : nullptr;
    if (m_childNotes.isEmpty() && store) {
        try {
            QCoro::Task<QList<ItemNote>> reading = store->cachedOutputs(itemId);
            const QList<ItemNote> cached = co_await std::move(reading);
            if (!self) {
                co_return;
            }
            m_childNotes.clear();
            for (const ItemNote &note : cached) {
                if (!note.kind || *note.kind == QStringLiteral("note")) {
                    m_childNotes.append(note);
                }
            }
            Q_EMIT childNotesChanged();
        } catch (...) {
            // The service's list follows; the local copy only fills the wait.
            reportCanvasFailure(std::current_exception());
        }
    }
    // Once its session ended (signed out while the store was read), the service is not asked;
    // nor about a note made here whose creation has not reached it yet (it has no child notes
    // there, and would be answered that no such item exists).
    if (!self || sessionEnded() || creationOnItsWay()) {
        co_return;
    }
    const NoteCanvasSavingAccess::SessionOf session = NoteCanvasSavingAccess::sessionOf(self);
    APIClient *api = m_services.api;
    try {
        QCoro::Task<QList<ItemNote>> fetching = api->fetchItemOutputs(itemId, false, m_reads.token());
        QList<ItemNote> notes = co_await std::move(fetching);
        if (self) {
            self->m_childNotes = notes;
            Q_EMIT self->childNotesChanged();
        }
    } catch (const APIError &error) {
        // The list stays as it was. A note made here whose creation has not reached the service
        // yet is not known there: it has no child notes, and that is no failure.
        if (error.httpStatus().value_or(0) != 404) {
            NoteCanvasSavingAccess::reportUnlessEnded(session, std::current_exception());
        }
    } catch (...) {
        NoteCanvasSavingAccess::reportUnlessEnded(session, std::current_exception());
    }
}

void NoteCanvasSaving::commitBornNote()
{
    if (!m_services.noteBirth) {
        return;
    }
    QCoro::Task<void> birth =
        NoteCanvasSavingAccess::birth(QPointer<NoteCanvasSaving>(this), m_services.noteBirth, m_item.userItemId, std::nullopt);
    Q_UNUSED(birth);
}

void NoteCanvasSaving::commitBornNoteIfNotBlank(const QString &text)
{
    // Asked on every keystroke: NoteBirth answers at once for a note that is not a draft.
    if (!m_services.noteBirth) {
        return;
    }
    QCoro::Task<void> birth = NoteCanvasSavingAccess::birth(QPointer<NoteCanvasSaving>(this), m_services.noteBirth, m_item.userItemId, text);
    Q_UNUSED(birth);
}

void NoteCanvasSaving::deleteChildNote(const QString &noteId)
{
    QCoro::Task<void> deleting =
        NoteCanvasSavingAccess::deleteChild(QPointer<NoteCanvasSaving>(this), m_services.api, m_item.userItemId, noteId);
    Q_UNUSED(deleting);
}

void NoteCanvasSaving::refreshAfterAgent()
{
    QCoro::Task<void> refreshing = NoteCanvasSavingAccess::agentRefresh(QPointer<NoteCanvasSaving>(this));
    Q_UNUSED(refreshing);
}

void NoteCanvasSaving::settleNote(const QString &title, const std::optional<QString> &markdown)
{
    if (!m_services.model) {
        return;
    }
    QString body = QString(kObjectReplacement);
    if (!m_serverReplaced) {
        if (m_liveBody) {
            body = *m_liveBody;
        } else if (markdown) {
            body = *markdown;
        }
    }
    const DraftTab &draft = currentDraft();
    const int children = static_cast<int>(m_childNotes.size()) + ((draft.id || draft.creating) ? 1 : 0);
    QCoro::Task<void> settling = NoteCanvasSavingAccess::settle(m_services.model, m_item.userItemId, body, title, children, m_edited);
    Q_UNUSED(settling);
}

} // namespace quillary
