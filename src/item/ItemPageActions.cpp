// The item page's actions: Adapt, transcription, the editors' saves, the draft note and the
// Source tab's save. Each task holds the page state it started from.
#include "item/ItemPageState.h"

#include "api/APIError.h"
#include "platform/Diagnostics.h"

#include <QUuid>

#include <coroutine>
#include <vector>

namespace quillary {

// One creation of a draft note, awaited by every save of the draft that overlaps it.
struct ItemPageState::DraftCreation {
    // Set by finish() before any waiter runs; a save that arrives later reads the answer without
    // suspending.
    bool finished = false;
    // Empty before the end as well as after a failed creation; only together with finished does
    // empty mean failure.
    std::optional<QString> id;
    std::vector<std::coroutine_handle<>> waiters;

    // Stores the answer first, since each resumed save reads it at once. The saves run inside this
    // call, in the order they began to wait, each up to its next suspension. The list is moved out
    // so that the loop walks a vector nothing else can reach.
    void finish(std::optional<QString> value)
    {
        id = std::move(value);
        finished = true;
        auto pending = std::move(waiters);
        for (auto handle : pending)
            handle.resume();
    }

    // Shares ownership of the creation, so the answer stays readable after newDraft() or a failed
    // save has reset m_draftCreation.
    struct Awaiter {
        std::shared_ptr<DraftCreation> creation;
        // A creation can finish before it is awaited, because its task starts at once. Suspending
        // then would add the save to a list that finish() has already emptied, and it would never
        // resume.
        bool await_ready() const { return creation->finished; }
        void await_suspend(std::coroutine_handle<> handle) { creation->waiters.push_back(handle); }
        std::optional<QString> await_resume() const { return creation->id; }
    };
};


namespace {

const QString kAdaptFailedText = QStringLiteral("Couldn't start the adaptive summary. Try again.");
const QString kSharedLimitText = QStringLiteral("Shared AI usage limit reached. Check Settings for your allowance.");
const QString kTranscribeFailedText = QStringLiteral("Couldn't start the transcription. Try again.");
const QString kTranscriptionUnfinishedText = QStringLiteral("Transcription didn't finish. Try again.");
const QString kDraftCreateFailedText = QStringLiteral("Couldn't create the note. Your text is kept on this device.");

} // namespace

void ItemPageState::requestAdapt()
{
    // An item that needs a transcript gets the dialog first, unless its skip reason is the one
    // tested here; then the request goes out directly.
    if (!needsTranscript() || m_item.transformSkippedReason == QStringLiteral("deferred_by_user")) {
        startAdapt();
        return;
    }
    transcriptDialog = TranscriptDialog::adapt;
    Q_EMIT changed();
}

// Clears what an earlier attempt left, shows the summary tab and starts a new run, so it can also
// be called while a run is under way.
void ItemPageState::startAdapt()
{
    adaptRequested = true;
    adaptError.reset();
    adaptRefusal.reset();
    minutesRefusal.reset();
    summaryStream.reset();
    tab = ItemTab::summary();
    // The earlier run keeps its own token, so it must be cancelled before emplace() replaces the
    // source.
    if (m_adaptCancel)
        m_adaptCancel->cancel();
    m_adaptCancel.emplace();
    Q_EMIT changed();
    // Dropping the task does not stop it: a QCoro coroutine runs on by itself, and the shared
    // pointer passed in keeps this state alive until it ends.
    QCoro::Task<void> adapting = runAdapt(shared_from_this(), m_adaptCancel->token());
}

// Sends the request, waits for a transcription if the service answers that one comes first,
// reloads the source and then follows the summary stream. A failed request ends the run in
// handleAdaptError().
QCoro::Task<void> ItemPageState::runAdapt(std::shared_ptr<ItemPageState> self, CancelToken cancel)
{
    bool transcribingFirst = false;
    try {
        QCoro::Task<bool> request = self->m_services.adaptItem(self->m_item.userItemId);
        transcribingFirst = co_await std::move(request);
    } catch (...) {
        self->handleAdaptError(std::current_exception());
        co_return;
    }
    if (transcribingFirst) {
        self->adaptTranscribing = true;
        Q_EMIT self->changed();
        co_await self->waitForTranscription(cancel);
        self->adaptTranscribing = false;
        try {
            // The source loaded earlier predates the transcription, so it is fetched again.
            QCoro::Task<SourceState> fetching = self->m_services.fetchSourceState(self->m_item.userItemId, {}, {});
            SourceState state = co_await std::move(fetching);
            self->source = std::move(state);
        } catch (...) {
            self->source.reset(); // shown as no source until the page loads again
        }
        Q_EMIT self->changed();
    }
    // A run that startAdapt() has replaced stops here and does not follow the stream beside its
    // successor.
    if (cancel.isCancelled())
        co_return;
    co_await self->followSummaryStream(cancel);
}

// Sorts the failure by rethrowing it, picks the text to show and notes whether the item has to be
// fetched again. The request counts as not made from here on.
void ItemPageState::handleAdaptError(std::exception_ptr error)
{
    adaptRequested = false;
    bool refresh = false;
    try {
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        switch (e.kind()) {
        case APIError::Kind::minutesExhausted:
            // The refusal is read without a check: an error of this kind is taken to carry one.
            adaptError = e.minutesRefusal()->message;
            minutesRefusal = SaveRefusalNotice{e.minutesRefusal()->message};
            break;
        case APIError::Kind::usageLimited:
            adaptError = e.usageRefusal()->message;
            adaptRefusal = *e.usageRefusal();
            refresh = true;
            break;
        case APIError::Kind::verificationRequiredForAI:
            adaptError = e.message().value_or(QString());
            refresh = true;
            break;
        case APIError::Kind::cap:
            break; // the cap notice of the app model speaks for it
        default:
            // For status 429 a message from the service is preferred; the fixed text stands in
            // when it is absent or empty.
            if (e.kind() == APIError::Kind::http && e.status() == 429) {
                adaptError = e.message() && !e.message()->isEmpty() ? *e.message() : kSharedLimitText;
                refresh = true;
            } else {
                adaptError = kAdaptFailedText;
            }
        }
    } catch (...) {
        adaptError = kAdaptFailedText;
    }
    // Announced before the refresh, so the error text does not wait for the network.
    Q_EMIT changed();
    if (refresh) {
        QCoro::Task<void> refreshing = refreshItem();
    }
}

void ItemPageState::startTranscription()
{
    // A second click during a run does nothing, and neither does an item that is not waiting for a
    // start.
    if (transcribing || !transcriptionAwaitsStart(m_item, source))
        return;
    // Set before the task is created, because the task runs at once; runTranscription() clears it
    // when everything is settled.
    transcribing = true;
    transcribeError.reset();
    minutesRefusal.reset();
    Q_EMIT changed();
    QCoro::Task<void> running = runTranscription(shared_from_this(), false);
}

void ItemPageState::startTranscriptionRetry()
{
    // Same guard as for a first start, but the item must be in the state where a retry is the
    // action on offer.
    if (transcribing || transcriptionAction(m_item, source) != TranscriptionAction::retry)
        return;
    transcribing = true;
    transcribeError.reset();
    minutesRefusal.reset();
    Q_EMIT changed();
    QCoro::Task<void> running = runTranscription(shared_from_this(), true);
}

QCoro::Task<void> ItemPageState::runTranscription(std::shared_ptr<ItemPageState> self, bool retry)
{
    std::exception_ptr failure;
    // Three outcomes: true waits for the transcription and then settles, false settles at once,
    // and empty means the request failed.
    std::optional<bool> wait;
    try {
        if (retry) {
            QCoro::Task<void> request = self->m_services.retryTranscription(self->m_item.userItemId);
            co_await std::move(request);
            wait = true;
        } else {
            QCoro::Task<bool> request = self->m_services.transcribeItem(self->m_item.userItemId);
            wait = co_await std::move(request);
        }
    } catch (const APIError &e) {
        if (retry && e.kind() == APIError::Kind::http && e.status() == 409)
            wait = false; // already running or done: only settle
        else
            failure = std::current_exception();
    } catch (...) {
        // Failures are kept and dealt with after the try block, since C++ does not allow co_await
        // inside a catch handler.
        failure = std::current_exception();
    }
    if (wait)
        co_await runSettleTranscription(self, *wait);
    else if (failure)
        self->handleTranscriptionError(failure, retry);
    // Cleared only after settling, so no second run can begin while the transcript is still being
    // fetched.
    self->transcribing = false;
    Q_EMIT self->changed();
    // Asked for after failures too, and not awaited. The callback is optional.
    if (self->m_services.refreshUsage) {
        QCoro::Task<void> usage = self->m_services.refreshUsage();
    }
}

// Brings the page up to date once the service has dealt with the request: source first, then item,
// then the choice between the Source tab and an error text.
QCoro::Task<void> ItemPageState::runSettleTranscription(std::shared_ptr<ItemPageState> self, bool wait)
{
    // The token is a fresh one that belongs to no cancel source here, so startAdapt() does not cut
    // this wait short.
    if (wait)
        co_await self->waitForTranscription(CancelToken());
    try {
        QCoro::Task<SourceState> fetching = self->m_services.fetchSourceState(self->m_item.userItemId, {}, {});
        SourceState state = co_await std::move(fetching);
        self->source = std::move(state);
    } catch (...) {
        self->source.reset(); // the text below says the transcript is missing
    }
    co_await self->refreshItem();
    // The fetched transcript decides, not the wait: a missing or empty one counts as unfinished,
    // even when the request itself went through.
    if (self->source && self->source->transcript && !self->source->transcript->isEmpty())
        self->tab = ItemTab::source();
    else
        self->transcribeError = kTranscriptionUnfinishedText;
    Q_EMIT self->changed();
}

// A cap error stays silent only for a first start; on a retry it falls through to the general
// text.
void ItemPageState::handleTranscriptionError(std::exception_ptr error, bool retry)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        if (e.kind() == APIError::Kind::minutesExhausted) {
            transcribeError = e.minutesRefusal()->message;
            minutesRefusal = SaveRefusalNotice{e.minutesRefusal()->message};
        } else if (e.kind() == APIError::Kind::verificationRequiredForAI) {
            transcribeError = e.message().value_or(QString());
        } else if (e.kind() == APIError::Kind::cap && !retry) {
            // the cap notice of the app model speaks for it
        } else {
            transcribeError = kTranscribeFailedText;
        }
    } catch (...) {
        transcribeError = kTranscribeFailedText;
    }
}

