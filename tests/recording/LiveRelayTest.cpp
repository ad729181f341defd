/*
 * Runs a LiveRecordingStudio against the development relay and checks what each side sees: the
 * studio's phase, message, deadline and turns, and the close code at the relay. A test sets the
 * relay's fault or advertised URL first, then prepares and starts a studio, and then sends
 * messages by session id or lets the fault act. Effects that cross the connection arrive later, so
 * they are polled with waitUntil, while the studio's own tasks are run to their end with runTask.
 * Where a time limit matters, a ManualClock replaces waiting.
 */
#include "RecordingFixture.h"

#include "devservice/HttpResponse.h"
#include "platform/Iso8601.h"
#include "recording/RecordingAudioSink.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace quillary::test {
namespace {

using Fault = dev::DevRelayFault::Kind;
// How long a finishing studio waits for the relay's "finished".
constexpr qint64 kRelayWaitMs = 20'000;

class LiveRelayTest : public RecordingFixture {
protected:
    // A prepared studio whose capture gives no audio, so the relay sends only what a test scripts.
    std::unique_ptr<LiveRecordingStudio> preparedStudio()
    {
        nextRoot();
        auto studio = makeStudio(options(0.0));
        runTask(studio->prepare());
        return studio;
    }

    // Starts and waits until the relay has taken the ticket; the start then waits for its answer.
    QCoro::Task<void> startUntilAuthenticated(LiveRecordingStudio &studio)
    {
        // The task is held, not run to its end: with a silent relay it could not finish yet. The
        // caller must let the relay answer or time pass, and then pass the task to runTask.
        QCoro::Task<void> starting = studio.start();
        // ASSERT_TRUE returns from the function around it without a value, which this one cannot
        // do; inside the lambda a failure is recorded and the task is still returned. sessionId is
        // tested first because it is empty until the service has answered.
        [&] { ASSERT_TRUE(waitUntil([&] { return studio.sessionId() && relay().seen(*studio.sessionId()).authenticated; })); }();
        return starting;
    }

    // Needs at least one account in the service's state, as front() on an empty list is undefined.
    QString demoAccountId() { return service().state().accounts.front().id; }
};

TEST_F(LiveRelayTest, TheFirstMessageMustBeReady)
{
    struct Case {
        const char *name;
        QByteArray first;
        bool binary;
        QString phase;
        QString message;
    };
    // Two messages tell the failures apart: text that is no JSON "could not be read", while JSON
    // that is not an object of type exactly "ready" means dictation "could not start". The binary
    // frame holds no JSON either, yet gets the second message, so the kind of frame counts before
    // its content. Extra members do no harm.
    const std::vector<Case> cases = {
        {"ready with other members", R"({"type":"ready","extra":1})", false, LiveRecordingStudio::kRecording, QString()},
        {"a transcript before ready", R"({"type":"transcript","turns":[]})", false, LiveRecordingStudio::kReady,
         QStringLiteral("Dictation could not start.")},
        {"binary", "ready", true, LiveRecordingStudio::kReady, QStringLiteral("Dictation could not start.")},
        {"not an object", R"(["ready"])", false, LiveRecordingStudio::kReady, QStringLiteral("Dictation could not start.")},
        {"type not a string", R"({"type":1})", false, LiveRecordingStudio::kReady, QStringLiteral("Dictation could not start.")},
        {"type in other case", R"({"type":"Ready"})", false, LiveRecordingStudio::kReady, QStringLiteral("Dictation could not start.")},
        {"not JSON", "ready", false, LiveRecordingStudio::kReady, QStringLiteral("The relay's answer could not be read.")},
    };
    // With this fault the relay keeps its own "ready" back, so the message sent by the test is the
    // first one the studio gets.
    relay().setFault({Fault::noReady, 0});
    for (const Case &c : cases) {
        auto studio = preparedStudio();
        QCoro::Task<void> starting = startUntilAuthenticated(*studio);
        // Copied now, because a failed start clears the studio's session id and the checks below
        // still need it.
        const QString id = *studio->sessionId();
        ASSERT_TRUE(relay().send(id, c.first, c.binary)) << c.name;
        runTask(std::move(starting));
        EXPECT_EQ(studio->phase(), c.phase) << c.name;
        EXPECT_EQ(studio->message(), c.message) << c.name;
        EXPECT_FALSE(studio->busy()) << c.name;
        if (c.phase == LiveRecordingStudio::kReady) {
            // Nothing was captured: the session is closed with 1001 and discarded in the background.
            EXPECT_FALSE(studio->sessionId().has_value()) << c.name;
            // 1001 is WebSocket's "going away". The close and the removal of the folder may come
            // after the start has returned, so both are waited for.
            EXPECT_TRUE(waitUntil([&] { return relay().seen(id).closeCode == 1001; })) << c.name;
            EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(sessionFolder(id)); })) << c.name;
        }
    }
}

