/*
 * Drives the quick capture model against a fake host and a fake login item. Text or a drop is
 * classified as links, files or a note. The model lists a recent for it and sends it to the host,
 * whose answer moves that recent on and may set a notice. Links and files wait for host->answer(),
 * which continues the batch before it returns, so expectations can follow directly; an answer
 * given in advance is kept for the call. Tests change the session through host->tag, the offline
 * queue through host->snapshot and the library through host->rows.
 */
#include "FakeCaptureHost.h"

#include "capture/QuickCaptureModel.h"

#include "api/APIError.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillary {
namespace {

using test::FakeCaptureHost;
using test::FakeLoginItem;
using Tone = QuickCaptureModel::Notice::Tone;
using Phase = QuickCaptureRecent::Phase;
using StatusKind = QuickCaptureStatus::Kind;
using InputKind = QuickCaptureInput::Kind;

// The host and login item are shared with the model, so a test can go on changing them after the
// model is built. The defaults live in a temporary folder and are shared by all the models of one
// test, which lets a test read back what a model stored.
class QuickCaptureTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.ini"))};
    std::shared_ptr<FakeCaptureHost> host = std::make_shared<FakeCaptureHost>();
    std::shared_ptr<FakeLoginItem> login = std::make_shared<FakeLoginItem>();

    // Uses whatever host and login point to at the time of the call. A test that replaces either
    // must do so before it makes the model.
    std::unique_ptr<QuickCaptureModel> makeModel()
    {
        return std::make_unique<QuickCaptureModel>(host, QuickCapturePreferences(defaults), login);
    }
    static QStringList labels(const QuickCaptureModel &model)
    {
        QStringList list;
        for (const auto &recent : model.recents()) {
            list << recent.label;
        }
        return list;
    }
    static QString noticeText(const QuickCaptureModel &model)
    {
        return model.notice() ? model.notice()->text : QString();
    }
    static CapError cap()
    {
        return CapError{402, QStringLiteral("cap_reached"), QStringLiteral("items"), std::nullopt, 10, 10, std::nullopt};
    }
    // Nothing is created on disk. The tests need just the name, since uploads are answered under
    // the file name.
    static QUrl file(const char *name) { return QUrl::fromLocalFile(QStringLiteral("/tmp/") + QString::fromUtf8(name)); }
};

TEST(QuickCaptureInputTest, TextAndDropClassification)
{
    struct Row {
        const char *text;
        InputKind kind;
        QStringList links;
    };
    const Row rows[] = {
        {"", InputKind::empty, {}},
        {"  \n\t ", InputKind::empty, {}},
        {"https://a.example/x www.b.example", InputKind::links, {"https://a.example/x", "https://www.b.example"}},
        {"https://a.example,\nhttps://a.example", InputKind::links, {"https://a.example"}},
        {"read this https://a.example", InputKind::note, {}},
        {"just a thought", InputKind::note, {}},
    };
    for (const Row &row : rows) {
        const QuickCaptureInput input = QuickCaptureInput::fromText(QString::fromUtf8(row.text));
        EXPECT_EQ(input.kind, row.kind) << row.text;
        EXPECT_EQ(input.links, row.links) << row.text;
    }
    EXPECT_EQ(QuickCaptureInput::fromText(QStringLiteral("  two words https://a.example \n")).note,
              QStringLiteral("two words https://a.example"));

    const QUrl a = QUrl::fromLocalFile(QStringLiteral("/tmp/a.pdf"));
    const QUrl web(QStringLiteral("https://web.example"));
    // Local files win over everything else in a drop: the web address and the text are both
    // ignored here. Without a local file the text decides, so the next case takes its links from
    // the text and not from the dropped address.
    EXPECT_EQ(QuickCaptureInput::fromDrop({a, web}, QStringLiteral("https://x.example")), QuickCaptureInput::ofFiles({a}));
    EXPECT_EQ(QuickCaptureInput::fromDrop({web}, QStringLiteral("https://x.example\nhttps://y.example")).links,
              QStringList({"https://x.example", "https://y.example"}));
    EXPECT_EQ(QuickCaptureInput::fromDrop({}, std::nullopt).kind, InputKind::empty);
}