void ItemPageState::newDraft()
{
    // Saves of the previous draft that are still waiting compare this number and then leave the
    // new draft's id and error alone.
    ++draftGeneration;
    draftNoteId.reset();
    // Only lets go of the creation; one under way runs on, and its waiting saves hold it
    // themselves.
    m_draftCreation.reset();
    draftError.reset();
    // One id per draft, used for the kept copy and for the creation alike, so both refer to the
    // same draft.
    draftClientId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    draftSeed.clear();
    tab = ItemTab::draftNote();
    Q_EMIT changed();
}

void ItemPageState::offerKeptDraft(const KeptDraftNote &kept)
{
    ++draftGeneration;
    draftNoteId.reset();
    m_draftCreation.reset();
    draftError.reset();
    // The same client id: a creation that reached the service after all is not made twice.
    draftClientId = kept.clientId;
    // Starts from the kept text, where newDraft() starts from an empty one.
    draftSeed = kept.markdown;
    tab = ItemTab::draftNote();
    Q_EMIT changed();
}

// Keeps a copy on the device only until the note exists; with draftNoteId set, saves go to the
// note itself. Both tasks are started and not awaited.
void ItemPageState::keepDraftText(const QString &markdown)
{
    if (draftNoteId || !m_services.keepDraft)
        return;
    // A draft typed back to nothing keeps nothing: a blank copy would count as unsent for ever.
    if (markdown.trimmed().isEmpty()) {
        if (m_services.dropDraft) {
            QCoro::Task<void> dropping = m_services.dropDraft(m_item.userItemId, draftClientId);
        }
        return;
    }
    QCoro::Task<void> keeping = m_services.keepDraft(m_item.userItemId, draftClientId, markdown);
}

