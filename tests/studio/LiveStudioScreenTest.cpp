/*
 * Drives the live recording screen from start to save by clicking its real buttons, then checks
 * the session, the service and the files on disk. Each test opens a view, switches it to the live
 * mode and waits for the phase it needs, because starting, finishing, saving and discarding finish
 * later than the click that asks for them. The cases cover a full recording, a missing microphone,
 * leaving in the middle, a recording kept from an earlier session, and discarding.
 */
#include "recording/RecordingFixture.h"

#include "api/APIClient.h"
#include "api/LibraryItemDisplay.h"
#include "app/ui/QuillarySwitch.h"
#include "app/ui/UiShots.h"
#include "studio/LiveRecordingStudioView.h"
#include "studio/RecordingPresentation.h"
#include "studio/RecordingStudioView.h"

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace quillary::test {
namespace {

// The live mode of the screen through the real session, sink and relay of the development
// service, with generated audio for the microphone.
class LiveStudioScreenTest : public RecordingFixture {
protected:
    void SetUp() override
    {
        RecordingFixture::SetUp();
        view = make();
    }

    // Assigning the result to the view member replaces the one from SetUp, so a test can pick
    // other audio or take the microphone away before it opens the live mode.
    std::unique_ptr<RecordingStudioView> make(double seconds = 2.0, double pace = 4.0, bool microphone = true)
    {
        RecordingStudioModel::Services services;
        services.api = &api();
        services.recorder.fileURL = root() + QStringLiteral("-draft/recording.m4a");
        RecordingStudioView::Callbacks callbacks;
        callbacks.onBack = [this] { ++backs; };
        callbacks.onSaved = [this](const QString &id) { saved << id; };
        callbacks.liveStudio = [this, seconds, pace, microphone] {
            LiveRecordingStudio::Options made = options(seconds, pace);
            // Swaps in a probe that reports no input device; the other options stay the same, so
            // the start fails for this reason alone.
            if (!microphone)
                made.authorizeMicrophone = LiveRecordingStudio::inputAuthorizer([] { return false; });
            return new LiveRecordingStudio(&api(), std::move(made));
        };
        auto made = std::make_unique<RecordingStudioView>(std::move(services), std::move(callbacks));
        made->resize(980, 900);
        made->show();
        return made;
    }

    // Waits for the configuration first, since Dictation cannot be clicked until live recording is
    // allowed, then for the new session to be enabled and have its directory. The reference
    // returned is good only while that session lives: a test that closes the view needs a new one.
    LiveRecordingStudio &openLive()
    {
        EXPECT_TRUE(waitUntil([&] { return view->model()->liveEnabled(); }));
        view->localPresentation()->modeChoices()->dictationOption()->click();
        EXPECT_NE(view->liveView(), nullptr);
        LiveRecordingStudio &studio = *view->liveView()->studio();
        EXPECT_TRUE(waitUntil([&] { return studio.enabled() && studio.directory().has_value(); }));
        return studio;
    }
    // Looks the presentation up on each call, so it follows a replaced view. It needs the live
    // view to exist, so call it after openLive() or once a kept recording has opened the live
    // mode.
    RecordingPresentation &screen() { return *view->liveView()->presentation(); }

    int backs = 0;
    QStringList saved;
    // Declared last and so destroyed first: its callbacks write to the two members above and use
    // the fixture, which must still be there.
    std::unique_ptr<RecordingStudioView> view;
};

TEST_F(LiveStudioScreenTest, RecordsWithLiveTextPausesFinishesAndSaves)
{
    LiveRecordingStudio &studio = openLive();
    QTest::keyClicks(screen().titleField(), QStringLiteral("Standup"));
    EXPECT_EQ(studio.title(), QStringLiteral("Standup"));
    // Adapt goes off here so that the saved item can be checked for it at the end: autoTransform
    // is false and there is no summary.
    screen().adaptSwitch()->click();
    EXPECT_FALSE(view->model()->adapt());

    screen().recordButton()->click();
    ASSERT_TRUE(waitUntil([&] { return studio.phase() == LiveRecordingStudio::kRecording; }, 10000))
        << studio.message().toStdString();
    EXPECT_EQ(screen().recordButton()->accessibleName(), QStringLiteral("Pause recording"));
    // While a recording runs the pills are, by index, pause or resume, finish, and start over; the
    // clicks below rely on this order.
    ASSERT_EQ(screen().pills().size(), 3);
    EXPECT_TRUE(screen().timeLabel()->text().startsWith(QStringLiteral("00:0"))) << screen().timeLabel()->text().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !studio.turns().isEmpty(); }, 10000));
    // A copy, because the list of turns can change while the recording goes on.
    const LiveTurn first = studio.turns().first();
    EXPECT_EQ(view->liveView()->transcript()->rowTexts(first.id).first, QStringLiteral("Speaker 1"));
    EXPECT_TRUE(view->liveView()->transcript()->isVisible());
    saveUiShot(view->grab().toImage(), QStringLiteral("studio-live-relay.png"));

    screen().pills()[0]->click(); // Pause
    EXPECT_EQ(studio.phase(), LiveRecordingStudio::kPaused);
    EXPECT_EQ(screen().pills()[0]->text(), QStringLiteral("Resume"));
    // The record button and the first pill do the same thing: one paused the recording, the other
    // resumes it.
    screen().recordButton()->click(); // resumes
    EXPECT_EQ(studio.phase(), LiveRecordingStudio::kRecording);
    ASSERT_TRUE(waitUntil([&] { return captureDone(); }, 10000));

    screen().pills()[1]->click(); // Finish recording
    ASSERT_TRUE(waitUntil([&] { return studio.phase() == LiveRecordingStudio::kFinished; }, 30000));
    ASSERT_EQ(screen().pills().size(), 1);
    EXPECT_EQ(screen().pills()[0]->text(), QStringLiteral("Save"));
    EXPECT_FALSE(screen().recordButton()->isEnabled());
    screen().pills()[0]->click();
    ASSERT_TRUE(waitUntil([&] { return !saved.isEmpty(); }, 10000)) << studio.message().toStdString();
    const LibraryItem item = runTask(api().fetchItem(saved.first()));
    EXPECT_EQ(item.title, QStringLiteral("Standup"));
    // Transcribed from the live text; Adapt was off, so no summary is on its way.
    EXPECT_EQ(item.transcriptionStatus, QStringLiteral("done"));
    // A missing summary and an empty one both count as none.
    EXPECT_FALSE(item.defaultOutputMd && !item.defaultOutputMd->isEmpty());
    EXPECT_EQ(item.autoTransform, std::optional<bool>(false));
    EXPECT_TRUE(sessions().isEmpty());
}

