#include "FedCapture.h"
#include "RecordingFixture.h"

#include "api/APIClient.h"
#include "endpoints/SourceState.h"
#include "recording/RecordingAudioSink.h"

#include <QFileInfo>

namespace quillary::test {
namespace {

class LiveRecordingEndToEndTest : public RecordingFixture {
protected:
    // A microphone the test feeds, named in capture once the studio makes it; heldSeconds of
    // sound the server held from before are handed over as it starts.
    LiveRecordingStudio::Options fedOptions(FedCapture *&capture, double heldSeconds = 0)
    {
        auto options = this->options();
        options.capture = [&capture, heldSeconds]() -> std::unique_ptr<AudioCapture> {
            auto made = std::make_unique<FedCapture>(CaptureFormat{48000, 2});
            if (heldSeconds > 0) {
                made->onStart([fed = made.get(), heldSeconds] { fed->deliver(heldSeconds); });
            }
            capture = made.get();
            return made;
        };
        return options;
    }
};

// The whole road with the real sink and relay: generated audio is recorded into the session
// folder and streamed over wss, the relay's turns come back, and the saved recording is an
// item in the library whose transcript holds those turns.
TEST_F(LiveRecordingEndToEndTest, RecordsStreamsSavesAndIsFoundInTheLibrary)
{
    auto studio = makeStudio(options(2.0, 4.0));
    runTask(studio->prepare());
    ASSERT_TRUE(studio->enabled());
    studio->setTitle(QStringLiteral("Standup"));
    runTask(studio->start());
    ASSERT_EQ(studio->phase(), LiveRecordingStudio::kRecording) << studio->message().toStdString();
    const QString id = *studio->sessionId();
    ASSERT_TRUE(waitUntil([&] { return captureDone(); }, 10000));
    ASSERT_TRUE(waitUntil([&] { return relay().seen(id).audioBytes >= 2 * 24000 * 2 - 3840; }, 10000));
    runTask(studio->finishCapture());
    EXPECT_EQ(studio->phase(), LiveRecordingStudio::kFinished);
    EXPECT_TRUE(studio->relayFinished());

    // Two seconds of audio: one incomplete-then-closed turn of four words.
    ASSERT_EQ(studio->turns().size(), 1);
    EXPECT_EQ(studio->turns().first().speaker, QStringLiteral("Speaker 1"));
    EXPECT_EQ(studio->turns().first().text, QStringLiteral("alpha bravo charlie delta"));
    EXPECT_TRUE(studio->turns().first().complete);
    const auto seen = relay().seen(id);
    EXPECT_EQ(seen.largestFrame, 3840);
    EXPECT_EQ(seen.texts.last(), QStringLiteral("finish"));

    const QString file = sessionFolder(id) + QStringLiteral("/recording.m4a");
    const auto seconds = recordingDuration(file);
    ASSERT_TRUE(seconds.has_value());
    EXPECT_NEAR(*seconds, 2.0, 0.1);
    // The screen shows the audio's own length once it is finished, as the item's player will,
    // not the time the capture took (here half a second, at four times the pace).
    EXPECT_NEAR(studio->elapsed(), *seconds, 0.05);

    const auto itemId = runTask(studio->save(true));
    ASSERT_TRUE(itemId.has_value()) << studio->message().toStdString();
    EXPECT_EQ(studio->phase(), LiveRecordingStudio::kReady);
    EXPECT_FALSE(QFileInfo::exists(sessionFolder(id)));
    EXPECT_TRUE(waitUntil([&] { return relay().seen(id).closeCode.has_value(); }));
    EXPECT_EQ(relay().seen(id).closeCode, 1000);

    const LibraryItem item = runTask(api().fetchItem(*itemId));
    EXPECT_EQ(item.title, QStringLiteral("Standup"));
    const SourceState source = runTask(api().fetchSourceState(*itemId));
    ASSERT_TRUE(source.transcriptBlocks.has_value());
    ASSERT_EQ(source.transcriptBlocks->size(), 1);
    EXPECT_EQ(source.transcriptBlocks->first().speaker, QStringLiteral("Speaker 1"));
    EXPECT_EQ(source.transcriptBlocks->first().text, QStringLiteral("alpha bravo charlie delta"));
}

// A microphone whose sound server hands over at once the sound it held from before the start:
// the session's file holds no more than the time recorded, and the finished screen shows that.
TEST_F(LiveRecordingEndToEndTest, ABacklogAtTheStartIsNotRecordedAsTimeThatWasNot)
{
    FedCapture *capture = nullptr;
    auto studio = makeStudio(fedOptions(capture, 3.0));
    runTask(studio->prepare());
    runTask(studio->start());
    ASSERT_EQ(studio->phase(), LiveRecordingStudio::kRecording) << studio->message().toStdString();
    const QString id = *studio->sessionId();
    capture->deliverInTime(1.2);
    runTask(studio->finishCapture());
    ASSERT_EQ(studio->phase(), LiveRecordingStudio::kFinished) << studio->message().toStdString();
    // (The live text may fall behind: the test hands the sound over faster than it plays.)
    EXPECT_FALSE(studio->message().startsWith(QStringLiteral("Recording stopped"))) << studio->message().toStdString();
    const auto seconds = recordingDuration(sessionFolder(id) + QStringLiteral("/recording.m4a"));
    ASSERT_TRUE(seconds.has_value());
    EXPECT_NEAR(*seconds, 1.7, 0.06);
    EXPECT_NEAR(studio->elapsed(), *seconds, 0.05);
}

// On a busy machine the sound server's reader stalls (here as the recording starts) and then
// hands seconds of sound over at once. That is neither storage nor the relay falling behind:
// the recording and its live text go on, and the file and the relay get all of the sound.
TEST_F(LiveRecordingEndToEndTest, ASoundServerThatStalledHandsItsSoundOverAndTheRecordingGoesOn)
{
    FedCapture *capture = nullptr;
    auto studio = makeStudio(fedOptions(capture));
    runTask(studio->prepare());
    runTask(studio->start());
    ASSERT_EQ(studio->phase(), LiveRecordingStudio::kRecording) << studio->message().toStdString();
    const QString id = *studio->sessionId();
    // 80 ms of sound is one message of 3,840 bytes to the relay.
    int buffers = 0;
    const auto relayHasAll = [&] {
        return waitUntil([&] { return relay().seen(id).audioBytes >= buffers * 3840 - 3840; }, 15000);
    };
    // Four seconds stalled, then all of it at once.
    capture->advance(4000);
    capture->deliver(4.0);
    buffers += 50;
    ASSERT_TRUE(relayHasAll()) << relay().seen(id).audioBytes << " of " << buffers * 3840 << "; " << studio->message().toStdString();
    // Then in time again.
    for (int i = 0; i < 12; ++i) {
        capture->deliverInTime(0.08);
        ++buffers;
        ASSERT_TRUE(relayHasAll()) << relay().seen(id).audioBytes << " of " << buffers * 3840;
    }
    EXPECT_EQ(studio->message(), QString());
    EXPECT_EQ(studio->phase(), LiveRecordingStudio::kRecording);

    runTask(studio->finishCapture());
    ASSERT_EQ(studio->phase(), LiveRecordingStudio::kFinished) << studio->message().toStdString();
    EXPECT_EQ(studio->message(), QString());
    const auto seconds = recordingDuration(sessionFolder(id) + QStringLiteral("/recording.m4a"));
    ASSERT_TRUE(seconds.has_value());
    EXPECT_NEAR(*seconds, 4.96, 0.06);
}

} // namespace
} // namespace quillary::test
