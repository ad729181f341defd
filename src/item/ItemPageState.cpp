/*
 * Loads and holds what the item page shows, and emits changed as parts of it arrive. loadPage
 * takes one of two paths: a note item shows its local text and then asks the service, while other
 * items fetch source and outputs, then a kept draft. Both go on to the share link and, if a
 * summary is awaited, to following its stream or refreshing the item once. Calls to the rest of
 * the app go through the function table built by fromModel. The work runs in coroutines that hold
 * the page alive and check for cancellation between steps.
 */
#include "item/ItemPageState.h"

#include "api/APIError.h"
#include "api/LibraryItemDisplay.h"
#include "endpoints/TransformEvent.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"
#include "platform/NotificationBus.h"
#include "platform/QuillaryError.h"
#include "store/LibraryStore.h"

#include <QDateTime>
#include <QUuid>

#include <coroutine>
#include <vector>

namespace quillary {

namespace {

const QString kReplacedNotice = QStringLiteral("quillary.documentReplacedByServer");

// Only the first summary in the list is kept, and outputs of other kinds are dropped. Both targets
// are emptied first, so an empty list leaves no notes and no summary.
void splitOutputs(const QList<ItemNote> &outputs, QList<ItemNote> &notes, std::optional<ItemNote> &summary)
{
    notes.clear();
    summary.reset();
    for (const ItemNote &note : outputs) {
        if (note.kind == QStringLiteral("note"))
            notes.append(note);
        else if (note.kind == QStringLiteral("summary") && !summary)
            summary = note;
    }
}

SummaryStreamEnd failedStreamEnd(std::exception_ptr error, bool sawDelta)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        if (e.kind() == APIError::Kind::verificationRequiredForAI)
            return SummaryStreamEnd::refused;
        // Most 4xx answers would be the same on a second try, but 429 only asks for patience: 404
        // ends the run, while 429 and 503 fall through to the retry below.
        if (e.kind() == APIError::Kind::http && e.status() >= 400 && e.status() <= 499 && e.status() != 429)
            return SummaryStreamEnd::refused;
    } catch (...) {
        // Every other failure is retried like a round without an answer.
    }
    return sawDelta ? SummaryStreamEnd::afterText : SummaryStreamEnd::quiet;
}

} // namespace

namespace {

// The kept text of a draft note, and the pointer from its item to the latest one: the text's
// key names only the creation, so the page finds an item's draft through the pointer.
QString keptDraftTextId(const QString &clientId)
{
    return QStringLiteral("draftnote:") + clientId;
}

QString keptDraftIndexId(const QString &itemId)
{
    return QStringLiteral("draftnote-item:") + itemId;
}

} // namespace

