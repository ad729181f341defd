#include "NoteCanvasSaving.h"

#include "api/APIClient.h"
#include "app/model/MacModel.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"
#include "store/LibraryStore.h"
#include "store/NoteBirth.h"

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
    if (!store) {
        return;
    }
    try {
        store->writeBlocking([store, docId, text](Database &db) { store->saveLocalDraft(db, docId, text); });
    } catch (...) {
        // The editor keeps the text; the service save still carries it.
        captureDiagnostic(QLatin1String(kCanvasSaveFailed), {}, std::current_exception());
    }
}

} // namespace

struct NoteCanvasSavingAccess {
    using Self = QPointer<NoteCanvasSaving>;

    static QCoro::Task<void> mainSave(Self self, std::function<QCoro::Task<bool>(QString, QString)> save, QString id, QString text)
    {
        bool ok = false;
        try {
            QCoro::Task<bool> saving = save(id, text);
            ok = co_await std::move(saving);
        } catch (...) {
            captureDiagnostic(QLatin1String(kCanvasSaveFailed), {}, std::current_exception());
        }
        if (!self) {
            co_return;
        }
        if (!self->m_notice) {
            self->m_whisper = ok ? QStringLiteral("Saved on this Mac") : QStringLiteral("Saved on this Mac. It hasn't synced yet.");
            self->startClearing(NoteCanvasSaving::kWhisperMs, false);
            self->publishLine();
        }
        Q_EMIT self->mainSaveFinished(ok);
    }

    static QCoro::Task<void> saveOutput(APIClient *api, QString itemId, QString noteId, QString text, bool final, Self reloadAfter)
    {
        try {
            QCoro::Task<void> saving = api->saveItemOutput(itemId, noteId, text, final, false, QDateTime::currentDateTimeUtc());
            co_await std::move(saving);
        } catch (...) {
            // Queued by the client when worth retrying; the reload shows what the service holds.
            captureDiagnostic(QLatin1String(kCanvasSaveFailed), {}, std::current_exception());
        }
        if (reloadAfter) {
            QCoro::Task<void> loading = reloadAfter->loadChildNotes();
            co_await std::move(loading);
        }
    }