TEST(QuickCaptureLabelTest, LinkAndNoteLabels)
{
    // Without its scheme this link has 70 characters: 12 for "example.com/" and 58 letters. The
    // label keeps 59 of them, 12 plus 47, and adds the ellipsis, which makes 60.
    const QString seventy = QStringLiteral("https://example.com/") + QString(58, u'a');
    struct Row {
        QString text;
        QString label;
    };
    const Row rows[] = {
        {QStringLiteral("https://www.example.com/"), QStringLiteral("example.com")},
        {QStringLiteral("https://example.com/a%20b?q=1#f"), QStringLiteral("example.com/a%20b")},
        {seventy, QStringLiteral("example.com/") + QString(47, u'a') + QStringLiteral("…")},
        {QStringLiteral("not a url"), QStringLiteral("not a url")},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(QuickCaptureModel::linkLabel(row.text), row.label) << row.text.toStdString();
    }
    // The label is the first line with content, trimmed. It is cut at 120 characters without an
    // ellipsis, and blank text falls back to "Note".
    EXPECT_EQ(QuickCaptureModel::noteLabel(QStringLiteral("\n\n   First line  \nsecond")), QStringLiteral("First line"));
    EXPECT_EQ(QuickCaptureModel::noteLabel(QString(200, u'x')), QString(120, u'x'));
    EXPECT_EQ(QuickCaptureModel::noteLabel(QStringLiteral("  ")), QStringLiteral("Note"));
}

TEST_F(QuickCaptureTest, TwoLinksAreSavedInTurnAndSavedShowsOnceAfterTheLast)
{
    auto model = makeModel();
    model->setText(QStringLiteral("https://a.example www.b.example"));
    ASSERT_TRUE(model->canSubmit());
    model->submit();
    // Links leave the field at once, before any answer has come. A note stays there until it has
    // been created.
    EXPECT_EQ(model->text(), QString());
    EXPECT_TRUE(model->busy());
    EXPECT_FALSE(model->canSubmit());
    EXPECT_EQ(host->sent, QStringList({"https://a.example"}));
    host->answer(QStringLiteral("https://a.example"), FakeCaptureHost::savedLink(QStringLiteral("item-a")));
    // The first link is saved but the batch still runs, so there is no notice yet. The same answer
    // has already sent the second link.
    EXPECT_EQ(model->notice(), std::nullopt);
    EXPECT_EQ(host->sent, QStringList({"https://a.example", "https://www.b.example"}));
    host->answer(QStringLiteral("https://www.b.example"), FakeCaptureHost::savedLink(QStringLiteral("item-b")));
    EXPECT_EQ(model->notice(), (QuickCaptureModel::Notice{QStringLiteral("Saved to Quillary"), Tone::done}));
    EXPECT_FALSE(model->busy());
    // Recents are listed newest first, so the link sent last leads.
    EXPECT_EQ(labels(*model), QStringList({"b.example", "a.example"}));
    // The library is reloaded once for the whole batch, not once for each link.
    EXPECT_EQ(host->reloads, 1);
    EXPECT_TRUE(QuickCapturePreferences(defaults).savedOnce());
}

TEST_F(QuickCaptureTest, ANoteClearsTheFieldOnlyOnceCreated)
{
    auto model = makeModel();
    // Without an id the host reports that no note was created. The failure is shown on the recent
    // and not as a notice, and the text stays in the field so that the user can submit it again.
    host->noteId.reset();
    model->setText(QStringLiteral("two words https://a.example"));
    model->submit();
    EXPECT_EQ(host->notes, QStringList({"two words https://a.example"}));
    EXPECT_EQ(model->text(), QStringLiteral("two words https://a.example"));
    EXPECT_EQ(model->recents()[0].phase, Phase::failed);
    EXPECT_EQ(model->recents()[0].failure, QStringLiteral("Couldn't save the note."));
    EXPECT_EQ(model->notice(), std::nullopt);

    host->noteId = QStringLiteral("note-9");
    model->submit();
    EXPECT_EQ(model->text(), QString());
    EXPECT_EQ(model->recents()[0].itemId, QStringLiteral("note-9"));
    EXPECT_EQ(noticeText(*model), QStringLiteral("Saved to Quillary"));
}

