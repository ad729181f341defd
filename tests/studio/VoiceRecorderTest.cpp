#include "FakeVoiceBackend.h"
#include "recording/FedCapture.h"
#include "recording/PlayerDuration.h"

#include "platform/Clock.h"
#include "recording/AacFileWriter.h"
#include "recording/RecordingAudioSink.h"
#include "recording/SampleAudioCapture.h"
#include "recording/LiveRecordingStudio.h"
#include "studio/VoiceRecorder.h"
#include "support/OwnSoundServer.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillary {
namespace {

using test::FakeVoiceBackend;
using test::FakeVoiceBackendState;

void voiceSettle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

struct VoiceRecorderFixture : ::testing::Test {
    QTemporaryDir dir;
    ManualClock clock;
    std::shared_ptr<FakeVoiceBackendState> backend = std::make_shared<FakeVoiceBackendState>();
    bool microphone = true;
    bool removals = true;
    std::optional<double> draftLength = 12.5;

    QString draft() const { return dir.filePath(QStringLiteral("recording.m4a")); }

    std::unique_ptr<VoiceRecorder> make()
    {
        VoiceRecorderOptions options;
        options.fileURL = draft();
        options.backend = FakeVoiceBackend::factory(backend);
        options.authorizeMicrophone = [this] { return microphone; };
        options.clock = &clock;
        options.duration = [this](const QString &) { return draftLength; };
        options.removeFile = [this](const QString &file) {
            if (removals)
                QFile::remove(file);
            return !QFile::exists(file);
        };
        return std::make_unique<VoiceRecorder>(std::move(options));
    }

