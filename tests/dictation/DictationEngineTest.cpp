/*
 * Tests dictation from the engine's transcript rules down to sample conversion, the system's sound
 * input and the real recogniser. The fixture tests drive the engine with a fake recogniser, a fake
 * input and a clock moved by hand: a test starts the engine, reports results through the newest
 * fake task, lets the event loop run with settle(), then reads the transcript and the fakes'
 * counters. The later tests put real parts in place of the fakes, and those that depend on a sound
 * server or installed speech data start the server themselves or skip.
 */
#include "FakeDictation.h"

#include "dictation/DictationEngine.h"
#include "dictation/PocketSphinxRecogniser.h"
#include "dictation/SpeechAudioConverter.h"
#include "dictation/SpeechRecogniserPlugin.h"
#include "platform/Clock.h"
#include "support/OwnSoundServer.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace quillary {
namespace {

using test::FakeDictationInput;
using test::FakeRecogniser;

// start() and the recogniser's reports take effect through the event loop, so a test calls this
// before it checks them. Several rounds give events posted by other events their turn. No real
// time is waited for; the retry delay hangs on the manual clock.
void settle()
{
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
}

// The engine is declared last because it is built from the other members and holds the clock's
// address. Members are destroyed in reverse order, so the clock outlives it.
struct DictationFixture : ::testing::Test {
    std::shared_ptr<FakeRecogniser> recogniser = std::make_shared<FakeRecogniser>();
    std::shared_ptr<FakeDictationInput> input = std::make_shared<FakeDictationInput>();
    ManualClock clock;
    DictationEngine engine{DictationEngine::Parts{recogniser, input, &clock}};