TEST_F(QuickCaptureTest, ACapRefusalRemovesTheRecentAndEndsTheBatch)
{
    auto model = makeModel();
    model->setText(QStringLiteral("https://a.example https://b.example https://c.example"));
    model->submit();
    host->answer(QStringLiteral("https://a.example"), FakeCaptureHost::savedLink(QStringLiteral("item-a")));
    host->answer(QStringLiteral("https://b.example"), FakeCaptureHost::refused(APIError::cap(cap())));
    // The third link is never sent: once the cap is reached, the rest of the batch is given up.
    EXPECT_EQ(host->sent, QStringList({"https://a.example", "https://b.example"}));
    EXPECT_EQ(labels(*model), QStringList({"a.example"}));
    ASSERT_TRUE(model->notice().has_value());
    EXPECT_EQ(model->notice()->tone, Tone::problem);
    // The refusal is the notice even though the first link of the batch was saved. That link keeps
    // its recent, while the refused one loses its own.
    EXPECT_EQ(model->notice(), QuickCaptureModel::refusalNotice(cap()));
    EXPECT_TRUE(model->notice()->text.endsWith(u'.') || model->notice()->text.contains(u' '));
    EXPECT_FALSE(model->busy());
}

TEST_F(QuickCaptureTest, AMinutesRefusalStaysAboveALaterSuccessAndAcrossHiding)
{
    auto model = makeModel();
    // The drop carries files as well as text, so the text is ignored and two uploads follow one
    // after the other.
    model->receiveDrop({file("a.m4a"), file("b.pdf")}, QStringLiteral("ignored text"));
    host->answer(QStringLiteral("a.m4a"),
                 FakeCaptureHost::refused(APIError::minutesExhausted(MinutesRefusal{QStringLiteral("No minutes left.")})));
    // Unlike a cap, used-up minutes do not end the batch, because a file such as a PDF can still
    // be saved. That success must not replace the refusal with "Saved to Quillary", or the user
    // would not learn that the recording was turned down.
    host->answer(QStringLiteral("b.pdf"), FakeCaptureHost::uploaded(QStringLiteral("item-b")));
    EXPECT_EQ(host->sent, QStringList({"a.m4a", "b.pdf"}));
    EXPECT_EQ(labels(*model), QStringList({"b.pdf"}));
    EXPECT_EQ(model->notice(), (QuickCaptureModel::Notice{QStringLiteral("No minutes left."), Tone::problem}));
    model->panelDidHide();
    EXPECT_EQ(noticeText(*model), QStringLiteral("No minutes left."));
}

TEST_F(QuickCaptureTest, NoticesAcrossSignOutClipboardAndHiding)
{
    auto model = makeModel();
    // The clipboard suggests one link into an empty field only.
    struct Row {
        const char *typed;
        const char *clipboard;
        const char *text;
        const char *notice;
    };
    const Row rows[] = {
        {"", "https://a.example", "https://a.example", "From your clipboard"},
        {"", "https://a.example https://b.example", "", ""},
        {"", "a note", "", ""},
        {"mine", "https://a.example", "mine", ""},
    };
    for (const Row &row : rows) {
        // Each row needs its own model, since the field and the notice would otherwise carry over
        // from the row before.
        auto fresh = makeModel();
        fresh->setText(QString::fromUtf8(row.typed));
        fresh->panelWillShow(QString::fromUtf8(row.clipboard));
        EXPECT_EQ(fresh->text(), QString::fromUtf8(row.text)) << row.clipboard;
        EXPECT_EQ(noticeText(*fresh), QString::fromUtf8(row.notice)) << row.clipboard;
    }
    // The clipboard notice belongs to one showing of the panel and goes when it hides. The sign-in
    // notice at the end of the test stays, as a problem the user still has to deal with.
    model->panelWillShow(QStringLiteral("https://a.example"));
    model->panelDidHide();
    EXPECT_EQ(model->notice(), std::nullopt);

    // No tag means signed out. Submitting is then disabled, but a drop can still arrive, so the
    // model answers it with a notice and adds no recent.
    host->tag.reset();
    model->setText(QStringLiteral("https://a.example"));
    EXPECT_FALSE(model->canSubmit());
    model->receiveDrop({}, QStringLiteral("https://a.example"));
    EXPECT_EQ(noticeText(*model), QStringLiteral("Sign in to Quillary to save"));
    EXPECT_TRUE(model->recents().isEmpty());
    EXPECT_FALSE(model->canPickFiles());
    model->panelDidHide();
    EXPECT_EQ(noticeText(*model), QStringLiteral("Sign in to Quillary to save"));
}