    static QString state(const VoiceRecorder &r)
    {
        if (r.recording() && !r.paused() && r.hasRecording())
            return QStringLiteral("Recording");
        if (!r.recording() && r.paused() && r.hasRecording())
            return QStringLiteral("Paused");
        if (!r.recording() && !r.paused() && r.hasRecording())
            return QStringLiteral("Kept");
        if (!r.recording() && !r.paused() && !r.hasRecording())
            return QStringLiteral("Empty");
        return QStringLiteral("impossible");
    }
};

TEST_F(VoiceRecorderFixture, StatesFollowTheOperations)
{
    auto recorder = make();
    // Each step: the operation and the state after it.
    const std::vector<std::pair<const char *, const char *>> steps = {
        {"pause", "Empty"},  {"resume", "Empty"}, {"stop", "Empty"},    {"start", "Recording"}, {"start", "Recording"},
        {"resume", "Recording"}, {"pause", "Paused"}, {"pause", "Paused"}, {"resume", "Recording"}, {"pause", "Paused"},
        {"stop", "Kept"},    {"start", "Kept"},   {"resume", "Kept"},   {"discard", "Empty"},   {"start", "Recording"},
        {"stop", "Kept"},
    };
    for (const auto &[operation, expected] : steps) {
        SCOPED_TRACE(operation);
        const QString op = QString::fromLatin1(operation);
        if (op == QStringLiteral("start"))
            recorder->start();
        else if (op == QStringLiteral("pause"))
            recorder->pause();
        else if (op == QStringLiteral("resume"))
            recorder->resume();
        else if (op == QStringLiteral("stop"))
            recorder->stop();
        else
            recorder->discard();
        voiceSettle();
        EXPECT_EQ(state(*recorder), QString::fromLatin1(expected));
    }
    EXPECT_EQ(backend->made, 2);
    EXPECT_TRUE(QFile::exists(draft()));
}

TEST_F(VoiceRecorderFixture, RefusedAccessOrARecorderThatDoesNotStartStaysEmpty)
{
    auto recorder = make();
    microphone = false;
    recorder->start();
    voiceSettle();
    EXPECT_EQ(state(*recorder), QStringLiteral("Empty"));
    EXPECT_EQ(backend->made, 0);
    microphone = true;
    backend->recordSucceeds = false;
    recorder->start();
    voiceSettle();
    EXPECT_EQ(state(*recorder), QStringLiteral("Empty"));
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST_F(VoiceRecorderFixture, TwoStartsBeforeTheAnswerGiveOneRecording)
{
    auto recorder = make();
    recorder->start();
    recorder->start();
    voiceSettle();
    EXPECT_EQ(state(*recorder), QStringLiteral("Recording"));
    EXPECT_EQ(backend->made, 1);
}

TEST_F(VoiceRecorderFixture, TicksFeedTheWaveformAndPauseARecorderThatStoppedOnItsOwn)
{
    auto recorder = make();
    recorder->start();
    voiceSettle();
    backend->power = -10;
    backend->time = 0.05;
    clock.advance(50);
    EXPECT_GT(recorder->waveform().bars.back(), 0.5);
    EXPECT_DOUBLE_EQ(recorder->elapsed(), 0.05);
    backend->time = 3.2;
    backend->running = false;
    clock.advance(50);
    EXPECT_EQ(state(*recorder), QStringLiteral("Paused"));
    EXPECT_DOUBLE_EQ(recorder->elapsed(), 3.2);
    // Pausing keeps the meter running; stopping ends it.
    EXPECT_EQ(clock.pendingCount(), 1);
    recorder->stop();
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST_F(VoiceRecorderFixture, ADraftLeftBehindIsKeptWithItsLengthAndNeverRecordedOver)
{
    {
        QFile file(draft());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("earlier");
    }
    auto recorder = make();
    EXPECT_EQ(state(*recorder), QStringLiteral("Kept"));
    EXPECT_DOUBLE_EQ(recorder->elapsed(), 12.5);
    EXPECT_EQ(recorder->waveform(), RecordingWaveformModel());
    recorder->start();
    voiceSettle();
    EXPECT_EQ(backend->made, 0);
    recorder->discard();
    EXPECT_EQ(state(*recorder), QStringLiteral("Empty"));
    EXPECT_EQ(recorder->elapsed(), 0);
    EXPECT_FALSE(QFile::exists(draft()));

    // A draft that cannot be read still counts, at 0 s.
    QFile again(draft());
    ASSERT_TRUE(again.open(QIODevice::WriteOnly));
    again.close();
    draftLength.reset();
    auto unreadable = make();
    EXPECT_EQ(state(*unreadable), QStringLiteral("Kept"));
    EXPECT_EQ(unreadable->elapsed(), 0);
}

TEST_F(VoiceRecorderFixture, DiscardInEmptyAndAFailedDeletionKeepTheirFields)
{
    auto recorder = make();
    recorder->discard();
    EXPECT_EQ(state(*recorder), QStringLiteral("Empty"));
    EXPECT_EQ(recorder->elapsed(), 0);

    recorder->start();
    voiceSettle();
    backend->time = 4;
    backend->power = -20;
    clock.advance(50);
    recorder->stop();
    removals = false;
    recorder->discard();
    EXPECT_EQ(state(*recorder), QStringLiteral("Kept"));
    EXPECT_EQ(recorder->elapsed(), 4);
    EXPECT_EQ(recorder->waveform(), RecordingWaveformModel());
}

// Once the service made an item of the draft, the draft is never offered again, even when it
// could not be deleted; a new recording clears it first.
TEST_F(VoiceRecorderFixture, ASavedDraftIsNeverOfferedAgain)
{
    auto recorder = make();
    recorder->start();
    voiceSettle();
    recorder->stop();
    removals = false;
    ASSERT_TRUE(recorder->markSaved());
    recorder->discard();
    EXPECT_EQ(state(*recorder), QStringLiteral("Empty"));
    EXPECT_TRUE(QFile::exists(draft()));

    auto reopened = make();
    EXPECT_EQ(state(*reopened), QStringLiteral("Empty"));
    EXPECT_EQ(reopened->elapsed(), 0);
    // Recording over it needs it gone first.
    reopened->start();
    voiceSettle();
    EXPECT_EQ(state(*reopened), QStringLiteral("Empty"));
    EXPECT_EQ(backend->made, 1);

    removals = true;
    reopened->start();
    voiceSettle();
    EXPECT_EQ(state(*reopened), QStringLiteral("Recording"));
    reopened->stop();
    auto later = make();
    EXPECT_EQ(state(*later), QStringLiteral("Kept"));
}

// A draft whose process ended mid-recording is what was written up to then: fragments, no length
// in its header. The recorder that finds it gives it its length before offering it, so the
// player, and the service after the upload, read the right times.
TEST(VoiceRecorderDraftTest, ADraftCutShortGetsItsLengthBeforeItIsOffered)
{
    QTemporaryDir dir;
    const QString draft = dir.filePath(QStringLiteral("recording.m4a"));
    {
        AacFileWriter writer(dir.filePath(QStringLiteral("writing.m4a")), 48000, 1);
        const std::vector<float> tone = SampleAudioCapture::tone({48000, 1}, 3.5, 440, 0.3);
        ASSERT_TRUE(writer.write(tone.data(), qsizetype(tone.size())));
        // What is on disk now is what a killed process leaves.
        ASSERT_TRUE(QFile::copy(dir.filePath(QStringLiteral("writing.m4a")), draft));
    }
    const std::optional<double> written = recordingDuration(draft);
    ASSERT_TRUE(written.has_value());
    ASSERT_GT(*written, 2.0);

    VoiceRecorderOptions options;
    options.fileURL = draft;
    VoiceRecorder recorder(std::move(options));
    EXPECT_TRUE(recorder.hasRecording());
    EXPECT_NEAR(recorder.elapsed(), *written, 0.05);
    const std::optional<double> played = test::playerDuration(draft);
    ASSERT_TRUE(played.has_value());
    EXPECT_NEAR(*played, *written, 0.1);
    EXPECT_EQ(QFile(draft).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
}

TEST(VoiceRecorderLabels, ElapsedAndMeterLevels)
{
    const std::pair<double, const char *> times[] = {{0, "0:00"}, {75.9, "1:15"}, {3725, "62:05"}, {59.99, "0:59"}};
    for (const auto &[seconds, label] : times)
        EXPECT_EQ(VoiceRecorder::elapsedLabel(seconds), QString::fromLatin1(label)) << seconds;
    const std::pair<float, double> levels[] = {
        {-45.0f, 0},   {-60.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}, {std::numeric_limits<float>::infinity(), 0},
        {-27.5f, 0.5}, {-10.0f, 1}, {0.0f, 1},
    };
    for (const auto &[power, level] : levels)
        EXPECT_NEAR(VoiceRecorder::meterLevel(power), level, 1e-9) << power;
}

// The real recorder, fed a tone from memory instead of a microphone, writes an AAC file of the
// tone's length and meters its level.
TEST(VoiceRecordingBackendTest, RecordsACaptureIntoAPlayableFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("recording.m4a"));
    const CaptureFormat format{48000, 2};
    SampleAudioCapture *capture = nullptr;
    auto factory = [&]() -> std::unique_ptr<AudioCapture> {
        auto made = std::make_unique<SampleAudioCapture>(SampleAudioCapture::tone(format, 2.0, 440, 0.5), format, 0);
        capture = made.get();
        return made;
    };
    CaptureVoiceRecordingBackend backend(file, factory);
    ASSERT_TRUE(backend.record());
    ASSERT_TRUE(test::waitUntil([&] { return capture && capture->isDone(); }, 20000));
    EXPECT_NEAR(backend.currentTime(), 2.0, 0.06);
    // A sine of amplitude 0.5 averages -9 dB: the top of the meter.
    EXPECT_NEAR(backend.averagePower(), -9.03, 0.5);
    EXPECT_EQ(backend.averagePower(), -160.0f);
    backend.stop();
    const std::optional<double> length = recordingDuration(file);
    ASSERT_TRUE(length.has_value());
    EXPECT_NEAR(*length, 2.0, 0.1);
    EXPECT_FALSE(backend.record());
}


// A microphone whose sound server hands over at once what it held back (sound from before the
// start, a pause's sound after the resume): the draft, and the time the recorder shows, hold
// no more than the time recorded by the capture's clock and half a second ahead of it.
TEST(VoiceRecordingBackendTest, TheDraftHoldsNoMoreThanTheTimeRecorded)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("recording.m4a"));
    test::FedCapture *capture = nullptr;
    CaptureVoiceRecordingBackend backend(file, [&]() -> std::unique_ptr<AudioCapture> {
        auto made = std::make_unique<test::FedCapture>(CaptureFormat{48000, 2});
        made->onStart([fed = made.get()] { fed->deliver(3.0); });
        capture = made.get();
        return made;
    });
    ASSERT_TRUE(backend.record());
    EXPECT_NEAR(backend.currentTime(), 0.5, 0.001) << "of a backlog of 3 s at the start";
    capture->deliverInTime(1.0);
    EXPECT_NEAR(backend.currentTime(), 1.5, 0.01);
    backend.pause();
    capture->advance(2000);
    capture->deliver(2.0);
    ASSERT_TRUE(backend.record());
    capture->deliver(2.0); // the pause's sound again, handed over after the resume
    EXPECT_NEAR(backend.currentTime(), 1.5, 0.01);
    capture->deliverInTime(1.0);
    EXPECT_NEAR(backend.currentTime(), 2.5, 0.02);
    backend.stop();
    const std::optional<double> length = recordingDuration(file);
    ASSERT_TRUE(length.has_value());
    EXPECT_NEAR(*length, 2.5, 0.05);
    EXPECT_LE(*length, 2.0 * (1 + CaptureTimeBound::kDrift) + CaptureTimeBound::kAheadSeconds + 0.05);
}

// The recorder as the app makes it, on the system's microphone. With no sound server (as in
// every test process unless it starts one) a start says there is no microphone and leaves no
// draft.
TEST(VoiceRecorderMicrophoneTest, WithoutASoundServerAStartSaysThereIsNoMicrophone)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("recording.m4a"));
    ManualClock clock;
    VoiceRecorder recorder(VoiceRecorderOptions{.fileURL = file, .clock = &clock});
    QStringList failures;
    QObject::connect(&recorder, &VoiceRecorder::startFailed, [&failures](const QString &why) { failures << why; });
    recorder.start();
    ASSERT_TRUE(test::waitUntil([&] { return !failures.isEmpty(); }));
    EXPECT_EQ(failures, QStringList{LiveRecordingStudio::kNoMicrophone});
    EXPECT_FALSE(recorder.recording());
    EXPECT_FALSE(recorder.hasRecording());
    EXPECT_FALSE(QFile::exists(file));
}

