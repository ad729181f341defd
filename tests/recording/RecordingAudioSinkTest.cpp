#include "FedCapture.h"

#include "recording/AacFileWriter.h"
#include "recording/RecordingAudioSink.h"
#include "recording/RelaySocket.h"
#include "recording/CaptureTimeBound.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace quillary::test {
namespace {

// The file's length is whole AAC frames plus the encoder's priming: up to two frames (43 ms at
// 48 kHz) longer than the audio.
constexpr double kAacSlack = 0.045;

// Stands in for the relay connection: keeps every frame and lets the test say when (and
// whether) it was written.
class HeldSender : public FrameSender {
public:
    void postBinary(QByteArray frame, std::function<void(bool ok)> done) override
    {
        std::lock_guard guard(m_lock);
        m_frames.push_back(std::move(frame));
        m_waiting.push_back(std::move(done));
    }
    std::vector<qsizetype> sizes() const
    {
        std::lock_guard guard(m_lock);
        std::vector<qsizetype> out;
        for (const QByteArray &frame : m_frames) {
            out.push_back(frame.size());
        }
        return out;
    }
    int count() const
    {
        std::lock_guard guard(m_lock);
        return static_cast<int>(m_frames.size());
    }
    void completeAll(bool ok)
    {
        std::vector<std::function<void(bool)>> waiting;
        {
            std::lock_guard guard(m_lock);
            waiting.swap(m_waiting);
        }
        for (auto &done : waiting) {
            done(ok);
        }
    }

private:
    mutable std::mutex m_lock;
    std::vector<QByteArray> m_frames;
    std::vector<std::function<void(bool)>> m_waiting;
};

struct Report {
    std::optional<QString> message;
    float level;
};

class RecordingAudioSinkTest : public ::testing::Test {
protected:
    std::shared_ptr<RecordingAudioSink> makeSink(CaptureFormat format, RecordingSinkLimits limits = {}, bool streaming = true,
                                                 CaptureClock clock = {})
    {
        m_format = format;
        return RecordingAudioSink::create(file(), format, streaming ? m_sender : nullptr, [this](std::optional<QString> message, float level) {
            std::lock_guard guard(m_lock);
            m_reports.push_back(Report{std::move(message), level});
        }, limits, std::move(clock));
    }
    QString file() const { return m_folder.path() + QStringLiteral("/recording.m4a"); }

    // frames of a constant value on every channel.
    void feed(RecordingAudioSink &sink, qsizetype frames, float value = 0.25f)
    {
        std::vector<float> samples(static_cast<size_t>(frames * m_format.channels), value);
        sink.append(AudioBufferView{samples.data(), frames, m_format});
    }
    std::vector<Report> reports()
    {
        std::lock_guard guard(m_lock);
        return m_reports;
    }
    QStringList messages()
    {
        QStringList out;
        for (const Report &report : reports()) {
            if (report.message) {
                out.append(*report.message);
            }
        }
        return out;
    }
    int levels()
    {
        int n = 0;
        for (const Report &report : reports()) {
            n += report.message ? 0 : 1;
        }
        return n;
    }