TEST_F(QuickCaptureTest, AQueuedLinkWaitsAndIsSentOnlyOnceItLeftTheQueue)
{
    auto model = makeModel();
    model->setText(QStringLiteral("https://a.example"));
    model->submit();
    host->answer(QStringLiteral("https://a.example"), FakeCaptureHost::queuedLink());
    // A queued link ends the batch but has not reached the server. It therefore gives no "Saved"
    // notice and does not count as the first save.
    EXPECT_EQ(model->notice(), std::nullopt);
    EXPECT_FALSE(model->busy());
    EXPECT_FALSE(QuickCapturePreferences(defaults).savedOnce());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    EXPECT_EQ(model->status(model->recents()[0], now).text(), QStringLiteral("Waiting to send"));

    // The link is still listed in the queue, so a refresh leaves its recent waiting.
    host->snapshot.urls = {QStringLiteral("https://a.example")};
    model->refresh();
    EXPECT_EQ(model->recents()[0].phase, Phase::queued);
    // While the queue replays nothing changes, even though the operation is gone.
    host->snapshot = {{}, {}, true};
    model->refresh();
    EXPECT_EQ(model->recents()[0].phase, Phase::queued);
    // With the replay over and the link no longer in the queue, the model takes it as sent.
    host->snapshot.replaying = false;
    model->refresh();
    EXPECT_EQ(model->status(model->recents()[0], now).text(), QStringLiteral("Sent"));
}

TEST_F(QuickCaptureTest, OnlyTheFileWhoseKeyLeftTheQueueIsSent)
{
    auto model = makeModel();
    for (const char *name : {"a.pdf", "b.pdf"}) {
        // These answers are stored before the uploads start, so saveFiles() runs through without
        // waiting. Each result carries the queue key by which the model later finds its file
        // again.
        host->answer(QString::fromUtf8(name), {{}, LocalUploadResult::queued(QStringLiteral("key-") + QString::fromUtf8(name)), {}, nullptr});
    }
    test::runTask(model->saveFiles({file("a.pdf"), file("b.pdf")}));
    // Just the key of b.pdf is still in the queue. Recents are newest first, so index 0 is b.pdf,
    // which keeps waiting, and index 1 is a.pdf, which counts as sent.
    host->snapshot.parked = {QStringLiteral("key-b.pdf")};
    model->refresh();
    EXPECT_EQ(model->recents()[0].phase, Phase::queued);
    EXPECT_EQ(model->recents()[1].phase, Phase::sent);
}

