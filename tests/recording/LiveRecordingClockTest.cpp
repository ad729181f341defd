/*
 * Checks how a studio measures recording time by moving one shared manual clock by hand, so that
 * minutes of recording, pausing or waiting cost little real time. The tests start a session,
 * advance the clock between calls to pause, resume and finish, and compare the studio's elapsed
 * time and phase with the advances that should count. What the relay received arrives in real time
 * and is polled with waitUntil, so a finish that waits for the relay needs both: virtual time
 * moved on and events processed.
 */
#include "RecordingFixture.h"

#include "platform/Clock.h"

#include <QCoreApplication>

namespace quillary::test {
namespace {

using Fault = dev::DevRelayFault::Kind;

// The recording clock, the pause arithmetic, the deadline and the wait for the relay's
// "finished", all in virtual time; the service and the relay run for real.
class LiveRecordingClockTest : public RecordingFixture {
protected:
    // Members are constructed before this body runs, so the pointer is valid before a test makes
    // its first studio.
    LiveRecordingClockTest() { clock = &manual; }

    // Uses EXPECT because ASSERT cannot return from a function with a result; a failed start
    // therefore still hands back a studio, in the wrong phase.
    std::unique_ptr<LiveRecordingStudio> recordingStudio()
    {
        auto studio = makeStudio(options(0.0));
        runTask(studio->prepare());
        runTask(studio->start());
        EXPECT_EQ(studio->phase(), LiveRecordingStudio::kRecording) << studio->message().toStdString();
        return studio;
    }

    // Runs a finish to its end, moving virtual time on while it waits for the relay.
    void finish(LiveRecordingStudio &studio)
    {
        QCoro::Task<void> finishing = studio.finishCapture();
        ASSERT_TRUE(waitUntil([&] {
            // Time moves in the finishing phase alone, so a finish called while recording cannot
            // gain elapsed time before the capture stops.
            if (studio.phase() == LiveRecordingStudio::kFinishing) {
                manual.advance(100);
            }
            return studio.phase() == LiveRecordingStudio::kFinished;
        }));
        runTask(std::move(finishing));
    }

    // Drops the first text of the session, which precedes the controls, and leaves names such as
    // "pause" and "finish" in order of arrival.
    QStringList controls(const QString &id) { return relay().seen(id).texts.mid(1); }