ItemPageServices ItemPageServices::fromModel(AppModel &model)
{
    ItemPageServices s;
    // Captured as a plain pointer by the functions below, so the client must outlive their use.
    APIClient *api = model.services().api;
    auto storeOf = model.services().store;
    // The model may be destroyed while a page still holds these functions, so those that need it
    // go through a QPointer and do nothing once it is null.
    QPointer<AppModel> modelRef(&model);
    s.fetchSourceState = [api](QString id, SourceHeadHandler onHead, CancelToken cancel) {
        return fetchSourceStateWithHead(api, std::move(id), std::move(onHead), std::move(cancel));
    };
    s.localSourceState = [api](QString id) { return api->localSourceState(std::move(id)); };
    s.fetchItemOutputs = [api](QString id, CancelToken cancel) { return api->fetchItemOutputs(std::move(id), true, std::move(cancel)); };
    // With no store at this moment the cache and draft functions stay empty; loadPage and
    // loadOutputs test for that before calling them.
    if (storeOf && storeOf()) {
        s.cachedOutputs = [storeOf](QString id) -> QCoro::Task<QList<ItemNote>> {
            // The store is asked for again on each call, since it may have gone since the table
            // was built. The fallback coroutine captures nothing: captures would live in the
            // temporary lambda, not in the coroutine frame, and be lost once this function
            // returns.
            LibraryStore *store = storeOf();
            if (!store)
                return [](QString) -> QCoro::Task<QList<ItemNote>> { co_return QList<ItemNote>{}; }(QString());
            return store->cachedOutputs(std::move(id));
        };
        s.keepDraft = [storeOf](QString itemId, QString clientId, QString markdown) -> QCoro::Task<void> {
            LibraryStore *store = storeOf();
            if (!store)
                return []() -> QCoro::Task<void> { co_return; }();
            // The text is stored under the draft's client id and the item's pointer holds that id,
            // so keeping a second draft redirects the pointer to it.
            return store->write([store, itemId, clientId, markdown](Database &db) {
                store->saveLocalDraft(db, keptDraftTextId(clientId), markdown);
                store->saveLocalDraft(db, keptDraftIndexId(itemId), clientId);
            });
        };
        s.dropDraft = [storeOf](QString itemId, QString clientId) -> QCoro::Task<void> {
            LibraryStore *store = storeOf();
            if (!store)
                return []() -> QCoro::Task<void> { co_return; }();
            return store->write([store, itemId, clientId](Database &db) {
                store->deleteLocalDraft(db, keptDraftTextId(clientId));
                const auto index = store->localDraft(db, keptDraftIndexId(itemId));
                // The pointer may have moved on: dropping draft A after B was kept deletes A's
                // text but leaves the pointer at B.
                if (index && index->body == clientId)
                    store->deleteLocalDraft(db, keptDraftIndexId(itemId));
            });
        };
        s.keptDraft = [storeOf](QString itemId) -> QCoro::Task<std::optional<KeptDraftNote>> {
            LibraryStore *store = storeOf();
            if (!store)
                return []() -> QCoro::Task<std::optional<KeptDraftNote>> { co_return std::nullopt; }();
            // Two look-ups in a row: item to client id, then client id to text. A record that is
            // missing or no longer pending at either step means there is no draft to offer.
            return store->read([store, itemId](Database &db) -> std::optional<KeptDraftNote> {
                const auto index = store->localDraft(db, keptDraftIndexId(itemId));
                if (!index || !index->pending)
                    return std::nullopt;
                const auto text = store->localDraft(db, keptDraftTextId(index->body));
                if (!text || !text->pending)
                    return std::nullopt;
                return KeptDraftNote{index->body, text->body};
            });
        };
    }
    s.fetchShareLink = [api](QString id, std::optional<QString> output, CancelToken cancel) {
        return api->fetchShareLink(std::move(id), std::move(output), std::move(cancel));
    };
    s.fetchItem = [api](QString id, CancelToken cancel) { return api->fetchItem(std::move(id), std::move(cancel)); };
    s.followTransformStream = [api](QString id, APIClient::TransformHandler handler, CancelToken cancel) {
        return api->followTransformStream(std::move(id), std::move(handler), std::move(cancel));
    };
    s.adaptItem = [api](QString id) { return api->adaptItem(std::move(id)); };
    s.transcribeItem = [api](QString id) { return api->transcribeItem(std::move(id)); };
    s.retryTranscription = [api](QString id) { return api->retryTranscription(std::move(id)); };
    s.updateItemTranscript = [api](QString id, QString text) { return api->updateItemTranscript(std::move(id), std::move(text)); };
    s.createItemNote = [api](QString id, QString markdown, QString clientId) {
        return api->createItemNote(std::move(id), std::move(markdown), std::optional<QString>(std::move(clientId)), false);
    };
    s.saveItemOutput = [api](QString id, QString output, QString markdown, bool finalize) {
        return api->saveItemOutput(std::move(id), std::move(output), std::move(markdown), finalize, false,
                                   QDateTime::currentDateTimeUtc());
    };
    s.loadItemSource = [modelRef](LibraryItem item, CancelToken cancel) -> QCoro::Task<std::optional<QString>> {
        if (!modelRef)
            return []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }();
        return modelRef->actions().loadItemSource(std::move(item), std::move(cancel));
    };
    s.replaceItem = [modelRef](const LibraryItem &item) {
        if (modelRef)
            modelRef->library().replaceItem(item);
    };
    s.touchItemActivity = [modelRef](const QString &id) {
        if (modelRef)
            modelRef->library().touchItemActivity(id);
    };
    s.refreshUsage = [modelRef]() -> QCoro::Task<void> {
        if (!modelRef)
            return []() -> QCoro::Task<void> { co_return; }();
        return modelRef->sessionFlow().refreshUsage();
    };
    s.bus = model.services().bus;
    s.clock = model.services().clock;
    return s;
}