// With a sound server whose default source hears a tone, the same start records it into the
// draft, which holds as much sound as the recorder shows once stopped. (This source hands over
// its sound in bursts of seconds, so a stop lands while buffers are still being taken.)
TEST(VoiceRecorderMicrophoneTest, WithASoundServerItRecordsTheDefaultSourceIntoTheDraft)
{
    if (!test::onOwnSoundServer()) {
        test::runOnOwnSoundServer("VoiceRecorderMicrophoneTest.WithASoundServerItRecordsTheDefaultSourceIntoTheDraft");
        return;
    }
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("recording.m4a"));
    ManualClock clock;
    VoiceRecorder recorder(VoiceRecorderOptions{.fileURL = file, .clock = &clock});
    QStringList failures;
    QObject::connect(&recorder, &VoiceRecorder::startFailed, [&failures](const QString &why) { failures << why; });
    recorder.start();
    // The first use of the sound server takes seconds.
    ASSERT_TRUE(test::waitUntil([&] { return recorder.recording() || !failures.isEmpty(); }, 30000));
    ASSERT_EQ(failures, QStringList());
    // The meter's ticks read how much has been recorded.
    ASSERT_TRUE(test::waitUntil([&] {
        clock.advance(100);
        return recorder.elapsed() >= 0.6;
    }, 15000)) << recorder.elapsed();
    recorder.stop();
    EXPECT_FALSE(recorder.recording());
    EXPECT_TRUE(recorder.hasRecording());
    const double recorded = recorder.elapsed();
    const std::optional<double> length = recordingDuration(file);
    ASSERT_TRUE(length.has_value());
    EXPECT_GE(*length, 0.5);
    EXPECT_NEAR(*length, recorded, 0.1);
}