TEST_F(QuickCaptureTest, StatusOfASavedRecentFollowsItsItem)
{
    auto model = makeModel();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Builds a library row that differs only in what the status depends on. The age is taken from
    // the same now that status() receives, so the limit on waiting for a summary can be tested
    // without a clock.
    auto item = [&](std::optional<QString> status, std::optional<QString> error, std::optional<QString> summary,
                    qint64 hoursAgo) {
        LibraryItem row;
        row.userItemId = QStringLiteral("item-1");
        row.title = QStringLiteral("A talk");
        row.platform = QStringLiteral("youtube");
        row.url = QStringLiteral("https://youtube.example/watch");
        row.createdAt = now.addSecs(-3600 * hoursAgo).toString(Qt::ISODate);
        row.transcriptionStatus = std::move(status);
        row.transcriptionError = std::move(error);
        row.defaultOutputMd = std::move(summary);
        row.autoTransform = true;
        return row;
    };
    struct Row {
        const char *name;
        LibraryItem item;
        StatusKind kind;
    };
    // A summary outranks a transcription still in progress, and a failure marked "deferred" is not
    // shown as one. A finished transcription without a summary reads as "writing summary" for a
    // limited time: at 23 hours it still does, at 25 hours the recent is plainly saved.
    const Row rows[] = {
        {"processing, no summary", item(QStringLiteral("processing"), {}, {}, 1), StatusKind::transcribing},
        {"processing with a summary", item(QStringLiteral("processing"), {}, QStringLiteral("# Summary"), 1), StatusKind::saved},
        {"failed, deferred", item(QStringLiteral("failed"), QStringLiteral("deferred"), {}, 1), StatusKind::saved},
        {"failed", item(QStringLiteral("failed"), {}, {}, 1), StatusKind::transcriptionFailed},
        {"done 23 hours ago", item(QStringLiteral("done"), {}, {}, 23), StatusKind::writingSummary},
        {"done 25 hours ago", item(QStringLiteral("done"), {}, {}, 25), StatusKind::saved},
        {"no transcription", item({}, {}, {}, 1), StatusKind::saved},
    };
    QuickCaptureRecent recent;
    recent.id = QUuid::createUuid();
    recent.label = QStringLiteral("youtube.example/watch");
    recent.itemId = QStringLiteral("item-1");
    recent.phase = Phase::saved;
    // The host has no row for the item yet, so the recent's own phase decides. In the loop below
    // the recent never changes; the status follows the row the host holds at the time of each
    // call.
    EXPECT_EQ(model->status(recent, now).kind, StatusKind::saved);
    for (const Row &row : rows) {
        host->rows.insert(QStringLiteral("item-1"), row.item);
        EXPECT_EQ(model->status(recent, now).kind, row.kind) << row.name;
    }
    EXPECT_EQ(model->displayTitle(recent), QStringLiteral("A talk"));
    // "Untitled" says less than the link, so the label is shown in its place.
    host->rows[QStringLiteral("item-1")].title = QStringLiteral("Untitled");
    EXPECT_EQ(model->displayTitle(recent), recent.label);
}

TEST_F(QuickCaptureTest, SixCapturesKeepTheNewestFiveAndRetryKeepsThePlace)
{
    auto model = makeModel();
    for (int i = 1; i <= 6; ++i) {
        const QString link = QStringLiteral("https://example.com/%1").arg(i);
        // The answer is stored before the submit, so each capture is finished when submit()
        // returns. Link 4 gets a server error, which marks its recent as failed but keeps it in
        // the list.
        host->answer(link, i == 4 ? FakeCaptureHost::refused(APIError::http(500)) : FakeCaptureHost::savedLink(QStringLiteral("item-%1").arg(i)));
        model->setText(link);
        model->submit();
    }
    // The sixth capture pushes out the oldest, link 1. The failed link 4 now stands at index 2.
    EXPECT_EQ(labels(*model), QStringList({"example.com/6", "example.com/5", "example.com/4", "example.com/3", "example.com/2"}));
    const QuickCaptureRecent failed = model->recents()[2];
    EXPECT_EQ(failed.failure, QStringLiteral("Couldn't save that link."));
    // The first attempt used up the stored answer, so the retry waits in the saving phase until
    // the next answer. It reuses the recent with its id and place instead of adding a new one at
    // the top.
    model->retry(failed);
    EXPECT_EQ(model->recents()[2].phase, Phase::saving);
    host->answer(QStringLiteral("https://example.com/4"), FakeCaptureHost::savedLink(QStringLiteral("item-4")));
    EXPECT_EQ(model->recents().size(), 5);
    EXPECT_EQ(model->recents()[2].id, failed.id);
    EXPECT_EQ(model->recents()[2].phase, Phase::saved);

    // Notes are never retried, nor anything while signed out.
    QuickCaptureRecent note = failed;
    note.kind = QuickCaptureRecent::Kind::note;
    note.phase = Phase::failed;
    // Both refused retries are checked by this count: neither the note nor the signed-out link may
    // reach the host.
    const int sent = static_cast<int>(host->sent.size());
    model->retry(note);
    host->tag.reset();
    QuickCaptureRecent link = failed;
    link.phase = Phase::failed;
    model->retry(link);
    EXPECT_EQ(host->sent.size(), sent);
}