// Pages are made here because the coroutines call shared_from_this, which throws unless a
// shared_ptr already owns the object.
std::shared_ptr<ItemPageState> ItemPageState::create(LibraryItem item, ItemPageServices services)
{
    return std::shared_ptr<ItemPageState>(new ItemPageState(std::move(item), std::move(services)));
}

ItemPageState::ItemPageState(LibraryItem item, ItemPageServices services)
    : m_item(std::move(item))
    , m_services(std::move(services))
{
    // The waiting and timing code uses the clock without a null test, so a table without one gets
    // the shared clock.
    if (!m_services.clock)
        m_services.clock = &Clock::shared();
    draftClientId = QUuid::createUuid().toString(QUuid::WithoutBraces);
}

ItemPageState::~ItemPageState() = default;

// Cancels loading and a running adapt, if there is one. The separate flag covers the
// cached-outputs read in loadOutputs, which takes no cancel token.
void ItemPageState::close()
{
    m_closed = true;
    m_loadCancel.cancel();
    if (m_adaptCancel)
        m_adaptCancel->cancel();
}

bool ItemPageState::offersAdapt() const
{
    // Adapt stays hidden until the outputs are known, and also after a failed fetch, because a
    // summary may exist that the page could not see.
    if (!outputsLoaded || outputsFailed || summaryOutput || adaptRequested || awaitsSummary())
        return false;
    return hasSourceText() || m_item.transformSkippedReason == QStringLiteral("deferred_by_user") || needsTranscript();
}

void ItemPageState::setTab(ItemTab newTab)
{
    if (tab == newTab)
        return;
    tab = std::move(newTab);
    Q_EMIT changed();
}

void ItemPageState::postReplaced(const QString &docId, const QString &markdown)
{
    if (!m_services.bus)
        return;
    m_services.bus->post(kReplacedNotice, {{QStringLiteral("docId"), docId},
                                           {QStringLiteral("markdown"), markdown},
                                           {QStringLiteral("quiet"), true}});
}

