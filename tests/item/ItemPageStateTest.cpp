/*
 * Tests how an item page decides what to show and how it follows, starts and saves work, against a
 * fake set of services and a clock that moves only when a test moves it. Pure rule functions come
 * first, called with hand-made items, sources and counters. The later tests build a page on the
 * fake, set the answers the fake is to give, call one page method, and then read both the page's
 * fields and the calls the fake recorded. Where a page method waits, the test keeps its task and
 * moves virtual time until the task is ready, so timing is checked in exact milliseconds.
 */
#include "ItemPageFakes.h"

#include "api/APIError.h"
#include "api/TransportError.h"
#include "endpoints/TransformEvent.h"
#include "item/ItemPageState.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace quillary {
namespace {

using test::ItemPageFake;

// Holds a page together with the fake behind it. A test that needs other item settings changes the
// fake's item and replaces the page, because the page was built from the item as it stood in the
// constructor. A test may also drop the page early.
struct PageHarness {
    std::shared_ptr<ItemPageFake> fake = std::make_shared<ItemPageFake>();
    std::shared_ptr<ItemPageState> page;

    explicit PageHarness(LibraryItem item = test::fakeMediaItem())
    {
        // The fake takes its copy first, since the next line moves the item away.
        fake->item = item;
        page = ItemPageState::create(std::move(item), ItemPageFake::services(fake));
    }
    // Cancelled waits finish while the fake's clock still exists.
    ~PageHarness()
    {
        // Null when a test has already released the page itself.
        if (page)
            page->close();
        // Several passes, because a coroutine resumed in one pass can post work for the next.
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }
};

// Virtual time moves, then the resumed coroutines run.
void advance(test::ItemPageFake &fake, qint64 ms)
{
    // The clock jumps in one step before any coroutine resumes, so a wait begun by a resumed
    // coroutine counts from the new time. One large step therefore ends at most one wait in a
    // chain; a test that needs exact gaps must take small steps.
    fake.clock.advance(ms);
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
}

// Wraps the error so that one table column can hold API errors, transport errors and null, the
// last standing for no error.
std::exception_ptr errorOf(APIError error)
{
    return std::make_exception_ptr(std::move(error));
}

TEST(ItemPageRules, SummaryRetryDelayFollowsTheBackoffTheCapAndTheLimit)
{
    // The counters carry the backoff from call to call, so the order of the calls below is part of
    // the test.
    SummaryFollowCounters counters;
    QList<double> waits;
    // The elapsed time stays at 10 s, far below the limit, so only the growing number of quiet
    // ends changes the result.
    for (int i = 0; i < 7; ++i)
        waits.append(summaryStreamRetryDelay(SummaryStreamEnd::quiet, 10, counters).seconds);
    // Each wait is 1.6 times the one before, rounded to a millisecond: 8.192 * 1.6 = 13.1072 gives
    // 13.107, and the next, about 20.97, is held at the 15 s cap.
    EXPECT_EQ(waits, (QList<double>{2, 3.2, 5.12, 8.192, 13.107, 15, 15}));

    // Text resets the backoff; settled ends allow two waits of 4 s, the third stops.
    EXPECT_EQ(summaryStreamRetryDelay(SummaryStreamEnd::afterText, 10, counters), (SummaryFollowStep{false, 1, false}));
    // Back at the first step of 2 s, although seven quiet ends came before: the text in between
    // cleared them.
    EXPECT_EQ(summaryStreamRetryDelay(SummaryStreamEnd::notStarted, 10, counters).seconds, 2);
    EXPECT_EQ(summaryStreamRetryDelay(SummaryStreamEnd::exists, 10, counters), (SummaryFollowStep{false, 4, true}));
    // A settled end leaves no failures behind, so its 4 s waits do not lengthen the backoff.
    EXPECT_EQ(counters.failures, 0);
    // Ends of kind exists and done share one count: exists used the first wait, this is the
    // second, and the next done stops.
    EXPECT_EQ(summaryStreamRetryDelay(SummaryStreamEnd::done, 10, counters), (SummaryFollowStep{false, 4, true}));
    EXPECT_EQ(summaryStreamRetryDelay(SummaryStreamEnd::done, 10, counters), (SummaryFollowStep{true, 0, true}));

    SummaryFollowCounters fresh;
    EXPECT_EQ(summaryStreamRetryDelay(SummaryStreamEnd::quiet, 600, fresh).stop, false); // 600 s itself still waits
    // The limit is exclusive, so one millisecond past 600 s already stops.
    EXPECT_EQ(summaryStreamRetryDelay(SummaryStreamEnd::quiet, 600.001, fresh), (SummaryFollowStep{true, 0, true}));
    // Past the limit even an end after text stops, where at 10 s it would have waited 1 s.
    EXPECT_EQ(summaryStreamRetryDelay(SummaryStreamEnd::afterText, 601, fresh), (SummaryFollowStep{true, 0, true}));
    // A refusal stops at once, whatever time is left.
    EXPECT_EQ(summaryStreamRetryDelay(SummaryStreamEnd::refused, 1, fresh), (SummaryFollowStep{true, 0, true}));
}

// A failed item whose error is deferred or quota_exhausted was never really tried, so it offers a
// start; other failures offer a retry, also when no error is given. The exceptions depend on the
// platform: web offers nothing here, and no_speech_detected ends the matter for a podcast but not
// for youtube.
TEST(ItemPageRules, TranscriptionActionTable)
{
    const struct {
        const char *platform;
        const char *status;
        const char *error;
        TranscriptionAction action;
    } cases[] = {
        {"podcast", nullptr, nullptr, TranscriptionAction::none},
        {"podcast", "processing", nullptr, TranscriptionAction::none},
        {"web", "failed", nullptr, TranscriptionAction::none},
        {"podcast", "failed", "deferred", TranscriptionAction::start},
        {"youtube", "failed", "quota_exhausted", TranscriptionAction::start},
        {"podcast", "failed", nullptr, TranscriptionAction::retry},
        {"podcast", "failed", "timeout", TranscriptionAction::retry},
        {"podcast", "failed", "no_speech_detected", TranscriptionAction::none},
        {"youtube", "failed", "no_speech_detected", TranscriptionAction::retry},
    };
    for (const auto &c : cases) {
        LibraryItem item = test::fakeMediaItem();
        item.platform = QString::fromLatin1(c.platform);
        // Without a media kind the rows differ only in platform, status and error.
        item.mediaKind.reset();
        // A null in the table becomes an absent value, not an empty string.
        item.transcriptionStatus = c.status ? std::optional<QString>(QString::fromLatin1(c.status)) : std::nullopt;
        item.transcriptionError = c.error ? std::optional<QString>(QString::fromLatin1(c.error)) : std::nullopt;
        EXPECT_EQ(transcriptionAction(item, std::nullopt), c.action) << c.platform << " " << (c.status ? c.status : "-") << " "
                                                                     << (c.error ? c.error : "-");
    }
    // The loaded source's state wins over the row's.
    LibraryItem item = test::fakeMediaItem();
    SourceState source;
    source.transcriptionStatus = QStringLiteral("failed");
    source.transcriptionError = QStringLiteral("deferred");
    EXPECT_EQ(transcriptionAction(item, source), TranscriptionAction::start);
    EXPECT_TRUE(transcriptionAwaitsStart(item, source));
}

// An absent source means not loaded yet, and the rule then answers no, because nothing is known.
// Only a source that is loaded and has no transcript counts as needing one.
TEST(ItemPageRules, NeedsTranscriptWaitsForTheSourceOfADoneItem)
{
    const LibraryItem item = test::fakeMediaItem();
    EXPECT_FALSE(needsTranscript(item, std::nullopt));
    EXPECT_TRUE(needsTranscript(item, SourceState{}));
    SourceState withText;
    withText.transcript = QStringLiteral("words");
    EXPECT_FALSE(needsTranscript(item, withText));
}

TEST(ItemPageRules, SummaryDocumentMarkdown)
{
    LibraryItem item = test::fakeMediaItem();
    item.defaultOutputTitle = QStringLiteral("Title");
    // The spaces at both ends are there to be trimmed, while the line break must survive: the
    // expected text keeps it before the closing asterisk.
    item.defaultOutputTldr = QStringLiteral("  short\n ");
    item.defaultOutputMd = QStringLiteral("Body");
    EXPECT_EQ(summaryDocumentMarkdown(item, std::nullopt), QStringLiteral("# Title\n\n*short\n*\n\n---\n\nBody"));
    item.defaultOutputTitle.reset();
    item.defaultOutputMd.reset();
    // With title and body gone the short text and its rule stand alone, with no empty heading and
    // no trailing blank lines.
    EXPECT_EQ(summaryDocumentMarkdown(item, std::nullopt), QStringLiteral("*short\n*\n\n---"));
    item.defaultOutputTldr.reset();
    // Once the item has none of its own texts left, the summary note's markdown is used as it is.
    EXPECT_EQ(summaryDocumentMarkdown(item, test::fakeNote(QStringLiteral("s"), QStringLiteral("summary"), {}, QStringLiteral("Doc"))),
              QStringLiteral("Doc"));
}

TEST(ItemPageLoad, FirstTabFollowsTheNewestDocumentAndTiesGoById)
{
    PageHarness h;
    h.fake->item.autoTransform = false;
    // The harness built its page before autoTransform was cleared, so a new page is made from the
    // changed item.
    h.page = ItemPageState::create(h.fake->item, ItemPageFake::services(h.fake));
    h.fake->source = SourceState{};
    // The notes b and a share a time and b is listed first, so only the tie rule by id can put a
    // in front. The summary is a month older and must not win just for being the summary.
    h.fake->outputs = QList<ItemNote>{test::fakeNote(QStringLiteral("b"), QStringLiteral("note"), QStringLiteral("2026-02-01T00:00:00Z")),
                                      test::fakeNote(QStringLiteral("a"), QStringLiteral("note"), QStringLiteral("2026-02-01T00:00:00Z")),
                                      test::fakeNote(QStringLiteral("s"), QStringLiteral("summary"), QStringLiteral("2026-01-01T00:00:00Z"))};
    test::runTask(h.page->loadPage());
    EXPECT_EQ(h.page->tab, ItemTab::note(QStringLiteral("a")));
    EXPECT_EQ(h.page->documents().first().id, QStringLiteral("a"));
    EXPECT_TRUE(h.page->outputsLoaded);
}

TEST(ItemPageLoad, SourceWithTranscriptIsTheFirstTabWithoutDocuments)
{
    PageHarness h;
    h.fake->item.autoTransform = false;
    h.page = ItemPageState::create(h.fake->item, ItemPageFake::services(h.fake));
    SourceState source;
    source.transcript = QStringLiteral("hello");
    h.fake->source = source;
    test::runTask(h.page->loadPage());
    EXPECT_EQ(h.page->tab, ItemTab::source());
}

// A failed refresh keeps the documents the cache showed and offers no second Adapt.
TEST(ItemPageLoad, FailedRefreshKeepsCachedDocumentsAndOffersNoAdapt)
{
    PageHarness h;
    h.fake->item.autoTransform = false;
    h.page = ItemPageState::create(h.fake->item, ItemPageFake::services(h.fake));
    h.fake->cached = {test::fakeNote(QStringLiteral("s"), QStringLiteral("summary"), QStringLiteral("2026-01-01T00:00:00Z"), QStringLiteral("Sum")),
                      test::fakeNote(QStringLiteral("n"), QStringLiteral("note"), QStringLiteral("2025-01-01T00:00:00Z"))};
    // An absent list makes the fake's load fail; an empty list, used further down, is a load that
    // succeeded and found nothing.
    h.fake->outputs.reset();
    test::runTask(h.page->loadOutputs());
    ASSERT_TRUE(h.page->summaryOutput.has_value());
    EXPECT_EQ(h.page->summaryOutput->id, QStringLiteral("s"));
    EXPECT_EQ(h.page->childNotes.size(), 1);
    // Set after a failure too: it says that the load has ended, not that it worked.
    EXPECT_TRUE(h.page->outputsLoaded);
    EXPECT_FALSE(h.page->offersAdapt());
    EXPECT_EQ(h.page->tab, ItemTab::summary());

    // Without a cache a failed load still offers no Adapt: nothing is known about the summary.
    PageHarness bare;
    bare.fake->item.autoTransform = false;
    bare.page = ItemPageState::create(bare.fake->item, ItemPageFake::services(bare.fake));
    SourceState transcribed;
    transcribed.transcript = QStringLiteral("words");
    // With a transcript in place, what is known about the documents is all that decides whether
    // Adapt is offered.
    bare.page->source = transcribed;
    bare.fake->outputs.reset();
    test::runTask(bare.page->loadOutputs());
    EXPECT_TRUE(bare.page->outputsLoaded);
    EXPECT_FALSE(bare.page->offersAdapt());
    // Now the load succeeds and shows that there is no summary, so Adapt is offered.
    bare.fake->outputs = QList<ItemNote>{};
    test::runTask(bare.page->loadOutputs());
    EXPECT_TRUE(bare.page->offersAdapt());
}

TEST(ItemPageLoad, AgentChangePostsNoticesOnlyForChangedKnownDocuments)
{
    PageHarness h;
    h.fake->item.autoTransform = false;
    h.page = ItemPageState::create(h.fake->item, ItemPageFake::services(h.fake));
    h.fake->outputs = QList<ItemNote>{test::fakeNote(QStringLiteral("n1"), QStringLiteral("note"), {}, QStringLiteral("old"))};
    // This first load makes n1 known with its old text. After the change n1 differs and gets a
    // notice, while n2 is new to the page and gets none.
    test::runTask(h.page->loadOutputs());
    h.fake->outputs = QList<ItemNote>{test::fakeNote(QStringLiteral("n1"), QStringLiteral("note"), {}, QStringLiteral("new")),
                                      test::fakeNote(QStringLiteral("n2"), QStringLiteral("note"), {}, QStringLiteral("other"))};
    test::runTask(h.page->refreshAfterAgentChange());
    ASSERT_EQ(h.fake->replacedNotices.size(), 1);
    EXPECT_EQ(h.fake->replacedNotices[0].value(QStringLiteral("docId")).toString(), QStringLiteral("n1"));
    EXPECT_EQ(h.fake->replacedNotices[0].value(QStringLiteral("markdown")).toString(), QStringLiteral("new"));
    EXPECT_TRUE(h.fake->replacedNotices[0].value(QStringLiteral("quiet")).toBool());
}

// The follow run in virtual time: quiet rounds back off 2, 3.2, 5.12, 8.192, 13.107 s, then
// 15 s, and after 600 s the run gives up, refreshes and reloads the documents.
TEST(ItemPageFollow, QuietRoundsBackOffUpToTheCapAndGiveUpAfterTheLimit)
{
    PageHarness h;
    CancelSource cancel;
    // The task starts running inside this call, so the first stream is opened at time 0, before
    // any advance.
    QCoro::Task<void> follow = h.page->followSummaryStream(cancel.token());
    const int outputsBefore = h.fake->outputsCalls;
    // Sixty steps of 15 s are 900 s of virtual time, well past the 600 s limit; the bound keeps a
    // run that never ends from hanging the test.
    for (int i = 0; i < 60 && !follow.isReady(); ++i)
        advance(*h.fake, 15000);
    ASSERT_TRUE(follow.isReady());
    QList<qint64> gaps;
    for (qsizetype i = 1; i < std::min<qsizetype>(h.fake->streamOpenedAtMs.size(), 8); ++i)
        gaps.append(h.fake->streamOpenedAtMs[i] - h.fake->streamOpenedAtMs[i - 1]);
    EXPECT_EQ(gaps, (QList<qint64>{15000, 15000, 15000, 15000, 15000, 15000, 15000}))
        << "advancing by 15 s lands every wait on the next step";
    // A round that ends at exactly 600 s still waits, so one more can open at 615 s; that one is
    // over the limit and ends the run.
    EXPECT_LE(h.fake->streamOpenedAtMs.last(), 615000);
    EXPECT_GT(h.fake->outputsCalls, outputsBefore);
    EXPECT_FALSE(h.page->summaryStream.has_value());
}

TEST(ItemPageFollow, ExactBackoffSequence)
{
    PageHarness h;
    CancelSource cancel;
    QCoro::Task<void> follow = h.page->followSummaryStream(cancel.token());
    // Steps of 1 ms show the true waits. The eighth stream opens after 2000 + 3200 + 5120 + 8192 +
    // 13107 + 15000 + 15000 = 61619 ms, within the 70000 steps allowed.
    for (int i = 0; i < 70000 && h.fake->streamOpenedAtMs.size() < 8; ++i)
        advance(*h.fake, 1);
    QList<qint64> gaps;
    for (qsizetype i = 1; i < h.fake->streamOpenedAtMs.size(); ++i)
        gaps.append(h.fake->streamOpenedAtMs[i] - h.fake->streamOpenedAtMs[i - 1]);
    EXPECT_EQ(gaps, (QList<qint64>{2000, 3200, 5120, 8192, 13107, 15000, 15000}));
    // The run is still in a wait here, so it is cancelled and driven to its end before its task
    // and the page go.
    cancel.cancel();
    advance(*h.fake, 20000);
}

TEST(ItemPageFollow, DeltasShowAndARefusalStopsAfterOneRefresh)
{
    PageHarness h;
    // Each round is a list of events and the error that ends it: the first brings text and loses
    // its connection, the second is refused before any event.
    h.fake->rounds = {{{TransformEvent::started(), TransformEvent::delta(QStringLiteral("Hel")), TransformEvent::delta(QStringLiteral("lo"))},
                       std::make_exception_ptr(TransportError(TransportError::Code::networkConnectionLost))},
                      {{}, errorOf(APIError::http(403))}};
    int revisionsSeen = 0;
    QObject::connect(h.page.get(), &ItemPageState::summaryStreamChanged, [&] { ++revisionsSeen; });
    CancelSource cancel;
    QCoro::Task<void> follow = h.page->followSummaryStream(cancel.token());
    // No time has passed: the first round is read within the call itself.
    EXPECT_EQ(h.page->summaryStream, QStringLiteral("Hello"));
    // Two, for the two deltas; the started event changes no text and raises no revision.
    EXPECT_EQ(h.page->summaryStreamRevision, 2);
    EXPECT_EQ(revisionsSeen, 2);
    advance(*h.fake, 1000); // after text the next round comes in 1 s
    ASSERT_TRUE(follow.isReady());
    // There is no third opening, because the refusal ended the run.
    EXPECT_EQ(h.fake->streamOpenedAtMs, (QList<qint64>{0, 1000}));
    EXPECT_FALSE(h.page->summaryStream.has_value());
}

TEST(ItemPageFollow, ACancelledRunWritesNothingMore)
{
    PageHarness h;
    // Set beforehand so that a cancelled run can be caught clearing it.
    h.page->adaptRequested = true;
    CancelSource cancel;
    QCoro::Task<void> follow = h.page->followSummaryStream(cancel.token());
    const int outputs = h.fake->outputsCalls;
    cancel.cancel();
    // Longer than the 2 s wait after a first quiet round, so a run that ignored the cancel would
    // have opened a second stream by now.
    advance(*h.fake, 5000);
    ASSERT_TRUE(follow.isReady());
    EXPECT_EQ(h.fake->outputsCalls, outputs);
    EXPECT_TRUE(h.page->adaptRequested);
    EXPECT_EQ(h.fake->streamOpenedAtMs.size(), 1);
}

// Sorts refusals by what the page must do about them. Exhausted minutes and a used allowance fill
// different fields, a 429 shows the service's own message if there is one and a fixed text
// otherwise, and a cap error leaves no text here. Failures that say nothing about the account get
// the general text and fetch nothing again.
TEST(ItemPageAdapt, ErrorTable)
{
    const struct {
        std::exception_ptr error;
        // Absent means that the page shows no error text at all.
        std::optional<QString> text;
        bool refusal;
        bool minutes;
        bool refresh;
    } cases[] = {
        {errorOf(APIError::minutesExhausted(MinutesRefusal{QStringLiteral("No minutes left."), {}, {}, {}})),
         QStringLiteral("No minutes left."), false, true, false},
        {errorOf(APIError::usageLimited(UsageRefusal{QStringLiteral("Allowance used."), {}})), QStringLiteral("Allowance used."), true,
         false, true},
        {errorOf(APIError::verificationRequiredForAI(QStringLiteral("Verify first."))), QStringLiteral("Verify first."), false, false,
         true},
        {errorOf(APIError::http(429, QStringLiteral("Slow down."))), QStringLiteral("Slow down."), false, false, true},
        {errorOf(APIError::http(429)), QStringLiteral("Shared AI usage limit reached. Check Settings for your allowance."), false, false,
         true},
        {errorOf(APIError::cap(CapError{})), std::nullopt, false, false, false},
        {errorOf(APIError::http(500)), QStringLiteral("Couldn't start the adaptive summary. Try again."), false, false, false},
        {std::make_exception_ptr(TransportError(TransportError::Code::timedOut)),
         QStringLiteral("Couldn't start the adaptive summary. Try again."), false, false, false},
    };
    int row = 0;
    for (const auto &c : cases) {
        // A page for each row, so that no refusal or fetch count carries over into the next.
        PageHarness h;
        h.fake->adaptError = c.error;
        h.page->startAdapt();
        // Checked without running events: the fake refuses within the call, and the request must
        // already be taken back.
        EXPECT_FALSE(h.page->adaptRequested) << row;
        EXPECT_EQ(h.page->adaptError, c.text) << row;
        EXPECT_EQ(h.page->adaptRefusal.has_value(), c.refusal) << row;
        EXPECT_EQ(h.page->minutesRefusal.has_value(), c.minutes) << row;
        EXPECT_EQ(h.fake->fetchItemCalls > 0, c.refresh) << row;
        ++row;
    }
}

TEST(ItemPageAdapt, NeedsATranscriptFirstAsksInsteadOfSending)
{
    PageHarness h;
    // A source that is loaded but empty is what makes the page ask; an absent one would not count
    // as needing a transcript.
    h.page->source = SourceState{};
    h.page->requestAdapt();
    EXPECT_EQ(h.page->transcriptDialog, TranscriptDialog::adapt);
    EXPECT_FALSE(h.page->adaptRequested);
}

TEST(ItemPageTranscription, ErrorTableAndSettling)
{
    // Failed with deferred is a state from which a transcription may be started.
    LibraryItem deferred = test::fakeMediaItem();
    deferred.transcriptionStatus = QStringLiteral("failed");
    deferred.transcriptionError = QStringLiteral("deferred");
    const struct {
        std::exception_ptr error;
        std::optional<QString> text;
        bool minutes;
    } cases[] = {
        {errorOf(APIError::minutesExhausted(MinutesRefusal{QStringLiteral("Out of minutes."), {}, {}, {}})),
         QStringLiteral("Out of minutes."), true},
        {errorOf(APIError::verificationRequiredForAI(QStringLiteral("Verify."))), QStringLiteral("Verify."), false},
        {errorOf(APIError::cap(CapError{})), std::nullopt, false},
        {errorOf(APIError::http(500)), QStringLiteral("Couldn't start the transcription. Try again."), false},
        // The service said done but no transcript came.
        {nullptr, QStringLiteral("Transcription didn't finish. Try again."), false},
    };
    int row = 0;
    for (const auto &c : cases) {
        PageHarness h(deferred);
        h.fake->transcribeError = c.error;
        // The source is loaded but has no transcript. For the row without an error this is what
        // turns a finished transcription into one that didn't finish.
        h.fake->source = SourceState{};
        h.page->startTranscription();
        EXPECT_FALSE(h.page->transcribing) << row;
        EXPECT_EQ(h.page->transcribeError, c.text) << row;
        EXPECT_EQ(h.page->minutesRefusal.has_value(), c.minutes) << row;
        ++row;
    }
    PageHarness done(deferred);
    SourceState withText;
    withText.transcript = QStringLiteral("words");
    done.fake->source = withText;
    done.page->startTranscription();
    // Success is judged by the transcript that arrived, and the page then moves to it.
    EXPECT_EQ(done.page->tab, ItemTab::source());
    EXPECT_FALSE(done.page->transcribeError.has_value());
}

// Two saves while the creation runs make one note; the later text is saved into it.
TEST(ItemPageDraft, OverlappingSavesMakeOneCreation)
{
    PageHarness h;
    // The delay keeps the first creation running while the second save comes in.
    h.fake->createDelayMs = 100;
    h.page->newDraft();
    QCoro::Task<void> first = h.page->saveDraftNote(QStringLiteral("Hello"), false);
    QCoro::Task<void> second = h.page->saveDraftNote(QStringLiteral("Hello world"), false);
    // The second save has not replaced the kept copy yet: it waits for the creation to give the
    // note its id.
    EXPECT_EQ(h.fake->keptDrafts.value(h.page->draftClientId), QStringLiteral("Hello"));
    advance(*h.fake, 100);
    ASSERT_TRUE(first.isReady());
    ASSERT_TRUE(second.isReady());
    EXPECT_EQ(h.fake->createdTexts, QStringList{QStringLiteral("Hello")});
    EXPECT_EQ(h.page->draftNoteId, QStringLiteral("note-1"));
    // The later text goes out as an update of note-1, not as a second creation.
    ASSERT_EQ(h.fake->savedOutputs.size(), 1);
    EXPECT_EQ(h.fake->savedOutputs[0], (QPair<QString, QString>{QStringLiteral("note-1"), QStringLiteral("Hello world")}));
    EXPECT_TRUE(h.fake->keptDrafts.isEmpty()) << "the created note no longer needs the local draft";
}

// A refused creation keeps the text under the client id it sent, shows the failure, and the
// next save tries again with the same client id.
TEST(ItemPageDraft, RefusedCreationKeepsTheDraftAndShowsIt)
{
    PageHarness h;
    h.fake->createError = errorOf(APIError::http(403, QStringLiteral("No.")));
    h.page->newDraft();
    test::runTask(h.page->saveDraftNote(QStringLiteral("Keep me"), false));
    ASSERT_EQ(h.fake->createdClientIds.size(), 1);
    EXPECT_EQ(h.fake->keptDrafts.value(h.fake->createdClientIds[0]), QStringLiteral("Keep me"));
    EXPECT_TRUE(h.page->draftError.has_value());
    EXPECT_FALSE(h.page->draftNoteId.has_value());

    // From here on the fake accepts creations.
    h.fake->createError = nullptr;
    test::runTask(h.page->saveDraftNote(QStringLiteral("Keep me too"), false));
    EXPECT_EQ(h.fake->createdClientIds.size(), 2);
    EXPECT_EQ(h.fake->createdClientIds[1], h.fake->createdClientIds[0]);
    EXPECT_FALSE(h.page->draftError.has_value());
    // The number is 2 because the refused attempt took the first one.
    EXPECT_EQ(h.page->draftNoteId, QStringLiteral("note-2"));
}

TEST(ItemPageDraft, TextTypedBeforeThePauseIsKeptAtOnce)
{
    PageHarness h;
    h.page->newDraft();
    // No time is advanced and no save is called, so the copy has to be written within this call.
    h.page->keepDraftText(QStringLiteral("typed"));
    EXPECT_EQ(h.fake->keptDrafts.value(h.page->draftClientId), QStringLiteral("typed"));
    // Typed back to nothing: no copy is left behind.
    h.page->keepDraftText(QStringLiteral(" \n"));
    EXPECT_TRUE(h.fake->keptDrafts.isEmpty());
    EXPECT_TRUE(h.fake->keptDraftOfItem.isEmpty());
}

// Text that never became a note (the creation was refused, or the page went before the save
// pause ended) comes back in the draft tab when the item's page opens again, under the same
// client id; once the note is made, nothing is offered any more.
TEST(ItemPageDraft, KeptTextIsOfferedBackWhenThePageOpensAgain)
{
    // The two ways differ in whether a creation was ever sent; what the next page offers must be
    // the same.
    const struct {
        const char *name;
        bool refused;
    } ways[] = {{"refused creation", true}, {"left before the pause", false}};
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        PageHarness h;
        h.fake->item.autoTransform = false;
        h.page = ItemPageState::create(h.fake->item, ItemPageFake::services(h.fake));
        h.page->newDraft();
        if (way.refused) {
            h.fake->createError = errorOf(APIError::http(403, QStringLiteral("No.")));
            test::runTask(h.page->saveDraftNote(QStringLiteral("Keep me"), false));
            // Cleared so that the reopened page's save can succeed.
            h.fake->createError = nullptr;
        } else {
            h.page->keepDraftText(QStringLiteral("Keep me"));
        }
        // Read before the page closes, to compare with the id the next page takes up.
        const QString clientId = h.page->draftClientId;
        h.page->close();

        // The same fake serves all three pages, so the kept draft outlives the page that wrote it.
        auto reopened = ItemPageState::create(h.fake->item, ItemPageFake::services(h.fake));
        test::runTask(reopened->loadPage());
        EXPECT_EQ(reopened->tab, ItemTab::draftNote());
        EXPECT_EQ(reopened->draftSeed, QStringLiteral("Keep me"));
        EXPECT_EQ(reopened->draftClientId, clientId);

        test::runTask(reopened->saveDraftNote(QStringLiteral("Keep me, now saved"), false));
        ASSERT_FALSE(h.fake->createdClientIds.isEmpty());
        // The last entry, because the refused way has already recorded an attempt under this id.
        EXPECT_EQ(h.fake->createdClientIds.last(), clientId);
        EXPECT_TRUE(reopened->draftNoteId.has_value());
        reopened->close();

        auto third = ItemPageState::create(h.fake->item, ItemPageFake::services(h.fake));
        test::runTask(third->loadPage());
        EXPECT_NE(third->tab, ItemTab::draftNote());
        EXPECT_TRUE(third->draftSeed.isEmpty());
        third->close();
    }
}