// Keeps the text, creates the note, then drops the kept copy, in that order, so a failed creation
// leaves the text on the device. Failures are reported and become an empty answer, which lets the
// caller reach finish() and resume the waiting saves.
QCoro::Task<std::optional<QString>> ItemPageState::runDraftCreation(std::shared_ptr<ItemPageState> self, QString markdown,
                                                                    QString clientId)
{
    try {
        if (self->m_services.keepDraft) {
            QCoro::Task<void> keeping = self->m_services.keepDraft(self->m_item.userItemId, clientId, markdown);
            // Awaited, so the copy is stored before the creation request goes out.
            co_await std::move(keeping);
        }
        QCoro::Task<QString> creating = self->m_services.createItemNote(self->m_item.userItemId, markdown, clientId);
        QString id = co_await std::move(creating);
        // Created, or queued to be created (the queue holds the text then): either way the kept
        // copy is done, and left behind it would count as unsent forever.
        if (self->m_services.dropDraft) {
            QCoro::Task<void> dropping = self->m_services.dropDraft(self->m_item.userItemId, clientId);
            co_await std::move(dropping);
        }
        co_return id;
    } catch (const std::exception &e) {
        captureDiagnostic(QString::fromLatin1(DiagnosticEvents::kChildCreateRefused), {}, e);
    } catch (...) {
        captureDiagnostic(QString::fromLatin1(DiagnosticEvents::kChildCreateRefused), {}, std::current_exception());
    }
    co_return std::nullopt;
}