QCoro::Task<void> ItemPageState::loadPage()
{
    // Keeps the page alive across the waits below even when its owner lets go of it.
    auto self = shared_from_this();
    const CancelToken cancel = m_loadCancel.token();
    adaptError.reset();
    adaptRefusal.reset();
    const QString id = m_item.userItemId;
    if (isNotes()) {
        std::optional<QString> seed;
        if (m_services.localSourceState) {
            try {
                QCoro::Task<std::optional<SourceState>> local = m_services.localSourceState(id);
                const auto state = co_await std::move(local);
                if (state)
                    seed = state->transcript;
            } catch (...) {
                // No local copy to seed from: the service's text comes next.
            }
        }
        noteMarkdown = seed;
        loadingNote = !seed.has_value();
        Q_EMIT changed();
        std::optional<QString> text;
        if (m_services.loadItemSource) {
            QCoro::Task<std::optional<QString>> loading = m_services.loadItemSource(m_item, cancel);
            text = co_await std::move(loading);
        }
        loadingNote = false;
        // With a seed on screen, a differing service text goes out as a replacement notice and
        // noteMarkdown itself is left alone; a missing text keeps the seed. Without a seed the
        // result is taken as it is, even when there is none.
        if (seed) {
            if (text && *text != *seed)
                postReplaced(id + QStringLiteral(":source"), *text);
        } else {
            noteMarkdown = text;
        }
        Q_EMIT changed();
    } else {
        std::optional<SourceState> fetched;
        // While this is set, onHead accepts a source start, and applyDefaultTab holds back its
        // choice for a page with neither documents nor text.
        m_sourcePending = true;
        const std::weak_ptr<ItemPageState> weak = self;
        SourceHeadHandler onHead = [weak, cancel](const QString &head) {
            const auto page = weak.lock();
            if (!page || cancel.isCancelled() || !page->m_sourcePending || head.isEmpty())
                return;
            page->sourceHead = head;
            // The documents decide the tab: asked for now, beside the rest of the source (a
            // short source is read whole first, so both go over one connection in turn).
            if (!page->m_outputsLoading)
                page->m_outputsLoading.emplace(page->loadOutputs());
            Q_EMIT page->changed();
        };
        QCoro::Task<SourceState> fetching = m_services.fetchSourceState(id, std::move(onHead), cancel);
        try {
            fetched = co_await std::move(fetching);
        } catch (...) {
            fetched.reset(); // the page shows no source; nothing to tell the user
        }
        // Noted before the head is cleared, because the check on the Source tab further down needs
        // it.
        const bool startShown = sourceHead.has_value();
        m_sourcePending = false;
        sourceHead.reset();
        // A page left while its source came in (a long one is decoded on the pool) takes
        // nothing of it and asks the service nothing more.
        if (cancel.isCancelled())
            co_return;
        source = std::move(fetched);
        // The Source tab was chosen for a start whose text never came whole: the page opens
        // as it would have without it.
        if (startShown && m_tabFromStart && !hasSourceText() && tab == ItemTab::source()) {
            defaultTabApplied = false;
            tab = ItemTab::summary();
            // If the outputs are already in, the tab has to be chosen again here; otherwise
            // loadOutputs does it when they arrive.
            if (outputsLoaded)
                applyDefaultTab();
        }
        m_tabFromStart = false;
        Q_EMIT changed();
        // The head handler may have started the outputs already. That task is then awaited instead
        // of fetching twice, and it is moved out first so that the member is empty during the
        // wait.
        if (m_outputsLoading) {
            QCoro::Task<void> outputsLoading = std::move(*m_outputsLoading);
            m_outputsLoading.reset();
            co_await std::move(outputsLoading);
        } else {
            co_await loadOutputs();
        }
        if (m_services.keptDraft && !cancel.isCancelled()) {
            std::optional<KeptDraftNote> kept;
            try {
                QCoro::Task<std::optional<KeptDraftNote>> reading = m_services.keptDraft(id);
                kept = co_await std::move(reading);
            } catch (...) {
                kept.reset(); // an unreadable store offers nothing; the text stays where it is
            }
            // Only while the user has not started a draft of their own meanwhile.
            if (kept && !kept->markdown.trimmed().isEmpty() && tab.kind != ItemTab::Kind::draftNote)
                offerKeptDraft(*kept);
        }
    }
    if (cancel.isCancelled())
        co_return;
    if (m_services.fetchShareLink) {
        // A link made or removed in the corner panel while the look-up is on its way is newer
        // than the look-up's answer, which then changes nothing.
        const std::optional<ShareLink> known = shareLink;
        std::optional<ShareLink> fetched;
        try {
            // The look-up names the summary when there is one, so it has to come after the outputs
            // are loaded.
            std::optional<QString> output = isNotes() || !summaryOutput ? std::nullopt : std::optional<QString>(summaryOutput->id);
            QCoro::Task<std::optional<ShareLink>> fetching = m_services.fetchShareLink(id, output, cancel);
            fetched = co_await std::move(fetching);
        } catch (...) {
            fetched.reset(); // no link shown; the corner panel can make one
        }
        if (shareLink == known) {
            shareLink = std::move(fetched);
        }
        Q_EMIT changed();
    }
    if (!awaitsSummary())
        co_return;
    // A source that was not loaded does not stand in the way. A loaded one does if it records a
    // skip, a failure or no automatic transform, and then a single refresh takes the place of
    // following.
    const bool sourceAllows = !source
        || (!source->transformSkippedReason && !source->transformFailedAt && source->autoTransform);
    if (!cancel.isCancelled() && sourceAllows) {
        co_await followSummaryStream(cancel);
        co_return;
    }
    co_await refreshItem();
}