TEST_F(LiveRelayTest, ARelayThatDoesNotAnswerIsGivenUpAfter15Seconds)
{
    // Declared before the studios, so it is destroyed after them and outlives any timer they still
    // hold.
    ManualClock manual;
    clock = &manual;
    relay().setFault({Fault::noReady, 0});

    // Ready after 14 s is in time.
    auto studio = preparedStudio();
    QCoro::Task<void> starting = startUntilAuthenticated(*studio);
    // Time moves only after the relay has the ticket, so it counts against the wait for "ready".
    // 14,000 ms leaves that wait open, and the later 15,000 ms ends it exactly at the limit.
    manual.advance(14'000);
    ASSERT_TRUE(relay().send(*studio->sessionId(), R"({"type":"ready"})"));
    runTask(std::move(starting));
    EXPECT_EQ(studio->phase(), LiveRecordingStudio::kRecording);

    // None by 15 s: the connection is closed with 1001 and the start fails.
    auto late = preparedStudio();
    QCoro::Task<void> waiting = startUntilAuthenticated(*late);
    // Taken while the start is pending; after the timeout the relay's record is looked up by this
    // id.
    const QString id = *late->sessionId();
    manual.advance(15'000);
    runTask(std::move(waiting));
    EXPECT_EQ(late->phase(), LiveRecordingStudio::kReady);
    EXPECT_FALSE(late->message().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return relay().seen(id).closeCode == 1001; }));
}

TEST_F(LiveRelayTest, OnlyAWssRelayWithoutQueryIsReached)
{
    struct Case {
        const char *name;
        std::function<QUrl(QUrl)> rewrite;
        bool reached;
    };
    const std::vector<Case> cases = {
        {"wss", [](QUrl url) { return url; }, true},
        {"ws", [](QUrl url) { url.setScheme(QStringLiteral("ws")); return url; }, false},
        {"a query", [](QUrl url) { url.setQuery(QStringLiteral("ticket=1")); return url; }, false},
        {"an empty query", [](QUrl url) { url.setQuery(QStringLiteral("")); return url; }, false},
    };
    for (const Case &c : cases) {
        // The relay hands its own URL through rewrite, so each refused case differs from the
        // accepted one in a single part.
        relay().setAdvertisedUrl(c.rewrite);
        auto studio = preparedStudio();
        // No fault is set, so the relay sends "ready" by itself and the start can run straight
        // through. A refused URL leaves the studio in kReady, with a message.
        runTask(studio->start());
        EXPECT_EQ(studio->phase(), c.reached ? LiveRecordingStudio::kRecording : LiveRecordingStudio::kReady) << c.name;
        EXPECT_EQ(studio->message(), c.reached ? QString() : QStringLiteral("Bad request URL.")) << c.name;
    }
}

// A studio that goes away while recording leaves the relay, and nothing of it stays waiting.
TEST_F(LiveRelayTest, AStudioThatGoesAwayLeavesTheRelay)
{
    auto studio = preparedStudio();
    runTask(studio->start());
    ASSERT_EQ(studio->phase(), LiveRecordingStudio::kRecording);
    const QString id = *studio->sessionId();
    // Destroying the studio is the only thing that ends this session: no finish or stop comes
    // before it. The id was copied above because the relay is asked about it afterwards.
    studio.reset();
    EXPECT_TRUE(waitUntil([&] { return relay().seen(id).closeCode == 1001; }));
}