    ManualClock manual{QDateTime::currentDateTimeUtc()};
};

TEST_F(LiveRecordingClockTest, ElapsedTimeCountsOnlyTheRunningSpans)
{
    auto studio = recordingStudio();
    EXPECT_EQ(studio->elapsed(), 0.0);
    manual.advance(250);
    EXPECT_DOUBLE_EQ(studio->elapsed(), 0.25);
    manual.advance(9'750);
    EXPECT_DOUBLE_EQ(studio->elapsed(), 10.0);

    studio->pause();
    EXPECT_DOUBLE_EQ(studio->accumulated(), 10.0);
    manual.advance(30'000);
    EXPECT_DOUBLE_EQ(studio->elapsed(), 10.0);
    EXPECT_DOUBLE_EQ(studio->accumulated(), 10.0);

    // A new span starts on top of the accumulated 10 s: 10 + 5 = 15, where counting the 30 s pause
    // would give 45.
    studio->resume();
    manual.advance(5'000);
    EXPECT_DOUBLE_EQ(studio->elapsed(), 15.0);
    const QString id = *studio->sessionId();
    EXPECT_TRUE(waitUntil([&] { return controls(id) == QStringList({QStringLiteral("pause"), QStringLiteral("resume")}); }));
}

TEST_F(LiveRecordingClockTest, PauseAndResumeOnlyActInTheirPhases)
{
    auto studio = makeStudio(options(0.0));
    runTask(studio->prepare());
    studio->pause();
    studio->resume();
    EXPECT_EQ(studio->phase(), LiveRecordingStudio::kReady);

    runTask(studio->start());
    studio->resume();
    EXPECT_EQ(studio->phase(), LiveRecordingStudio::kRecording);
    studio->pause();
    studio->pause();
    EXPECT_EQ(studio->phase(), LiveRecordingStudio::kPaused);
    studio->resume();
    const QString id = *studio->sessionId();
    // Six calls were made and two acted. An ignored call that still sent its control would show up
    // here as an extra entry.
    EXPECT_TRUE(waitUntil([&] { return controls(id) == QStringList({QStringLiteral("pause"), QStringLiteral("resume")}); }));
}

TEST_F(LiveRecordingClockTest, ADeadlinePassedWhilePausedFinishesAtTheNextTick)
{
    auto studio = recordingStudio();
    manual.advance(2'000);
    studio->pause();
    const qint64 untilDeadline = manual.now().msecsTo(*studio->deadline());
    manual.advance(untilDeadline - 1);
    EXPECT_EQ(studio->phase(), LiveRecordingStudio::kPaused);
    // From 1 ms before the deadline this lands 249 ms past it. The phase is read with no events
    // processed in between, so the tick has to run inside advance().
    manual.advance(250);
    EXPECT_EQ(studio->phase(), LiveRecordingStudio::kFinishing);
    ASSERT_TRUE(waitUntil([&] {
        manual.advance(100);
        return studio->phase() == LiveRecordingStudio::kFinished;
    }));
    // The 2 s before the pause are all that counts, however far away the deadline was.
    EXPECT_DOUBLE_EQ(studio->elapsed(), 2.0);
    EXPECT_TRUE(controls(*studio->sessionId()).contains(QStringLiteral("finish")));
}

TEST_F(LiveRecordingClockTest, FinishingWhilePausedAddsNoTimeAndStillTellsTheRelay)
{
    auto studio = recordingStudio();
    manual.advance(3'000);
    studio->pause();
    manual.advance(10'000);
    finish(*studio);
    EXPECT_DOUBLE_EQ(studio->elapsed(), 3.0);
    EXPECT_TRUE(studio->relayFinished());
    EXPECT_EQ(controls(*studio->sessionId()), QStringList({QStringLiteral("pause"), QStringLiteral("finish")}));
    // Exactly these bytes, no spaces.
    EXPECT_EQ(relay().seen(*studio->sessionId()).controls, QList<QByteArray>({R"({"type":"pause"})", R"({"type":"finish"})"}));
    // The clock stopped with the capture.
    manual.advance(5'000);
    EXPECT_DOUBLE_EQ(studio->elapsed(), 3.0);
}

TEST_F(LiveRecordingClockTest, ARelayThatNeverFinishesIsWaitedForTwentySeconds)
{
    relay().setFault({Fault::noFinished, 0});
    auto studio = recordingStudio();
    const QString id = *studio->sessionId();
    QCoro::Task<void> finishing = studio->finishCapture();
    ASSERT_TRUE(waitUntil([&] { return controls(id).contains(QStringLiteral("finish")); }));
    EXPECT_EQ(studio->phase(), LiveRecordingStudio::kFinishing);

    // A second finish meanwhile returns at once.
    runTask(studio->finishCapture());
    EXPECT_EQ(studio->phase(), LiveRecordingStudio::kFinishing);

    // Each check sleeps 0.1 s of virtual time; the events in between let the wait go on.
    const qint64 began = manual.monotonicMs();
    const auto waited = [&] { return manual.monotonicMs() - began; };
    while (waited() < 19'800) {
        manual.advance(100);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(studio->phase(), LiveRecordingStudio::kFinishing);
    ASSERT_TRUE(waitUntil([&] {
        manual.advance(100);
        return studio->phase() == LiveRecordingStudio::kFinished;
    }));
    EXPECT_GE(waited(), 20'000);
    // The clock may be advanced a few more 100 ms steps before the waiting coroutine gets to look,
    // hence three steps of slack.
    EXPECT_LE(waited(), 20'300);
    runTask(std::move(finishing));
}

TEST_F(LiveRecordingClockTest, AfterARelayErrorTheFinishDoesNotWait)
{
    auto studio = recordingStudio();
    ASSERT_TRUE(relay().send(*studio->sessionId(), R"({"type":"error"})"));
    ASSERT_TRUE(waitUntil([&] { return studio->relayFinished(); }));
    // Nothing advances the clock here, so a finish that waited on virtual time would not come to
    // an end.
    runTask(studio->finishCapture());
    EXPECT_EQ(studio->phase(), LiveRecordingStudio::kFinished);
}

} // namespace
} // namespace quillary::test