    static QCoro::Task<void> draftSave(Self self, QString text, bool final)
    {
        if (!self) {
            co_return;
        }
        APIClient *api = self->m_services.api;
        const QString itemId = self->m_item.userItemId;
        if (self->m_draftId) {
            QCoro::Task<void> saving = saveOutput(api, itemId, *self->m_draftId, text, final, final ? self : Self());
            co_await std::move(saving);
            if (self) {
                Q_EMIT self->draftSaveFinished();
            }
            co_return;
        }
        if (self->m_creating) {
            // The running creation sends this newer text to its note once it is known.
            self->m_waitingText = text;
            self->m_waitingFinal = self->m_waitingFinal || final;
            Q_EMIT self->draftSaveFinished();
            co_return;
        }
        if (text.trimmed().isEmpty()) {
            Q_EMIT self->draftSaveFinished();
            co_return;
        }
        const int generation = self->m_generation;
        const QString clientId = self->draftClientId();
        self->m_creating = true;
        std::optional<QString> created;
        try {
            QCoro::Task<QString> creating = api->createItemNote(itemId, text, clientId, false);
            created = co_await std::move(creating);
        } catch (...) {
            // The tab stays unborn; its next save tries again under the same client id.
            captureDiagnostic(QLatin1String(kCanvasSaveFailed), {}, std::current_exception());
        }
        if (!self) {
            co_return;
        }
        const bool current = self->m_generation == generation;
        std::optional<QString> waiting;
        bool waitingFinal = false;
        if (current) {
            self->m_creating = false;
            waiting = std::exchange(self->m_waitingText, std::nullopt);
            waitingFinal = std::exchange(self->m_waitingFinal, false);
            if (created) {
                self->m_draftId = created;
            }
        }
        if (!created) {
            if (current && waiting) {
                QCoro::Task<void> retrying = draftSave(self, *waiting, waitingFinal);
                co_await std::move(retrying);
            }
            if (self) {
                Q_EMIT self->draftSaveFinished();
            }
            co_return;
        }
        if (waiting && *waiting != text) {
            QCoro::Task<void> saving = saveOutput(api, itemId, *created, *waiting, waitingFinal, Self());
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

    static QCoro::Task<void> finishMain(MacModel *model, QString id, QString text, bool changed)
    {
        try {
            QCoro::Task<void> finishing = model->finishNoteText(id, text, changed);
            co_await std::move(finishing);
        } catch (...) {
            captureDiagnostic(QLatin1String(kCanvasSaveFailed), {}, std::current_exception());
        }
    }

    static QCoro::Task<void> birth(Self self, NoteBirth *births, QString id, QString text)
    {
        std::optional<NoteBirth::Committed> committed;
        try {
            QCoro::Task<std::optional<NoteBirth::Committed>> committing = births->commitIfNotBlank(id, text);
            committed = co_await std::move(committing);
        } catch (...) {
            captureDiagnostic(QLatin1String(kCanvasSaveFailed), {}, std::current_exception());
        }
        if (self && committed && self->m_services.model) {
            self->m_services.model->trackNoteBirth(committed->row, std::move(committed->creation), true);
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

    static QCoro::Task<void> settle(MacModel *model, QString id, QString body, std::optional<QString> title, int children, bool edited)
    {
        try {
            QCoro::Task<void> applying = model->applyNoteChange(id, body, title, children, edited);
            co_await std::move(applying);
        } catch (...) {
            captureDiagnostic(QLatin1String(kCanvasSaveFailed), {}, std::current_exception());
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
    if (!m_services.saveMainNote && m_services.model) {
        MacModel *model = m_services.model;
        m_services.saveMainNote = [model](QString id, QString text) { return model->saveNoteText(std::move(id), std::move(text)); };
    }
}

NoteCanvasSaving::~NoteCanvasSaving()
{
    cancelClearing();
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

QString NoteCanvasSaving::draftClientId()
{
    if (!m_draftClientId) {
        m_draftClientId = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    }
    return *m_draftClientId;
}

void NoteCanvasSaving::openDraftTab()
{
    ++m_generation;
    m_draftId.reset();
    m_creating = false;
    m_draftClientId.reset();
    m_waitingText.reset();
    m_waitingFinal = false;
}

void NoteCanvasSaving::mainLocalChange(const QString &text)
{
    writeCanvasDraft(m_services.store ? m_services.store() : nullptr, sourceDocId(m_item.userItemId), text);
    m_liveBody = text;
    m_edited = true;
    if (m_services.noteBirth) {
        QCoro::Task<void> birth = NoteCanvasSavingAccess::birth(QPointer<NoteCanvasSaving>(this), m_services.noteBirth, m_item.userItemId, text);
        Q_UNUSED(birth);
    }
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
    QCoro::Task<void> finishing = NoteCanvasSavingAccess::finishMain(m_services.model, m_item.userItemId, text, changed);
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
        m_services.model->touchItemActivity(m_item.userItemId);
    }
    QCoro::Task<void> saving = NoteCanvasSavingAccess::saveOutput(m_services.api, m_item.userItemId, noteId, text, false, {});
    Q_UNUSED(saving);
}

void NoteCanvasSaving::childFlush(const QString &noteId, const QString &text, bool changed)
{
    if (!changed) {
        return;
    }
    QCoro::Task<void> saving =
        NoteCanvasSavingAccess::saveOutput(m_services.api, m_item.userItemId, noteId, text, true, QPointer<NoteCanvasSaving>(this));
    Q_UNUSED(saving);
}

void NoteCanvasSaving::draftSave(const QString &text)
{
    if (m_services.model) {
        m_services.model->touchItemActivity(m_item.userItemId);
    }
    QCoro::Task<void> saving = NoteCanvasSavingAccess::draftSave(QPointer<NoteCanvasSaving>(this), text, false);
    Q_UNUSED(saving);
}

void NoteCanvasSaving::draftFlush(const QString &text, bool changed)
{
    if (!changed) {
        return;
    }
    QCoro::Task<void> saving = NoteCanvasSavingAccess::draftSave(QPointer<NoteCanvasSaving>(this), text, true);
    Q_UNUSED(saving);
}

void NoteCanvasSaving::createdDocument(const QString &outputId)
{
    if (m_services.model) {
        m_services.model->touchItemActivity(m_item.userItemId);
    }
    QCoro::Task<void> opening = NoteCanvasSavingAccess::openCreated(QPointer<NoteCanvasSaving>(this), outputId);
    Q_UNUSED(opening);
}

QCoro::Task<void> NoteCanvasSaving::loadChildNotes()
{
    QPointer<NoteCanvasSaving> self(this);
    const QString itemId = m_item.userItemId;
    if (m_services.noteBirth && m_services.noteBirth->hasDraft(itemId)) {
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
            captureDiagnostic(QLatin1String(kCanvasSaveFailed), {}, std::current_exception());
        }
    }
    APIClient *api = m_services.api;
    try {
        QCoro::Task<QList<ItemNote>> fetching = api->fetchItemOutputs(itemId, false);
        QList<ItemNote> notes = co_await std::move(fetching);
        if (self) {
            self->m_childNotes = notes;
            Q_EMIT self->childNotesChanged();
        }
    } catch (...) {
        // The list stays as it was.
        captureDiagnostic(QLatin1String(kCanvasSaveFailed), {}, std::current_exception());
    }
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
    const int children = static_cast<int>(m_childNotes.size()) + ((m_draftId || m_creating) ? 1 : 0);
    QCoro::Task<void> settling = NoteCanvasSavingAccess::settle(m_services.model, m_item.userItemId, body, title, children, m_edited);
    Q_UNUSED(settling);
}

} // namespace quillary