// The development relay's certificate is trusted only when the development setting names it.
TEST_F(LiveRelayTest, TheDevelopmentRelayIsTrustedOnlyThroughItsSetting)
{
    for (const bool named : {false, true}) {
        if (named) {
            qputenv("QUILLARY_DEV_CERTIFICATE", dev::DevLiveRelay::certificatePath().toUtf8());
        } else {
            qunsetenv("QUILLARY_DEV_CERTIFICATE");
        }
        // preparedStudio is not used here, since the options must be changed before the studio is
        // made.
        nextRoot();
        auto options = this->options(0.0);
        // Without this the options' own relayTrust could let the connection through in both
        // rounds, and the variable would prove nothing.
        options.relayTrust.reset();
        auto studio = makeStudio(options);
        runTask(studio->prepare());
        runTask(studio->start());
        EXPECT_EQ(studio->phase(), named ? LiveRecordingStudio::kRecording : LiveRecordingStudio::kReady) << named;
        EXPECT_EQ(studio->message().isEmpty(), named) << studio->message().toStdString();
    }
    // The environment belongs to the whole process, so the variable is removed before later tests
    // run. The loop has no ASSERT that could leave early and skip this.
    qunsetenv("QUILLARY_DEV_CERTIFICATE");
}

TEST_F(LiveRelayTest, TheCaptureEndsASecondBeforeTheServicesDeadline)
{
    struct Case {
        QString text;
        std::optional<QDateTime> deadline;
    };
    const QDateTime ten(QDate(2030, 5, 1), QTime(10, 0), Qt::UTC);
    // One second is taken off the moment the text names: 10:00:00.250 becomes 09:59:59.250, which
    // is 750 ms before ten, and 12:00 at +02:00 is 10:00 UTC, so 09:59:59. A text that is not ISO
    // 8601, or has a date but no time, gives no deadline and the start fails.
    const std::vector<Case> cases = {
        {QStringLiteral("2030-05-01T10:00:00.250Z"), ten.addMSecs(-750)},
        {QStringLiteral("2030-05-01T10:00:00Z"), ten.addSecs(-1)},
        {QStringLiteral("2030-05-01T12:00:00+02:00"), ten.addSecs(-1)},
        {QStringLiteral("May 1st, 2030"), std::nullopt},
        {QStringLiteral("2030-05-01"), std::nullopt},
    };
    for (const Case &c : cases) {
        // The scripted answer below replaces the service's own, so the ticket and URL must come
        // from the relay for the same session id, or it would not accept the connection. That
        // leaves the deadline's text as the only difference between cases.
        const QString ticket = relay().issueTicket(demoAccountId(), QStringLiteral("scripted"));
        const QUrl url = relay().urlFor(QStringLiteral("scripted"));
        service().faults().respondNext("POST", QStringLiteral("/api/recordings/live/start"),
                                       dev::HttpResponse::json(200, QJsonObject{{QStringLiteral("session_id"), QStringLiteral("scripted")},
                                                                                {QStringLiteral("capture_deadline"), c.text},
                                                                                {QStringLiteral("relay_url"), url.toString()},
                                                                                {QStringLiteral("ticket"), ticket}}));
        auto studio = preparedStudio();
        runTask(studio->start());
        // QDateTime compares moments, so the +02:00 case matches whichever offset the studio
        // keeps.
        EXPECT_EQ(studio->deadline(), c.deadline) << c.text.toStdString();
        EXPECT_EQ(studio->phase(), c.deadline ? LiveRecordingStudio::kRecording : LiveRecordingStudio::kReady) << c.text.toStdString();
        if (!c.deadline) {
            EXPECT_EQ(studio->message(), QStringLiteral("Bad request URL."));
        }
    }
}