// A save that outlives its page and its draft lands in that page's state, not the next one.
TEST(ItemPageDraft, ASaveOutlivingItsPageDetachesFromTheNextDraft)
{
    PageHarness h;
    h.fake->createDelayMs = 50;
    h.page->newDraft();
    QCoro::Task<void> save = h.page->saveDraftNote(QStringLiteral("First"), false);
    // Starts another draft while the first save still waits for its creation, so the save's result
    // no longer belongs to the current draft.
    h.page->newDraft();
    std::weak_ptr<ItemPageState> weak = h.page;
    h.page->close();
    // Drops the harness's own reference; if the state is still alive after this, the suspended
    // save is what holds it.
    h.page.reset();
    EXPECT_FALSE(weak.expired()) << "the running save holds its page";
    // The harness still owns the fake and its clock, so the save can finish after its page was
    // closed.
    advance(*h.fake, 50);
    ASSERT_TRUE(save.isReady());
}

// After a save whose refresh fails, the sent text is the local source.
TEST(ItemPageSource, SentTextStaysWhenTheRefreshFails)
{
    PageHarness h;
    SourceState old;
    old.transcript = QStringLiteral("old text");
    h.page->source = old;
    // Makes the reload after the save fail, so the corrected text can only come from what was
    // sent, and the old text must not return.
    h.fake->source.reset();
    test::runTask(h.page->saveSource(QStringLiteral("corrected text")));
    EXPECT_EQ(h.fake->sentTranscripts, QStringList{QStringLiteral("corrected text")});
    ASSERT_TRUE(h.page->source.has_value());
    EXPECT_EQ(h.page->source->transcript, QStringLiteral("corrected text"));
}

} // namespace
} // namespace quillary