// Shows cached documents first, then the service's. It may be called again on a loaded page, as it
// is after a follow run and by refreshAfterAgentChange.
QCoro::Task<void> ItemPageState::loadOutputs()
{
    auto self = shared_from_this();
    const QString id = m_item.userItemId;
    // Once notes are showing, the cache is passed over, so a reload does not put older copies back
    // on screen.
    if (childNotes.isEmpty() && m_services.cachedOutputs) {
        QList<ItemNote> cached;
        try {
            QCoro::Task<QList<ItemNote>> reading = m_services.cachedOutputs(id);
            cached = co_await std::move(reading);
        } catch (...) {
            cached.clear(); // an unreadable cache only means no head start
        }
        // Closed while the store read: the page is gone, and with it maybe its client.
        if (m_closed)
            co_return;
        if (!cached.isEmpty()) {
            std::optional<ItemNote> cachedSummary;
            splitOutputs(cached, childNotes, cachedSummary);
            if (!summaryOutput)
                summaryOutput = cachedSummary;
            // Choosing the tab from the cache opens the page early. The service's answer then does
            // not move it, as a choice once applied stands.
            applyDefaultTab();
            Q_EMIT changed();
        }
    }
    QList<ItemNote> outputs;
    bool failed = false;
    try {
        QCoro::Task<QList<ItemNote>> fetching = m_services.fetchItemOutputs(id, m_loadCancel.token());
        outputs = co_await std::move(fetching);
    } catch (...) {
        failed = true;
    }
    takeOutputs(outputs, failed);
    Q_EMIT changed();
}

// outputsLoaded turns true on failure too: it says that the attempt is over, while outputsFailed
// tells how it went. A later success clears the failure.
void ItemPageState::takeOutputs(const QList<ItemNote> &outputs, bool failed)
{
    if (failed) {
        // Keep what the cache showed: emptying it would bring back Adapt and invite a second,
        // quota-consuming run for a summary that exists.
        outputsFailed = true;
    } else {
        splitOutputs(outputs, childNotes, summaryOutput);
        outputsFailed = false;
    }
    outputsLoaded = true;
    applyDefaultTab();
}

bool ItemPageState::hasSourceText() const
{
    return (source && source->transcript && !source->transcript->isEmpty()) || (sourceHead && !sourceHead->isEmpty());
}

// Picks the opening tab in this order: the first document, the summary if one is awaited or
// requested, then the source. With none of these the tab stays as it is. Later calls return at
// once unless loadPage has cleared the flag, so arriving outputs do not pull the user off another
// tab.
void ItemPageState::applyDefaultTab()
{
    if (defaultTabApplied)
        return;
    const QList<ItemNote> docs = documents();
    // With no document to open, whether the source has text decides: wait for it.
    if (docs.isEmpty() && !awaitsSummary() && !adaptRequested && m_sourcePending && !hasSourceText())
        return;
    defaultTabApplied = true;
    if (!docs.isEmpty()) {
        const ItemNote &first = docs.first();
        tab = first.kind == QStringLiteral("summary") ? ItemTab::summary() : ItemTab::note(first.id);
        return;
    }
    if (awaitsSummary() || adaptRequested)
        tab = ItemTab::summary();
    else if (hasSourceText()) {
        tab = ItemTab::source();
        // True when the choice rests on the head alone, without a transcript behind it; loadPage
        // takes the choice back if the full text never comes.
        m_tabFromStart = !source || !source->transcript || source->transcript->isEmpty();
    }
}

// Fetches the item and hands it to replaceItem; m_item is not assigned here.
QCoro::Task<void> ItemPageState::refreshItem()
{
    auto self = shared_from_this();
    try {
        QCoro::Task<LibraryItem> fetching = m_services.fetchItem(m_item.userItemId, m_loadCancel.token());
        const LibraryItem fresh = co_await std::move(fetching);
        if (m_services.replaceItem)
            m_services.replaceItem(fresh);
    } catch (...) {
        // A failed refresh changes nothing; the list keeps its row.
    }
}