// A fetch that returns after the session changed reaches neither the main window's rows nor
// the recents: the main model may hold another account's library by then.
TEST_F(QuickCaptureTest, AFetchOfAnEarlierSessionIsDropped)
{
    // Covers both ways the model can meet the change: it has already noticed it through refresh(),
    // or it still holds the old session when the answer comes. In the second case the session must
    // be compared with the host's at the moment the fetch returns.
    for (const bool refreshed : {true, false}) {
        SCOPED_TRACE(refreshed ? "after a refresh" : "before any refresh");
        host = std::make_shared<FakeCaptureHost>();
        // Fetches must wait here, so that the session can change between the request and its
        // answer.
        host->holdFetches();
        auto model = makeModel();
        LibraryItem item;
        item.userItemId = QStringLiteral("item-1");
        // The task runs up to its first wait as soon as it is called, so the request belongs to
        // the first session. It is kept in a variable and finished by runTask() after the answer.
        auto fetching = model->fetchRecentItem(QStringLiteral("item-1"));
        host->tag = QStringLiteral("session-2");
        if (refreshed) {
            model->refresh();
        }
        host->answer(QStringLiteral("fetch:item-1"), FakeCaptureHost::fetched(item));
        test::runTask(std::move(fetching));
        EXPECT_TRUE(host->replaced.isEmpty());
        EXPECT_TRUE(model->fetched().isEmpty());
    }

    // In the same session the item reaches both.
    host = std::make_shared<FakeCaptureHost>();
    auto model = makeModel();
    LibraryItem item;
    item.userItemId = QStringLiteral("item-1");
    host->answer(QStringLiteral("fetch:item-1"), FakeCaptureHost::fetched(item));
    test::runTask(model->fetchRecentItem(QStringLiteral("item-1")));
    EXPECT_EQ(host->replaced.size(), 1);
    EXPECT_TRUE(model->fetched().contains(QStringLiteral("item-1")));
}

TEST_F(QuickCaptureTest, SigningOutDuringABatchStopsItAndEmptiesThePanel)
{
    auto model = makeModel();
    model->setText(QStringLiteral("https://a.example https://b.example"));
    model->submit();
    host->tag = QStringLiteral("session-2");
    model->refresh();
    // The refresh notices the new session and clears the panel at once, while the first link is
    // still on its way.
    EXPECT_TRUE(model->recents().isEmpty());
    EXPECT_FALSE(model->busy());
    // The late answer resumes the old batch, which must then stop: it sends no second link, adds
    // no recent and shows no notice in the new session.
    host->answer(QStringLiteral("https://a.example"), FakeCaptureHost::savedLink(QStringLiteral("item-a")));
    EXPECT_EQ(host->sent, QStringList({"https://a.example"}));
    EXPECT_TRUE(model->recents().isEmpty());
    EXPECT_EQ(model->notice(), std::nullopt);
}