    std::shared_ptr<HeldSender> m_sender = std::make_shared<HeldSender>();
    QTemporaryDir m_folder;
    CaptureFormat m_format;
    std::mutex m_lock;
    std::vector<Report> m_reports;
};

TEST_F(RecordingAudioSinkTest, BuffersGoOutInMessagesOfAtMost80Milliseconds)
{
    struct Case {
        CaptureFormat format;
        qsizetype frames;
        std::vector<qsizetype> sizes;
    };
    const std::vector<Case> cases = {
        {{48000, 1}, 3840, {3840}},
        {{44100, 2}, 3528, {3840}},
        {{48000, 1}, 5000, {3840, 1160}},
    };
    for (const Case &c : cases) {
        m_sender = std::make_shared<HeldSender>();
        auto sink = makeSink(c.format);
        feed(*sink, c.frames);
        runTask(sink->finish());
        EXPECT_EQ(m_sender->sizes(), c.sizes) << c.format.sampleRate << " Hz, " << c.frames << " frames";
    }
}

TEST_F(RecordingAudioSinkTest, LevelIsTheFirstChannelsLoudnessBetweenMinus45AndMinus10Decibels)
{
    struct Case {
        float value;
        float level;
    };
    const std::vector<Case> cases = {{0.0f, 0.0f}, {0.1f, 25.0f / 35.0f}, {1.0f, 1.0f}, {0.005f, 0.0f}};
    auto sink = makeSink({48000, 1});
    for (const Case &c : cases) {
        feed(*sink, 3840, c.value);
    }
    runTask(sink->finish());
    std::vector<float> seen;
    for (const Report &report : reports()) {
        if (!report.message) {
            seen.push_back(report.level);
        }
    }
    ASSERT_EQ(seen.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_NEAR(seen[i], cases[i].level, 1e-4) << "value " << cases[i].value;
    }
}

TEST_F(RecordingAudioSinkTest, PausedAudioIsNeitherWrittenMeasuredNorSent)
{
    auto sink = makeSink({48000, 1});
    sink->setPaused(true);
    feed(*sink, 3840);
    sink->setPaused(false);
    feed(*sink, 3840);
    runTask(sink->finish());
    EXPECT_EQ(levels(), 1);
    EXPECT_EQ(m_sender->count(), 1);
    EXPECT_NEAR(recordingDuration(file()).value_or(0), 0.08, kAacSlack);
}

TEST_F(RecordingAudioSinkTest, TwelveUnwrittenMessagesStopTheStreamButNotTheFile)
{
    FedCapture capture({48000, 1});
    auto sink = makeSink(capture.format(), {}, true, capture.clock());
    capture.start(3840, [&sink](const AudioBufferView &buffer) { sink->append(buffer); });
    // As a device keeps time, each buffer handed to the relay before the next comes; the relay
    // writes none of them.
    const auto inTime = [&](int buffers) {
        for (int i = 0; i < buffers; ++i) {
            const int before = m_sender->count() + messages().size();
            capture.deliverInTime(0.08);
            ASSERT_TRUE(waitUntil([&] { return m_sender->count() + messages().size() > before; }));
        }
    };
    // Eleven in flight: the next buffer still goes out.
    inTime(12);
    EXPECT_EQ(m_sender->count(), 12);
    EXPECT_TRUE(messages().isEmpty());
    // Twelve in flight, the oldest for as long as they last: streaming stops for good, the
    // file goes on.
    inTime(1);
    EXPECT_EQ(levels(), 13);
    EXPECT_EQ(messages(), QStringList{RecordingAudioSink::kLiveTextLost});
    EXPECT_FALSE(sink->isStreaming());
    m_sender->completeAll(true);
    capture.deliverInTime(0.08);
    capture.stop();
    runTask(sink->finish());
    EXPECT_EQ(m_sender->count(), 12);
    EXPECT_NEAR(recordingDuration(file()).value_or(0), 14 * 0.08, kAacSlack);
}

// A sound server whose reader stalled hands its held sound over at once: far more than twelve
// messages go to the relay together, which is no sign of a relay falling behind. Only when
// they stay unwritten as long as twelve last does streaming stop.
TEST_F(RecordingAudioSinkTest, ABurstOfSoundIsStreamedWholeAndOnlyALastingBacklogStopsTheStream)
{
    FedCapture capture({48000, 1});
    auto sink = makeSink(capture.format(), {}, true, capture.clock());
    capture.start(3840, [&sink](const AudioBufferView &buffer) { sink->append(buffer); });
    capture.advance(3200);
    capture.deliver(3.2);
    ASSERT_TRUE(waitUntil([&] { return m_sender->count() == 40 || !messages().isEmpty(); }));
    EXPECT_TRUE(messages().isEmpty()) << messages().join(u'\n').toStdString();
    EXPECT_EQ(m_sender->count(), 40);
    EXPECT_TRUE(sink->isStreaming());
    // The relay writes none of them; once the oldest has waited 960 ms the next buffer is the
    // first not sent.
    capture.advance(959);
    capture.deliver(0.08);
    ASSERT_TRUE(waitUntil([&] { return m_sender->count() == 41 || !messages().isEmpty(); }));
    EXPECT_TRUE(messages().isEmpty());
    capture.advance(1);
    capture.deliver(0.08);
    ASSERT_TRUE(waitUntil([&] { return !messages().isEmpty(); }));
    EXPECT_EQ(messages(), QStringList{RecordingAudioSink::kLiveTextLost});
    EXPECT_EQ(m_sender->count(), 41);
    capture.stop();
    runTask(sink->finish());
    EXPECT_NEAR(recordingDuration(file()).value_or(0), 42 * 0.08, kAacSlack);
}

TEST_F(RecordingAudioSinkTest, AFailedSendStopsStreaming)
{
    auto sink = makeSink({48000, 1});
    feed(*sink, 3840);
    ASSERT_TRUE(waitUntil([&] { return m_sender->count() == 1; }));
    m_sender->completeAll(false);
    feed(*sink, 3840);
    runTask(sink->finish());
    EXPECT_EQ(m_sender->count(), 1);
    EXPECT_TRUE(messages().isEmpty());
}

// The writer stalls (the queue is held): buffers come in time until 24 are waiting, the oldest
// for as long as they last; the next one closes the sink.
TEST_F(RecordingAudioSinkTest, TheBufferPastTheBacklogClosesTheSinkOnceAndWhatCameBeforeIsKept)
{
    FedCapture capture({48000, 1});
    auto sink = makeSink(capture.format(), {}, false, capture.clock());
    capture.start(3840, [&sink](const AudioBufferView &buffer) { sink->append(buffer); });
    sink->holdQueue();
    capture.deliverInTime(24 * 0.08);
    EXPECT_TRUE(messages().isEmpty());
    capture.deliverInTime(2 * 0.08);
    EXPECT_EQ(messages(), QStringList{RecordingAudioSink::kBacklogStop});
    sink->releaseQueue();
    capture.stop();
    runTask(sink->finish());
    EXPECT_EQ(messages(), QStringList{RecordingAudioSink::kBacklogStop});
    EXPECT_EQ(levels(), 24);
    EXPECT_NEAR(recordingDuration(file()).value_or(0), 24 * 0.08, kAacSlack);
}

// A sound server whose reader stalled on a busy machine hands seconds of sound over at once,
// before the writer can take any of it (the queue is held). That is not storage falling
// behind: all of it is kept. Storage that then really stalls still closes the sink, once its
// oldest buffer has waited as long as 24 buffers last.
TEST_F(RecordingAudioSinkTest, ABurstOfSoundIsNoBacklogButAStalledWriterStillIs)
{
    FedCapture capture({48000, 1});
    auto sink = makeSink(capture.format(), {}, false, capture.clock());
    capture.start(3840, [&sink](const AudioBufferView &buffer) { sink->append(buffer); });
    sink->holdQueue();
    capture.advance(3200);
    capture.deliver(3.2);
    EXPECT_TRUE(messages().isEmpty()) << messages().join(u'\n').toStdString();
    // 40 buffers wait, the oldest since the burst: 1,920 ms on, the next one is one too many.
    capture.advance(1919);
    capture.deliver(0.08);
    EXPECT_TRUE(messages().isEmpty());
    capture.advance(1);
    capture.deliver(0.08);
    capture.deliver(0.08);
    EXPECT_EQ(messages(), QStringList{RecordingAudioSink::kBacklogStop});
    sink->releaseQueue();
    capture.stop();
    runTask(sink->finish());
    EXPECT_EQ(messages(), QStringList{RecordingAudioSink::kBacklogStop});
    EXPECT_EQ(levels(), 41);
    EXPECT_NEAR(recordingDuration(file()).value_or(0), 41 * 0.08, kAacSlack);
}

TEST_F(RecordingAudioSinkTest, AFailedWriteStopsTheRecordingAndTheStream)
{
    RecordingSinkLimits limits;
    limits.failWritesAfterBytes = 4000;
    auto sink = makeSink({48000, 1}, limits);
    for (int i = 0; i < 40; ++i) {
        feed(*sink, 3840);
    }
    runTask(sink->finish());
    // The stream, never answered here, may give up first on a loaded machine, where the writer
    // reaches its failing write late: what matters is that the failed write stops the recording.
    EXPECT_TRUE(messages().contains(RecordingAudioSink::kBacklogStop)) << messages().join(QStringLiteral(" | ")).toStdString();
    EXPECT_FALSE(sink->isStreaming());
    EXPECT_LT(m_sender->count(), 40);
}

TEST_F(RecordingAudioSinkTest, TheSizeLimitIsReportedFromTheLimitOn)
{
    // What the file holds before any audio: the writer's opening.
    qint64 opening = 0;
    {
        AacFileWriter probe(m_folder.path() + QStringLiteral("/probe.m4a"), 48000, 1);
        opening = probe.bytesWritten();
    }
    for (const qint64 limit : {opening, opening + 1}) {
        m_reports.clear();
        RecordingSinkLimits limits;
        limits.maxFileBytes = limit;
        auto sink = makeSink({48000, 1}, limits);
        feed(*sink, 3840);
        runTask(sink->finish());
        EXPECT_EQ(messages().contains(RecordingAudioSink::kSizeLimitStop), limit == opening) << "limit " << limit;
    }
}

TEST_F(RecordingAudioSinkTest, AfterFinishEveryBufferIsDroppedAndTheFileIsComplete)
{
    auto sink = makeSink({48000, 2});
    for (int i = 0; i < 25; ++i) {
        feed(*sink, 3840);
        if (i == 10) {
            ASSERT_TRUE(waitUntil([&] { return levels() == 11; }));
            m_sender->completeAll(true);
            sink->stopStreaming();
        }
    }
    runTask(sink->finish());
    feed(*sink, 3840);
    EXPECT_EQ(m_sender->count(), 11);
    EXPECT_NEAR(recordingDuration(file()).value_or(0), 2.0, kAacSlack);
}

// A source may hand over at once what it held back: sound from before the start, or a pause's
// sound after the resume. The file holds no more than the time recorded by the capture's clock
// (and half a second ahead of it); sound that comes in time is all kept.
TEST_F(RecordingAudioSinkTest, TheFileHoldsNoMoreThanTheTimeRecorded)
{
    // As a device keeps time: a buffer, then the clock moves by it; each one written before the
    // next comes, so that no backlog builds in the sink itself.
    const auto inTime = [this](FedCapture &capture, double seconds) {
        for (int buffer = 0; buffer < qRound(seconds * 10); ++buffer) {
            const int before = levels();
            capture.advance(100);
            capture.deliver(0.1);
            ASSERT_TRUE(waitUntil([&] { return levels() > before; }));
        }
    };
    const struct {
        const char *what;
        std::function<void(FedCapture &, RecordingAudioSink &)> feeding;
        double recorded;
        double held;
    } cases[] = {
        {"in time", [&](FedCapture &capture, RecordingAudioSink &) { inTime(capture, 3.0); }, 3.0, 3.0},
        {"a backlog at the start",
         [&](FedCapture &capture, RecordingAudioSink &) {
             capture.deliver(3.0);
             inTime(capture, 1.0);
         },
         1.0, 1.5},
        {"a pause's sound after the resume",
         [&](FedCapture &capture, RecordingAudioSink &sink) {
             inTime(capture, 1.0);
             sink.setPaused(true);
             capture.advance(2000);
             sink.setPaused(false);
             capture.deliver(2.0);
             inTime(capture, 1.0);
         },
         2.0, 2.5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard guard(m_lock);
            m_reports.clear();
        }
        FedCapture capture({48000, 1});
        auto sink = makeSink(capture.format(), {}, false, capture.clock());
        capture.start(4800, [&sink](const AudioBufferView &buffer) { sink->append(buffer); });
        c.feeding(capture, *sink);
        capture.stop();
        runTask(sink->finish());
        EXPECT_TRUE(messages().isEmpty()) << messages().join(u'\n').toStdString();
        const double length = recordingDuration(file()).value_or(0);
        EXPECT_NEAR(length, c.held, kAacSlack);
        EXPECT_LE(length, c.recorded * (1 + CaptureTimeBound::kDrift) + CaptureTimeBound::kAheadSeconds + kAacSlack);
        sink.reset();
        QFile::remove(file());
    }
}

} // namespace
} // namespace quillary::test