// Refreshes the item between stream rounds and tells whether to go on. A failed fetch or an item
// with another id counts as yes, so it takes a fresh answer about this item to end the run from
// here.
QCoro::Task<bool> ItemPageState::refreshForFollow()
{
    auto self = shared_from_this();
    LibraryItem fresh;
    try {
        QCoro::Task<LibraryItem> fetching = m_services.fetchItem(m_item.userItemId, m_loadCancel.token());
        fresh = co_await std::move(fetching);
    } catch (...) {
        co_return true; // keep following: the item could not be asked
    }
    if (fresh.userItemId != m_item.userItemId)
        co_return true;
    if (m_services.replaceItem)
        m_services.replaceItem(fresh);
    co_return summaryStreamExpected(fresh);
}

// Polls the item until its transcription ends. 240 rounds with 5-second pauses make about 20
// minutes, plus the time of the requests. True also covers giving up after the last round, even if
// the page was cancelled during that last pause, so the caller has to test the token itself.
QCoro::Task<bool> ItemPageState::waitForTranscription(CancelToken cancel)
{
    auto self = shared_from_this();
    for (int round = 0; round < 240; ++round) {
        if (cancel.isCancelled())
            co_return false;
        try {
            QCoro::Task<LibraryItem> fetching = m_services.fetchItem(m_item.userItemId, m_loadCancel.token());
            const LibraryItem fresh = co_await std::move(fetching);
            if (m_services.replaceItem)
                m_services.replaceItem(fresh);
            if (fresh.transcriptionStatus == QStringLiteral("done"))
                co_return true;
            // A deferred failure is not final, since the transcription can still be started, so
            // polling goes on.
            if (fresh.transcriptionStatus == QStringLiteral("failed") && fresh.transcriptionError != QStringLiteral("deferred"))
                co_return true;
        } catch (...) {
            // A failed round only waits for the next one.
        }
        co_await m_services.clock->sleep(5000, cancel);
    }
    co_return true;
}