    void startListening()
    {
        engine.start();
        settle();
        ASSERT_TRUE(engine.listening());
        ASSERT_FALSE(recogniser->tasks.empty());
    }
};

// Each row: the partial results of one recognition task, in order, and the transcript published
// at the end.
struct HeuristicCase {
    const char *name;
    std::vector<std::pair<QString, double>> partials; // text and first word's time
    QString transcript;
};

TEST_F(DictationFixture, PartialResultsFollowTheRestartRules)
{
    // Two things decide whether earlier words are kept as a segment or replaced: how much the new
    // text shares with the old, and whether its first word starts later. "so" shares nothing with
    // the weather sentence, which is therefore kept in front of it. "turn on" is the beginning of
    // the old text, so it replaces it. A start moved from 0.5 to 2.0 keeps "hello there" before an
    // unrelated text, but "hello" followed by "hello there" stays one segment.
    const std::vector<HeuristicCase> cases = {
        {"continuation extends", {{"what time", 0.4}, {"what time is it", 0.4}}, "what time is it"},
        {"shorter unrelated restart commits", {{"tell me about the weather today", 0.3}, {"so", 0.3}},
         "tell me about the weather today so"},
        {"correction of a word commits nothing", {{"what is the wether", 0.2}, {"what is the weather", 0.2}},
         "what is the weather"},
        {"shorter text sharing half is a correction", {{"turn on the lights", 0.2}, {"turn on", 0.2}}, "turn on"},
        {"later start with a new text commits", {{"hello there", 0.5}, {"good morning to you all", 2.0}},
         "hello there good morning to you all"},
        {"later start that continues commits nothing", {{"hello", 0.5}, {"hello there", 2.0}}, "hello there"},
        {"case is ignored in the common prefix", {{"Turn On the light", 0.2}, {"turn on the lights", 0.2}},
         "turn on the lights"},
        {"whitespace only is never a segment", {{"   ", 0.0}, {"ok", 0.0}}, "ok"},
    };
    for (const HeuristicCase &row : cases) {
        SCOPED_TRACE(row.name);
        // All rows share one engine, so each ends the session before it and begins with an empty
        // transcript. In the first row stop() meets an idle engine.
        recogniser->tasks.clear();
        engine.stop();
        startListening();
        QStringList published;
        QObject::connect(&engine, &DictationEngine::transcriptChanged, &engine,
                         [&published](const QString &t) { published.append(t); });
        for (const auto &[text, first] : row.partials) {
            recogniser->last().partial(text, first);
            settle();
        }
        // Read while still listening, so the result is the committed segments joined with the
        // partial words of the moment.
        EXPECT_EQ(engine.transcript(), row.transcript);
        // A whitespace-only segment, or a careless join of two segments, would show up as a double
        // space.
        EXPECT_FALSE(engine.transcript().contains(QStringLiteral("  ")));
        // The lambda writes to published, which ends with this row, while the engine lives on and
        // signals again in the next one.
        QObject::disconnect(&engine, &DictationEngine::transcriptChanged, &engine, nullptr);
    }
}

TEST_F(DictationFixture, FinalResultStartsTheNextTaskOnTheSameMicrophone)
{
    startListening();
    recogniser->last().partial(QStringLiteral("Hello"));
    // The final text takes the place of the partial one: "Hello" and then "Hello world" must not
    // add up to "Hello Hello world".
    recogniser->last().final(QStringLiteral("Hello world"));
    settle();
    // The clock has not moved: after a final result the next task starts at once, unlike the retry
    // after an error.
    ASSERT_EQ(recogniser->tasks.size(), 2u);
    EXPECT_TRUE(recogniser->tasks[0]->cancelled);
    recogniser->last().partial(QStringLiteral("how are you"));
    settle();
    EXPECT_EQ(engine.transcript(), QStringLiteral("Hello world how are you"));
    // The device stays open from one task to the next, so no speech is lost to a restart.
    EXPECT_EQ(input->starts, 1);
    // The microphone's buffers go to the running task only.
    input->tap(DictationAudio{QByteArray(2048, '\0'), AudioFormat()});
    // The tap was handed over while the first task ran, yet the buffer reaches the second. The tap
    // has to follow the current task instead of holding on to the one it began with.
    EXPECT_EQ(recogniser->tasks[1]->appended, 1);
    EXPECT_EQ(recogniser->tasks[0]->appended, 0);
}

TEST_F(DictationFixture, TheFirstBuffersReachTheFirstTask)
{
    input->deliverOnStart = true;
    startListening();
    ASSERT_EQ(recogniser->tasks.size(), 1u);
    // The buffer arrives while the device is starting, so the task must exist before the device is
    // asked to start.
    EXPECT_EQ(recogniser->last().appended, 1);

    // A device that does not start leaves no task behind.
    engine.stop();
    input->startSucceeds = false;
    engine.start();
    settle();
    EXPECT_TRUE(recogniser->last().cancelled);
    input->startSucceeds = true;
    input->tap = nullptr;
}

TEST_F(DictationFixture, OneRetryAfterAnErrorAndTwoErrorsInARowEndListening)
{
    startListening();
    recogniser->last().partial(QStringLiteral("first words"));
    recogniser->last().fail();
    settle();
    // The words heard before the error are kept although their task failed.
    EXPECT_EQ(engine.transcript(), QStringLiteral("first words"));
    EXPECT_EQ(recogniser->tasks.size(), 1u);
    // The retry is due at 300 on the manual clock: nothing happens at 299, and one more step
    // creates the second task.
    clock.advance(299);
    EXPECT_EQ(recogniser->tasks.size(), 1u);
    clock.advance(1);
    ASSERT_EQ(recogniser->tasks.size(), 2u);

    // A result in the retried task resets the count: the next error retries again.
    recogniser->last().partial(QStringLiteral("more"));
    recogniser->last().fail();
    settle();
    clock.advance(300);
    ASSERT_EQ(recogniser->tasks.size(), 3u);
    EXPECT_TRUE(engine.listening());

    // Now two errors without a result between them.
    recogniser->last().fail();
    settle();
    clock.advance(300);
    recogniser->last().fail();
    settle();
    EXPECT_FALSE(engine.listening());
    EXPECT_EQ(engine.transcript(), QStringLiteral("first words more"));
    // Giving up releases the microphone, once, without a call to stop() from outside.
    EXPECT_EQ(input->stops, 1);
    // Running out of retries is not a denial. Listening ends and the transcript stays.
    EXPECT_FALSE(engine.denied());
}

TEST_F(DictationFixture, StopKeepsThePartialWordsAndIgnoresLateReports)
{
    startListening();
    // The reference is kept so that the same task can go on reporting after it was cancelled.
    FakeRecogniser::Task &task = recogniser->last();
    task.partial(QStringLiteral("remember to buy"));
    settle();
    engine.stop();
    EXPECT_FALSE(engine.listening());
    EXPECT_EQ(engine.transcript(), QStringLiteral("remember to buy"));
    EXPECT_TRUE(task.ended);
    EXPECT_TRUE(task.cancelled);
    // These words share nothing with the kept ones, so they would show whether they replaced the
    // transcript or were added to it.
    task.partial(QStringLiteral("something else entirely"));
    task.final(QStringLiteral("something else entirely"));
    settle();
    EXPECT_EQ(engine.transcript(), QStringLiteral("remember to buy"));
    // A final result normally starts another task; one that comes after stop() must not.
    EXPECT_EQ(recogniser->tasks.size(), 1u);
}

TEST_F(DictationFixture, StartWhileListeningChangesNothingAndANewSessionStartsEmpty)
{
    startListening();
    recogniser->last().partial(QStringLiteral("one two"));
    settle();
    engine.start();
    settle();
    EXPECT_EQ(engine.transcript(), QStringLiteral("one two"));
    // A second start() neither clears the words nor opens the device again.
    EXPECT_EQ(input->starts, 1);
    engine.stop();
    QSignalSpy transcripts(&engine, &DictationEngine::transcriptChanged);
    engine.start();
    // Cleared before the device is asked for.
    EXPECT_EQ(engine.transcript(), QString());
    // One signal, for the change from "one two" to empty. It is sent inside start(), since the
    // event loop has not run yet.
    EXPECT_EQ(transcripts.count(), 1);
    EXPECT_FALSE(engine.listening());
}

TEST_F(DictationFixture, StopBeforeTheDeviceAnswersBeginsNothing)
{
    engine.start();
    engine.stop();
    // Gives the request left behind by start() its chance to run. Had stop() not voided it, starts
    // would be 1.
    settle();
    EXPECT_FALSE(engine.listening());
    EXPECT_EQ(input->starts, 0);
}

TEST_F(DictationFixture, DeniedSaysWhatIsMissingAndClearsOnTheNextStart)
{
    struct Row {
        const char *name;
        bool authorised;
        bool model;
        bool startSucceeds;
        DictationEngine::DeniedReason reason;
        // 0 where the engine has to give up before it touches the device, 1 where the device was
        // asked and refused.
        int deviceStarts;
    };
    const Row rows[] = {
        {"no input device", false, true, true, DictationEngine::DeniedReason::noMicrophone, 0},
        {"no speech model", true, false, true, DictationEngine::DeniedReason::noSpeechModel, 0},
        {"device does not start", true, true, false, DictationEngine::DeniedReason::microphoneFailed, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        input->authorised = row.authorised;
        input->startSucceeds = row.startSucceeds;
        input->starts = 0;
        recogniser->available = row.model;
        recogniser->tasks.clear();
        // No stop() comes between the rows, so a denied engine must accept another start() as it
        // is.
        engine.start();
        settle();
        EXPECT_TRUE(engine.denied());
        EXPECT_EQ(engine.deniedReason(), row.reason);
        EXPECT_FALSE(engine.listening());
        EXPECT_EQ(input->starts, row.deviceStarts);
        // No recognition is left running.
        for (const auto &task : recogniser->tasks)
            EXPECT_TRUE(task->cancelled);
        EXPECT_FALSE(DictationEngine::deniedText(row.reason).contains(QStringLiteral("System Settings")));
        EXPECT_FALSE(DictationEngine::deniedText(row.reason).isEmpty());
    }
    input->authorised = true;
    input->startSucceeds = true;
    recogniser->available = true;
    engine.start();
    // Checked before settle(): start() itself clears the old denial, without waiting for the
    // device's answer.
    EXPECT_FALSE(engine.denied());
    settle();
    EXPECT_TRUE(engine.listening());
}

// The app's recogniser without its speech plugin names the missing component, not the English
// model package (which may well be installed); with the plugin and no model it names the model.
// The plugin is stood in for, so the host's installation plays no part.
TEST(DictationDenied, AMissingSpeechComponentIsNamedApartFromAMissingModel)
{
    // Hands out the recogniser it already holds, so a test can set its availability before the
    // engine asks for it.
    struct FakeFactory : SpeechRecogniserFactory {
        std::shared_ptr<FakeRecogniser> recogniser = std::make_shared<FakeRecogniser>();
        std::shared_ptr<SpeechRecogniser> createRecogniser() override { return recogniser; }
    };
    struct Row {
        const char *name;
        bool plugin;
        DictationEngine::DeniedReason reason;
        const char *names;
        const char *neverNames;
    };
    const Row rows[] = {
        {"plugin missing", false, DictationEngine::DeniedReason::noSpeechComponent, "speech component", "pocketsphinx-en-us"},
        {"model missing", true, DictationEngine::DeniedReason::noSpeechModel, "pocketsphinx-en-us", "speech component"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Declared before the recogniser and the engine, so it is still there when they are
        // destroyed.
        FakeFactory factory;
        factory.recogniser->available = false;
        int asked = 0;
        // A null factory stands for a speech plugin that could not be loaded.
        auto recogniser = pluginSpeechRecogniser([&]() -> SpeechRecogniserFactory * {
            ++asked;
            return row.plugin ? &factory : nullptr;
        });
        ManualClock clock;
        auto input = std::make_shared<FakeDictationInput>();
        DictationEngine engine(DictationEngine::Parts{recogniser, input, &clock});
        engine.start();
        settle();
        EXPECT_TRUE(engine.denied());
        EXPECT_EQ(engine.deniedReason(), row.reason);
        // Being refused and finding the reason both depend on the plugin, yet it is looked up
        // once.
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(input->starts, 0);
        const QString text = DictationEngine::deniedText(engine.deniedReason());
        EXPECT_TRUE(text.contains(QString::fromUtf8(row.names))) << text.toStdString();
        // Each row also rules out the other row's wording, so one text naming both causes would
        // fail.
        EXPECT_FALSE(text.contains(QString::fromUtf8(row.neverNames))) << text.toStdString();
    }
}

TEST(SpeechAudioConverterTest, BuffersOfAnySizeGiveTheSameSamplesAsTheWhole)
{
    AudioFormat format;
    format.setSampleRate(48000);
    format.setChannelCount(2);
    format.setSampleFormat(AudioFormat::Float);
    const int frames = 4800;
    QByteArray stereo(frames * 2 * int(sizeof(float)), '\0');
    auto *samples = reinterpret_cast<float *>(stereo.data());
    for (int i = 0; i < frames; ++i) {
        // Half of full scale stays clear of clipping, and both channels carry the same value, so
        // averaging them does not change it.
        const float value = float(std::sin(i * 0.05)) * 0.5f;
        samples[2 * i] = value;
        samples[2 * i + 1] = value;
    }
    SpeechAudioConverter whole;
    const QList<qint16> expected = whole.convert(DictationAudio{stereo, format});
    // 48 kHz down to 16 kHz makes one sample out of three frames: 4800 / 3 = 1600.
    EXPECT_EQ(expected.size(), 1600);
    // 1, 7 and 1024 are not multiples of three, so groups of three frames are split between
    // buffers and the converter has to carry the rest over. 1024, for example, is 341 groups and
    // one frame.
    for (const int chunkFrames : {1, 7, 1024, 3000}) {
        SCOPED_TRACE(chunkFrames);
        // The converter keeps state between calls, so each chunk size needs a fresh one.
        SpeechAudioConverter pieces;
        QList<qint16> got;
        const int bytes = chunkFrames * 2 * int(sizeof(float));
        // mid() shortens the last chunk: with 7 frames a time, 685 full chunks are followed by one
        // of 5.
        for (int at = 0; at < stereo.size(); at += bytes)
            got += pieces.convert(DictationAudio{stereo.mid(at, bytes), format});
        ASSERT_EQ(got.size(), expected.size());
        for (qsizetype i = 0; i < got.size(); ++i)
            ASSERT_NEAR(got[i], expected[i], 1) << i;
    }
}

// The sample values the converter averages, scaled as the capture's own library scales them.
TEST(AudioFormatTest, SamplesOfEachFormatAreScaledIntoMinusOneToOne)
{
    // Copies the value's bytes in the host's own order. QByteArray makes its own copy, so nothing
    // points at the parameter afterwards.
    const auto bytesOf = [](auto value) { return QByteArray(reinterpret_cast<const char *>(&value), sizeof value); };
    // UInt8 has its zero at 127, so 0 gives (0 - 127) / 127 = -1. The signed types are divided by
    // their largest value, which puts -16384 slightly below -0.5 and makes -2147483647, not the
    // type's minimum, exactly -1. An unknown format has no size and reads as 0.
    const struct {
        AudioFormat::SampleFormat format;
        QByteArray sample;
        float expected;
        int bytes;
    } rows[] = {
        {AudioFormat::UInt8, bytesOf(quint8(127)), 0.0F, 1},
        {AudioFormat::UInt8, bytesOf(quint8(0)), -1.0F, 1},
        {AudioFormat::Int16, bytesOf(qint16(32767)), 1.0F, 2},
        {AudioFormat::Int16, bytesOf(qint16(-16384)), -16384.0F / 32767.0F, 2},
        {AudioFormat::Int32, bytesOf(qint32(-2147483647)), -1.0F, 4},
        {AudioFormat::Float, bytesOf(0.25F), 0.25F, 4},
        {AudioFormat::Unknown, bytesOf(qint32(5)), 0.0F, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(int(row.format));
        AudioFormat format;
        format.setSampleRate(16000);
        format.setChannelCount(2);
        format.setSampleFormat(row.format);
        EXPECT_EQ(format.isValid(), row.format != AudioFormat::Unknown);
        EXPECT_EQ(format.bytesPerSample(), row.bytes);
        // Frames times two channels times sample size: 4096 bytes for Int16, 0 for an unknown
        // format.
        EXPECT_EQ(format.bytesForFrames(1024), 1024 * 2 * row.bytes);
        EXPECT_FLOAT_EQ(format.normalizedSampleValue(row.sample.constData()), row.expected);
    }
}

// The system's input through the multimedia plugin, as the chat box uses it. With no sound
// server (as in every test process unless it starts one) there is no input device: it says so
// and starts nothing.
TEST(SystemDictationInputTest, WithoutASoundServerThereIsNoInputAndNothingStarts)
{
    SystemDictationInput input;
    EXPECT_FALSE(input.isAuthorised());
    std::atomic<int> buffers = 0;
    EXPECT_FALSE(input.start([&buffers](const DictationAudio &) { ++buffers; }));
    input.stop();
    // stop() must be harmless without a running capture, and when it is repeated.
    input.stop();
    EXPECT_EQ(buffers.load(), 0);
}

// With a sound server whose default source hears a tone, the input is there, its buffers carry
// the tone, nothing comes after stop, and it starts again.
TEST(SystemDictationInputTest, WithASoundServerTheDefaultSourceIsHeardUntilStopped)
{
    if (!test::onOwnSoundServer()) {
        // The test runs in two roles: without its own server it has itself started again by name,
        // and that run goes on below. The string must match the suite and test name, so rename
        // them together.
        test::runOnOwnSoundServer("SystemDictationInputTest.WithASoundServerTheDefaultSourceIsHeardUntilStopped");
        return;
    }
    SystemDictationInput input;
    ASSERT_TRUE(input.isAuthorised());
    // The second round, with fresh counters, shows that the same input can start again after
    // stop().
    for (int start = 0; start < 2; ++start) {
        // Atomic because the capture thread writes these while the test's thread reads them.
        std::atomic<int> buffers = 0;
        std::atomic<float> loudest = 0;
        std::atomic<bool> formatValid = true;
        ASSERT_TRUE(input.start([&](const DictationAudio &audio) {
            formatValid = formatValid && audio.format.isValid() && audio.format.bytesPerFrame() > 0;
            // An unknown format reports 0 bytes per sample; at least 1 keeps the loop moving.
            const int step = std::max(1, audio.format.bytesPerSample());
            for (qsizetype at = 0; at + step <= audio.bytes.size(); at += step) {
                loudest = std::max(loudest.load(), std::abs(audio.format.normalizedSampleValue(audio.bytes.constData() + at)));
            }
            ++buffers;
        })) << "start " << start;
        ASSERT_TRUE(test::waitUntil([&] { return buffers.load() >= 3; }, 15000)) << "start " << start;
        input.stop();
        const int stoppedAt = buffers.load();
        EXPECT_TRUE(formatValid.load());
        EXPECT_GT(loudest.load(), 0.01F) << "the tone, not silence";
        // stop() returns once the capture thread is gone: no buffer can follow.
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(buffers.load(), stoppedAt);
    }
}

// Debian's spoken sample: "go forward ten meters", 16 kHz, through the real recogniser, loaded
// from the speech plugin as the app loads it, and the real engine, fed from the file.
TEST(PocketSphinxDictationTest, WritesTheSpokenSampleIntoTheTranscript)
{
    const QString sample = QStringLiteral("/usr/share/pocketsphinx/test/data/goforward.raw");
    // The recording and the model come from the host's packages, so a machine without them skips
    // the test instead of failing.
    if (!QFile::exists(sample) || !PocketSphinxRecogniser::Model::english().present())
        GTEST_SKIP() << "pocketsphinx-testdata or pocketsphinx-en-us is not installed";
    // A raw file has no header to name its rate, so 16000 is passed along with it.
    auto input = std::make_shared<test::FileDictationInput>(sample, 16000);
    DictationEngine engine(DictationEngine::Parts{pluginSpeechRecogniser(), input, nullptr});
    engine.start();
    ASSERT_TRUE(test::waitUntil([&] { return engine.transcript() == QStringLiteral("go forward ten meters"); }, 60000))
        << engine.transcript().toStdString();
    // The end of a sentence does not end the session; listening goes on until stop().
    EXPECT_TRUE(engine.listening());
    engine.stop();
    // stop() must neither drop the recognised words nor add them a second time.
    EXPECT_EQ(engine.transcript(), QStringLiteral("go forward ten meters"));
    EXPECT_FALSE(engine.listening());
}

TEST(PocketSphinxDictationTest, AMissingModelIsNotAvailable)
{
    PocketSphinxRecogniser::Model model = PocketSphinxRecogniser::Model::english();
    // One file that does not exist is enough to make the model unavailable, whatever the host has
    // installed.
    model.language = QStringLiteral("/nonexistent/en-us.lm.bin");
    EXPECT_FALSE(PocketSphinxRecogniser(model).isAvailable());
}

} // namespace
} // namespace quillary