// Runs the creation and hands its answer to every save waiting on it.
QCoro::Task<void> ItemPageState::runDraftCreationFor(std::shared_ptr<ItemPageState> self, std::shared_ptr<DraftCreation> creation,
                                                     QString markdown, QString clientId)
{
    QCoro::Task<std::optional<QString>> creating = runDraftCreation(std::move(self), std::move(markdown), std::move(clientId));
    std::optional<QString> id = co_await std::move(creating);
    creation->finish(std::move(id));
}

// Saves to the note if it exists; otherwise starts its creation or joins the one under way.
// Example: a save of "A" starts the creation and a save of "AB" arrives before it ends; both wait,
// and when the id comes the second sends "AB" to that note. Without this the overlapping saves
// would each create a note.
QCoro::Task<void> ItemPageState::saveDraftNote(QString markdown, bool final)
{
    // The members are used after each wait, so the coroutine holds the state alive itself.
    auto self = shared_from_this();
    if (draftNoteId) {
        try {
            QCoro::Task<void> saving = m_services.saveItemOutput(m_item.userItemId, *draftNoteId, markdown, final);
            co_await std::move(saving);
        } catch (...) {
            // The save queues itself offline; the next save carries newer text.
        }
        if (final)
            co_await loadOutputs();
        co_return;
    }
    // Blank text creates no note, but once a creation is under way a blank save goes on, as the
    // user may have emptied the text that is being created.
    if (!m_draftCreation && markdown.trimmed().isEmpty())
        co_return;
    // Taken before the wait, so that a draft begun meanwhile can be told apart from this one.
    const int gen = draftGeneration;
    // True when another save started the creation, so the note was created with that save's text
    // and this one's still has to be sent.
    const bool earlier = m_draftCreation != nullptr;
    if (!m_draftCreation) {
        auto creation = std::make_shared<DraftCreation>();
        // Stored before the task starts, so any save that comes in while it runs finds the
        // creation and joins it.
        m_draftCreation = creation;
        draftError.reset();
        QCoro::Task<void> starting = runDraftCreationFor(self, creation, markdown, draftClientId);
    }
    auto creation = m_draftCreation;
    // A named awaiter: GCC 12 destroys a temporary one twice, releasing the creation early.
    DraftCreation::Awaiter waiting{creation};
    const std::optional<QString> id = co_await waiting;
    if (!id) {
        // Of several saves waiting on a failed creation, each does this as long as the draft is
        // the same. Letting go of the failed creation allows the next save to try again with the
        // same client id.
        if (draftGeneration == gen) {
            m_draftCreation.reset();
            draftError = kDraftCreateFailedText;
            Q_EMIT changed();
        }
        co_return;
    }
    if (earlier) {
        try {
            QCoro::Task<void> saving = m_services.saveItemOutput(m_item.userItemId, *id, markdown, final);
            co_await std::move(saving);
        } catch (...) {
            // The save queues itself offline; the next save carries newer text.
        }
    }
    // The note exists either way, but its id belongs to the page only if the draft is still the
    // one that was saved.
    if (draftGeneration == gen) {
        draftNoteId = id;
        draftError.reset();
    }
    co_await loadOutputs();
}