// Waits for transcription to end, then follows the summary stream in rounds until
// summaryStreamRetryDelay says stop or the refreshed item no longer expects a summary. After that
// it loads the stored documents.
QCoro::Task<void> ItemPageState::followSummaryStream(CancelToken cancel)
{
    auto self = shared_from_this();
    const auto status = source && source->transcriptionStatus ? source->transcriptionStatus : m_item.transcriptionStatus;
    if (status != QStringLiteral("done") && status != QStringLiteral("failed")) {
        co_await waitForTranscription(cancel);
        if (cancel.isCancelled())
            co_return;
    }
    // Lives outside the loop: a round that resumes without a started event adds to the text so
    // far, while started empties it. summaryStream keeps the old text until the next delta, so a
    // restart does not blank the page.
    QString text;
    SummaryFollowCounters counters;
    // Taken after the transcription wait, so those minutes do not count against the 600-second
    // limit.
    const qint64 startMs = m_services.clock->monotonicMs();
    if (cancel.isCancelled())
        co_return;
    for (;;) {
        bool sawDelta = false;
        bool sawDone = false;
        std::optional<SummaryStreamEnd> pendingEnd;
        std::exception_ptr failure;
        // Each round has its own cancel source, tied to the page's token by link. The callback in
        // link refers to this variable, so link is declared after it and is destroyed before it.
        CancelSource streamCancel;
        CancelRegistration link(cancel, [&streamCancel] { streamCancel.cancel(); });
        // Events are applied as they arrive; a cancelled page drops them.
        APIClient::TransformHandler handler = [this, &text, &sawDelta, &sawDone, &pendingEnd, cancel](const TransformEvent &event) {
            if (cancel.isCancelled())
                return;
            switch (event.kind) {
            case TransformEvent::Kind::started:
                text.clear();
                break;
            case TransformEvent::Kind::delta:
                text += event.text;
                summaryStream = text;
                ++summaryStreamRevision;
                sawDelta = true;
                Q_EMIT summaryStreamChanged();
                break;
            case TransformEvent::Kind::done:
                sawDone = true;
                break;
            case TransformEvent::Kind::exists:
                pendingEnd = SummaryStreamEnd::exists;
                break;
            case TransformEvent::Kind::notStarted:
                pendingEnd = SummaryStreamEnd::notStarted;
                break;
            }
        };
        try {
            QCoro::Task<void> streaming = m_services.followTransformStream(m_item.userItemId, handler, streamCancel.token());
            co_await std::move(streaming);
        } catch (...) {
            failure = std::current_exception();
        }
        // Tested before the ending is worked out, so an error thrown by a cancelled stream is not
        // taken for a failed round.
        if (cancel.isCancelled())
            co_return;
        // An error outranks the events, done outranks exists and notStarted, and a round without
        // any of these is judged by whether text came. A connection that drops after some text
        // thus gives afterText and, within the time limit, a one-second wait.
        SummaryStreamEnd end;
        if (failure)
            end = failedStreamEnd(failure, sawDelta);
        else if (sawDone)
            end = SummaryStreamEnd::done;
        else if (pendingEnd)
            end = *pendingEnd;
        else
            end = sawDelta ? SummaryStreamEnd::afterText : SummaryStreamEnd::quiet;
        const double elapsed = double(m_services.clock->monotonicMs() - startMs) / 1000.0;
        const SummaryFollowStep step = summaryStreamRetryDelay(end, elapsed, counters);
        // The refresh runs even when the step says stop, so a run that ends on done or refused
        // still asks for the item's latest state.
        if (step.refresh) {
            const bool keepGoing = co_await refreshForFollow();
            if (step.stop || !keepGoing)
                break;
        } else if (step.stop) {
            break;
        }
        co_await m_services.clock->sleep(qint64(std::llround(step.seconds * 1000)), cancel);
        if (cancel.isCancelled())
            co_return;
    }
    // The refresh before a break is a wait too, so the page may have been cancelled during it.
    if (cancel.isCancelled())
        co_return;
    // The order matters: adaptRequested and the streamed text are dropped only after the outputs
    // have been asked for, so the live text stays up until the stored document can take its place.
    co_await refreshItem();
    co_await loadOutputs();
    adaptRequested = false;
    summaryStream.reset();
    Q_EMIT changed();
}

// Reloads the page's texts and posts a notice for those that differ from before. Here, unlike in
// loadPage with a seed, noteMarkdown is updated together with the notice.
QCoro::Task<void> ItemPageState::refreshAfterAgentChange()
{
    auto self = shared_from_this();
    if (isNotes()) {
        if (!m_services.loadItemSource)
            co_return;
        QCoro::Task<std::optional<QString>> loading = m_services.loadItemSource(m_item, m_loadCancel.token());
        const std::optional<QString> text = co_await std::move(loading);
        if (text && text != noteMarkdown) {
            noteMarkdown = text;
            postReplaced(m_item.userItemId + QStringLiteral(":source"), *text);
            Q_EMIT changed();
        }
        co_return;
    }
    QHash<QString, std::optional<QString>> before;
    for (const ItemNote &note : childNotes)
        before.insert(note.id, note.contentMd);
    if (summaryOutput)
        before.insert(summaryOutput->id, summaryOutput->contentMd);
    const std::optional<QString> summaryBefore = summaryOutput
        ? std::optional<QString>(summaryDocumentMarkdown(m_item, summaryOutput)) : std::nullopt;
    co_await loadOutputs();
    for (const ItemNote &note : childNotes) {
        const auto it = before.constFind(note.id);
        // A document that was not there before has no old text to compare and gets no notice. Text
        // that has become absent is posted as an empty string.
        if (it != before.constEnd() && *it != note.contentMd)
            postReplaced(note.id, note.contentMd.value_or(QString()));
    }
    if (summaryOutput && summaryBefore) {
        const QString now = summaryDocumentMarkdown(m_item, summaryOutput);
        if (now != *summaryBefore)
            postReplaced(summaryOutput->id, now);
    }
}

} // namespace quillary