// A process that recorded ends cleanly, every time, even while the sound server keeps sending
// it news as it ends (here the default microphone and its volume changing over and over; on a
// desktop a volume slider, a headset plugged in, the microphone going idle once the recording
// stopped). Qt's sound-server connection, ended at the process's exit, must not be torn down
// under the thread that is handling that news: a race, so the child runs a few times.
TEST(VoiceRecorderMicrophoneTest, AProcessThatRecordedEndsCleanlyWhileTheSoundServerSendsNews)
{
    if (!test::onOwnSoundServer()) {
        test::runOnOwnSoundServer("VoiceRecorderMicrophoneTest.AProcessThatRecordedEndsCleanlyWhileTheSoundServerSendsNews",
                                  {.runs = 6, .news = true});
        return;
    }
    QTemporaryDir dir;
    ManualClock clock;
    VoiceRecorder recorder(VoiceRecorderOptions{.fileURL = dir.filePath(QStringLiteral("recording.m4a")), .clock = &clock});
    QStringList failures;
    QObject::connect(&recorder, &VoiceRecorder::startFailed, [&failures](const QString &why) { failures << why; });
    recorder.start();
    ASSERT_TRUE(test::waitUntil([&] { return recorder.recording() || !failures.isEmpty(); }, 30000));
    ASSERT_EQ(failures, QStringList());
    recorder.stop();
    EXPECT_FALSE(recorder.recording());
}

} // namespace
} // namespace quillary