TEST_F(LiveStudioScreenTest, RecordWithoutAMicrophoneSaysWhatIsMissingAndAsksForNoSession)
{
    view = make(2.0, 4.0, false);
    LiveRecordingStudio &studio = openLive();
    // Cleared after the live mode has opened, so the search below sees just the requests that
    // follow the press.
    service().requestLog().clear();
    screen().recordButton()->click();
    // Waits for the session to be idle as well as for the message; otherwise the log could be read
    // while a start request was still to come.
    ASSERT_TRUE(waitUntil([&] { return !screen().messageLabel()->text().isEmpty() && !studio.busy(); }));
    EXPECT_EQ(screen().messageLabel()->text(), QStringLiteral("Recording needs a microphone: no audio input device was found."));
    EXPECT_EQ(studio.phase(), LiveRecordingStudio::kReady);
    for (const dev::LoggedRequest &request : service().requestLog().entries())
        EXPECT_NE(request.rawPath, QByteArrayLiteral("/api/recordings/live/start"));
}

TEST_F(LiveStudioScreenTest, LeavingWhileRecordingKeepsTheRecordingForTheNextLiveScreen)
{
    // Thirty seconds of audio in place of the default two, so the recording is still running when
    // the screen closes.
    view = make(30.0, 1.0);
    LiveRecordingStudio &studio = openLive();
    screen().recordButton()->click();
    ASSERT_TRUE(waitUntil([&] { return studio.phase() == LiveRecordingStudio::kRecording; }, 10000));
    // Copied now, because the session is destroyed before the id is used again.
    const QString id = *studio.sessionId();
    // A QPointer becomes null when its object is destroyed. The session may outlive the view while
    // it finishes the capture, so this is how the test learns that it has gone.
    QPointer<LiveRecordingStudio> released(&studio);
    // The home page closes the screen: the capture is finished and kept, then the session goes.
    view->leave();
    view.reset();
    ASSERT_TRUE(waitUntil([&] { return released.isNull(); }, 30000));
    EXPECT_TRUE(QFileInfo::exists(sessionFolder(id) + QStringLiteral("/recording.m4a")));

    view = make();
    LiveRecordingStudio &again = openLive();
    ASSERT_TRUE(waitUntil([&] { return !screen().messageLabel()->text().isEmpty(); }));
    EXPECT_EQ(screen().messageLabel()->text(), QStringLiteral("An unsaved recording is kept on this device."));
    EXPECT_EQ(again.phase(), LiveRecordingStudio::kFinished);
    EXPECT_EQ(*again.sessionId(), id);
    EXPECT_EQ(screen().pills()[0]->text(), QStringLiteral("Save"));
}