// What the receive loop makes of each message after "ready".
TEST_F(LiveRelayTest, TheReceiveLoopReadsTranscriptsAndStopsOnlyOnFailures)
{
    const QByteArray marker = R"({"type":"transcript","turns":[{"id":7,"text":"marker","complete":true}]})";
    const QList<LiveTurn> markerTurns = {LiveTurn{7, QStringLiteral("marker"), std::nullopt, true}};
    const QByteArray head = R"({"type":"transcript","turns":[{"id":1,"complete":false,"text":")";
    const QByteArray tail = R"("}]})";
    // Gives a valid transcript of exactly size bytes, which must be at least the 67 of head and
    // tail. For 1'999'999 that is 1,999,932 letters; one byte more reaches the limit.
    const auto sized = [&](qsizetype size) { return head + QByteArray(size - head.size() - tail.size(), 'w') + tail; };

    // turns replaces the list, and ignored leaves everything as it was. stops and finished both
    // end the live text, but only stops leaves a message.
    enum class Outcome { turns, ignored, stops, finished };
    struct Case {
        const char *name;
        QByteArray message;
        bool binary;
        Outcome outcome;
        QList<LiveTurn> turns;
    };
    // The line between ignored and stops is fine: a transcript without "turns" is passed over, but
    // one whose "turns" has the wrong type, or a turn lacking "complete", ends the live text. So
    // does text that is no JSON, while valid JSON that is not an object is skipped.
    const std::vector<Case> cases = {
        {"a transcript replaces the list",
         R"({"type":"transcript","turns":[{"id":1,"text":"Hello","speaker":"Speaker 1","complete":true},{"id":2,"text":"there","complete":false}]})",
         false, Outcome::turns,
         {LiveTurn{1, QStringLiteral("Hello"), QStringLiteral("Speaker 1"), true}, LiveTurn{2, QStringLiteral("there"), std::nullopt, false}}},
        {"a null speaker is none", R"({"type":"transcript","turns":[{"id":3,"text":"x","speaker":null,"complete":false}]})", false,
         Outcome::turns, {LiveTurn{3, QStringLiteral("x"), std::nullopt, false}}},
        {"an empty list empties it", R"({"type":"transcript","turns":[]})", false, Outcome::turns, {}},
        {"just under the size limit is read", sized(1'999'999), false, Outcome::turns,
         {LiveTurn{1, QString(1'999'999 - head.size() - tail.size(), QLatin1Char('w')), std::nullopt, false}}},
        {"a transcript without turns", R"({"type":"transcript"})", false, Outcome::ignored, {}},
        {"another type", R"({"type":"partial","turns":[]})", false, Outcome::ignored, {}},
        {"no type", R"({"turns":[]})", false, Outcome::ignored, {}},
        {"not an object", R"([1,2])", false, Outcome::ignored, {}},
        {"binary", "\x01\x02", true, Outcome::ignored, {}},
        {"error", R"({"type":"error","message":"bye"})", false, Outcome::stops, {}},
        {"not JSON", "{", false, Outcome::stops, {}},
        {"a turn without complete", R"({"type":"transcript","turns":[{"id":1,"text":"x"}]})", false, Outcome::stops, {}},
        {"turns not a list", R"({"type":"transcript","turns":5})", false, Outcome::stops, {}},
        {"at the size limit", sized(2'000'000), false, Outcome::stops, {}},
        {"finished", R"({"type":"finished"})", false, Outcome::finished, {}},
    };
    for (const Case &c : cases) {
        auto studio = preparedStudio();
        runTask(studio->start());
        ASSERT_EQ(studio->phase(), LiveRecordingStudio::kRecording) << c.name;
        const QString id = *studio->sessionId();
        ASSERT_TRUE(relay().send(id, marker));
        // The list must hold the marker first: it starts out empty, so an emptied list would
        // otherwise look the same as one never touched.
        ASSERT_TRUE(waitUntil([&] { return studio->turns() == markerTurns; })) << c.name;
        ASSERT_TRUE(relay().send(id, c.message, c.binary));
        switch (c.outcome) {
        case Outcome::turns:
            EXPECT_TRUE(waitUntil([&] { return studio->turns() == c.turns; })) << c.name;
            EXPECT_FALSE(studio->relayFinished()) << c.name;
            break;
        case Outcome::ignored:
            // The loop goes on: a later transcript still arrives.
            ASSERT_TRUE(relay().send(id, R"({"type":"transcript","turns":[]})"));
            EXPECT_TRUE(waitUntil([&] { return studio->turns().isEmpty(); })) << c.name;
            EXPECT_FALSE(studio->relayFinished()) << c.name;
            EXPECT_EQ(studio->message(), QString()) << c.name;
            break;
        case Outcome::stops:
            EXPECT_TRUE(waitUntil([&] { return studio->relayFinished(); })) << c.name;
            EXPECT_EQ(studio->message(), LiveRecordingStudio::kLiveTextStopped) << c.name;
            // The turns received so far stay on show, and the recording itself goes on.
            EXPECT_EQ(studio->turns(), markerTurns) << c.name;
            EXPECT_EQ(studio->phase(), LiveRecordingStudio::kRecording) << c.name;
            break;
        case Outcome::finished:
            EXPECT_TRUE(waitUntil([&] { return studio->relayFinished(); })) << c.name;
            EXPECT_EQ(studio->message(), QString()) << c.name;
            break;
        }
    }
}