TEST_F(QuickCaptureTest, OpenAndActions)
{
    auto model = makeModel();
    model->setText(QStringLiteral("https://a.example"));
    // Opening the note window leaves the typed text in the field; it is neither moved nor cleared.
    model->writeNote();
    EXPECT_EQ(host->opened, QList<QuickCaptureDestination>({QuickCaptureDestination::newNote}));
    EXPECT_EQ(model->text(), QStringLiteral("https://a.example"));
    model->record();
    EXPECT_EQ(host->opened.last(), QuickCaptureDestination::record);

    QuickCaptureRecent recent;
    recent.id = QUuid::createUuid();
    recent.itemId = QStringLiteral("item-1");
    // The recent has an item id throughout, so it is the phase alone that keeps it from opening
    // until it is saved.
    for (const Phase phase : {Phase::saving, Phase::queued, Phase::sent}) {
        recent.phase = phase;
        model->openRecent(recent);
    }
    EXPECT_TRUE(host->openedItems.isEmpty());
    recent.phase = Phase::saved;
    model->openRecent(recent);
    EXPECT_EQ(host->openedItems, QStringList({"item-1"}));

    // The record button's detail uses the same wording as the minutes hint on the home page.
    host->usage = TranscriptionMinutes{29, 60, std::nullopt, TranscriptionMinutes::Window::month};
    EXPECT_EQ(model->recordDetail(QDateTime::currentDateTimeUtc()), QStringLiteral("29 min left this month"));
}

TEST_F(QuickCaptureTest, LoginSuggestionLifecycle)
{
    auto model = makeModel();
    EXPECT_TRUE(model->showInMenuBar());
    EXPECT_FALSE(model->loginSuggestionVisible());

    // A link that only went to the queue does not count.
    model->setText(QStringLiteral("https://a.example"));
    model->submit();
    host->answer(QStringLiteral("https://a.example"), FakeCaptureHost::queuedLink());
    EXPECT_FALSE(model->loginSuggestionVisible());

    // A note the host creates counts as a first real save, and that brings up the suggestion.
    model->setText(QStringLiteral("a first note"));
    model->submit();
    EXPECT_TRUE(model->loginSuggestionVisible());

    // Not now: hidden for good.
    model->answerLoginSuggestion();
    // The answer is stored, so neither reading the login state again nor another save brings the
    // suggestion back.
    model->refreshLoginState();
    EXPECT_FALSE(model->loginSuggestionVisible());
    model->setText(QStringLiteral("another note"));
    model->submit();
    EXPECT_FALSE(model->loginSuggestionVisible());
}

TEST_F(QuickCaptureTest, TurningOpenAtLoginOnAndOff)
{
    struct Row {
        const char *name;
        bool enable;
        bool enabledBefore;
        bool fails;
        bool needsApproval;
        const char *error;
        bool switchOn;
        int settingsOpened;
    };
    // A refused change shows an error and leaves the switch where it was. Waiting for approval
    // counts as on and opens the desktop's settings once, even if turning on also reported a
    // failure; that row therefore has an error and a switch that is on.
    const Row rows[] = {
        {"on", true, false, false, false, "", true, 0},
        {"on, approval asked", true, false, false, true, "", true, 1},
        {"on, refused", true, false, true, false, "Couldn't turn on Open at login. You can allow Quillary in your desktop's settings.", false, 0},
        {"on, refused yet waiting for approval", true, false, true, true, "Couldn't turn on Open at login. You can allow Quillary in your desktop's settings.", true, 1},
        {"off", false, true, false, false, "", false, 0},
        {"off, refused", false, true, true, false, "Couldn't turn off Open at login. You can change it in your desktop's settings.", true, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        login = std::make_shared<FakeLoginItem>();
        login->enabled = row.enabledBefore;
        login->fails = row.fails;
        login->registrationNeedsApproval = row.needsApproval;
        // Without a recorded save the suggestion stays hidden in any case, so one is marked before
        // the model is made.
        QuickCapturePreferences(defaults).markSavedOnce();
        auto model = makeModel();
        model->setOpenAtLogin(row.enable);
        EXPECT_EQ(model->loginError().value_or(QString()), QString::fromUtf8(row.error));
        EXPECT_EQ(model->loginEnabled() || model->loginNeedsApproval(), row.switchOn);
        EXPECT_EQ(login->settingsOpened, row.settingsOpened);
        EXPECT_FALSE(model->loginSuggestionVisible());
        // Using the setting itself answers the suggestion, whether the change succeeded or was
        // refused.
        EXPECT_TRUE(QuickCapturePreferences(defaults).loginSuggestionAnswered());
    }
}

} // namespace
} // namespace quillary