void ItemPageState::saveDocumentEdit(const QString &outputId, const QString &markdown, bool finalize, bool fetchItem)
{
    // Only saves in the course of editing count as activity here; the finalizing save does not
    // touch it.
    if (!finalize && m_services.touchItemActivity)
        m_services.touchItemActivity(m_item.userItemId);
    QCoro::Task<void> saving = runDocumentSave(shared_from_this(), outputId, markdown, finalize, fetchItem);
}

QCoro::Task<void> ItemPageState::runDocumentSave(std::shared_ptr<ItemPageState> self, QString outputId, QString markdown,
                                                 bool finalize, bool fetchItem)
{
    try {
        QCoro::Task<void> saving = self->m_services.saveItemOutput(self->m_item.userItemId, outputId, markdown, finalize);
        co_await std::move(saving);
    } catch (...) {
        // The save queues itself offline and reports refusals itself.
    }
    // Saves in the course of editing end here; only the finalizing one reloads the outputs, after
    // the item if that was asked for.
    if (!finalize)
        co_return;
    if (fetchItem)
        co_await self->refreshItem();
    co_await self->loadOutputs();
}

void ItemPageState::openCreatedDocument(const QString &outputId)
{
    if (m_services.touchItemActivity)
        m_services.touchItemActivity(m_item.userItemId);
    QCoro::Task<void> opening = runOpenCreated(shared_from_this(), outputId);
}

QCoro::Task<void> ItemPageState::runOpenCreated(std::shared_ptr<ItemPageState> self, QString outputId)
{
    // The outputs are loaded before the tab is chosen, so the new document can be among them when
    // its tab opens.
    co_await self->loadOutputs();
    self->setTab(ItemTab::note(outputId));
}

// A failed send throws to the caller and leaves the source as it was. After a successful one the
// source is the fetched state or, if that fetch fails, the old state with the sent text put in.
QCoro::Task<void> ItemPageState::saveSource(QString text)
{
    auto self = shared_from_this();
    const QString id = m_item.userItemId;
    QCoro::Task<void> sending = m_services.updateItemTranscript(id, text);
    co_await std::move(sending);
    if (m_services.touchItemActivity)
        m_services.touchItemActivity(id);
    // The text reached the service, so it is the source from now on: a failed refresh must not
    // leave the replaced text in place, or the next edit would start from it and overwrite the
    // correction.
    std::optional<SourceState> fresh;
    try {
        QCoro::Task<SourceState> fetching = m_services.fetchSourceState(id, {}, {});
        fresh = co_await std::move(fetching);
    } catch (...) {
        fresh.reset(); // keep the sent text, below
    }
    if (fresh) {
        source = std::move(fresh);
    } else {
        SourceState kept = source.value_or(SourceState{});
        kept.transcript = text;
        // The blocks belong to the replaced text and would contradict the new transcript; the
        // other fields of the old state stay.
        kept.transcriptBlocks.reset();
        source = std::move(kept);
    }
    Q_EMIT changed();
}

} // namespace quillary