// The relay's failures on demand stop the live text and never the recording.
TEST_F(LiveRelayTest, ARelayThatFailsStopsOnlyTheLiveText)
{
    struct Case {
        const char *name;
        dev::DevRelayFault fault;
        double seconds;
        double pace;
        QString message;
    };
    // The first three end the connection's reading, so the studio reports it. The slow reader
    // leaves sent audio unwritten, so the sink notices the backlog and gives its own message; that
    // takes far more sound.
    const std::vector<Case> cases = {
        {"error", {Fault::error, 3}, 1.0, 4.0, LiveRecordingStudio::kLiveTextStopped},
        {"oversized message", {Fault::oversized, 3}, 1.0, 4.0, LiveRecordingStudio::kLiveTextStopped},
        {"dropped connection", {Fault::drop, 3}, 1.0, 4.0, LiveRecordingStudio::kLiveTextStopped},
        {"slow reader", {Fault::slowReader, 0}, 150.0, 30.0, RecordingAudioSink::kLiveTextLost},
    };
    // A relay that stops answering is waited for in virtual time.
    ManualClock manual{QDateTime::currentDateTimeUtc()};
    clock = &manual;
    for (const Case &c : cases) {
        nextRoot();
        relay().setFault(c.fault);
        auto options = this->options(c.seconds, c.pace);
        // Audio comes faster than real time here: a busy machine must not stop the recording.
        options.sinkLimits.backlog = 10'000;
        auto studio = makeStudio(options);
        runTask(studio->prepare());
        runTask(studio->start());
        ASSERT_EQ(studio->phase(), LiveRecordingStudio::kRecording) << c.name;
        EXPECT_TRUE(waitUntil([&] { return studio->message() == c.message; }, 15000)) << c.name << ": " << studio->message().toStdString();
        EXPECT_EQ(studio->phase(), LiveRecordingStudio::kRecording) << c.name;
        // All the scripted sound must be in before finishing, as the file's length is compared
        // with it below.
        ASSERT_TRUE(waitUntil([&] { return captureDone(); }, 15000)) << c.name;
        // Held rather than run, because the clock has to be moved while it is pending.
        QCoro::Task<void> finishing = studio->finishCapture();
        // The sink drains in real time, however long a busy machine takes; only once the studio
        // waits for the relay's "finished" (its one timer while finishing) does virtual time run
        // out that wait.
        ASSERT_TRUE(waitUntil([&] {
            // Advancing before the timer exists would be lost, as the wait would start from the
            // later time. This condition is polled, so it catches the timer whenever it appears.
            if (studio->phase() == LiveRecordingStudio::kFinishing && manual.pendingCount() > 0)
                manual.advance(kRelayWaitMs);
            return studio->phase() == LiveRecordingStudio::kFinished;
        }, 60000)) << c.name;
        runTask(std::move(finishing));
        // A file that cannot be read counts as 0 s, which is outside the tolerance of each case.
        const auto seconds = recordingDuration(sessionFolder(*studio->sessionId()) + QStringLiteral("/recording.m4a"));
        EXPECT_NEAR(seconds.value_or(0), c.seconds, 0.1) << c.name << ": " << studio->message().toStdString();
    }
}

} // namespace
} // namespace quillary::test