// A live recording kept from an earlier run shows as soon as the screen opens, though the
// screen opens in "Recording": nothing is hidden behind the mode switch.
TEST_F(LiveStudioScreenTest, AKeptLiveRecordingShowsWhereverTheScreenOpens)
{
    // Closes the screen from SetUp, so the recording below is made by a session with no screen and
    // is found by the one opened afterwards.
    view.reset();
    QString id;
    {
        // The inner scope destroys this session before the new screen opens, as if the app had
        // been closed in between; only what is on disk carries over.
        auto earlier = std::make_unique<LiveRecordingStudio>(&api(), options());
        runTask(earlier->prepare());
        runTask(earlier->start());
        ASSERT_EQ(earlier->phase(), LiveRecordingStudio::kRecording) << earlier->message().toStdString();
        id = *earlier->sessionId();
        runTask(earlier->finishCapture(), 30000);
        ASSERT_EQ(earlier->phase(), LiveRecordingStudio::kFinished);
    }
    view = make();
    // No mode is clicked here: the live view has to appear by itself. It is tested for null first
    // because it is absent until the kept recording is found.
    ASSERT_TRUE(waitUntil([&] { return view->liveView() && view->liveView()->studio()->sessionId() == id; }, 10000));
    EXPECT_TRUE(view->localPresentation()->isHidden());
    EXPECT_TRUE(view->liveView()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return screen().messageLabel()->text() == LiveRecordingStudio::kLeftoverRestored; }));
    EXPECT_TRUE(screen().messageLabel()->isVisible());
    EXPECT_EQ(view->liveView()->studio()->phase(), LiveRecordingStudio::kFinished);
    ASSERT_EQ(screen().pills().size(), 1);
    EXPECT_EQ(screen().pills()[0]->text(), QStringLiteral("Save"));
    EXPECT_TRUE(screen().modeChoices()->isLive());

    // Saved without a title, it is an untitled item, as an untitled voice note is.
    screen().pills()[0]->click();
    ASSERT_TRUE(waitUntil([&] { return !saved.isEmpty(); }, 10000));
    const LibraryItem item = runTask(api().fetchItem(saved.first()));
    EXPECT_EQ(item.title, QString());
    EXPECT_EQ(displayTitle(item), QStringLiteral("Untitled"));
}

TEST_F(LiveStudioScreenTest, BackWhileRecordingAsksAndDiscardsOnTheServiceAndHere)
{
    view = make(30.0, 1.0);
    LiveRecordingStudio &studio = openLive();
    // With nothing recorded, Back leaves at once and the count becomes 1. It stays 1 for the rest
    // of the test, since Back during a recording first asks, and confirming returns this screen to
    // ready without leaving it.
    screen().backButton()->click();
    EXPECT_EQ(backs, 1);
    screen().recordButton()->click();
    ASSERT_TRUE(waitUntil([&] { return studio.phase() == LiveRecordingStudio::kRecording; }, 10000));
    const QString id = *studio.sessionId();
    screen().backButton()->click();
    EXPECT_EQ(backs, 1);
    RecordingDiscardConfirmation *confirmation = view->liveView()->confirmation();
    ASSERT_NE(confirmation->dialog(), nullptr);
    EXPECT_EQ(confirmation->dialog()->confirmButton()->text(), QStringLiteral("Discard and go back"));
    confirmation->dialog()->confirmButton()->click();
    // The phase alone is not enough: the discard also has work to finish, and the folder is
    // checked once the session is idle.
    ASSERT_TRUE(waitUntil([&] { return studio.phase() == LiveRecordingStudio::kReady && !studio.busy(); }, 30000));
    EXPECT_FALSE(QFileInfo::exists(sessionFolder(id)));
    EXPECT_EQ(backs, 1);
    EXPECT_NE(view->liveView(), nullptr);
}

} // namespace
} // namespace quillary::test
