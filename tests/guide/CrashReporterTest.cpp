/*
 * Drives the crash reporter from start to finish: reports go into a spool or crash marker in a
 * temporary folder, are sent over TLS to a receiver on loopback, and are read back there as JSON.
 * The fixture supplies the receiver, the folder and the basic options, and destroying a reporter
 * and starting another over the same folder stands for a restart. Real crashes, process exits and
 * memory peaks need a process of their own, so those tests run a child program on the same folder
 * and judge it by its exit, its output and what the receiver got. Session messages arrive beside
 * the events, so a test either filters them out, counts them in or turns them off.
 */
#include "guide/CrashReporter.h"

#include "devservice/DevCrashReceiver.h"

#include "api/APIError.h"
#include "platform/BundleInfo.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace quillary;
using quillary::test::waitUntil;

namespace {

// Masks off the file type and the special bits, so the result compares directly with a value such
// as 0600. A path that cannot be read gives -1, which equals no mode and so fails the comparison.
int modeOf(const QString &path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

// Keeps the order of arrival. A body that is not a JSON object becomes an empty object, whose type
// is not "session", so it stays in the list and upsets a count instead of vanishing.
QList<QJsonObject> eventsOf(const QList<QByteArray> &bodies)
{
    QList<QJsonObject> events;
    for (const QByteArray &body : bodies) {
        const QJsonObject object = QJsonDocument::fromJson(body).object();
        if (object.value(QStringLiteral("type")).toString() != QLatin1String("session")) {
            events << object;
        }
    }
    return events;
}

// A receiver on loopback with the development certificate, trusted for this test only.
class CrashReporterTest : public ::testing::Test {
protected:
    // The variable is set before a reporter or child process starts, and children inherit it. The
    // folder is only named here, not created, so a test that writes files into it first has to
    // make it.
    void SetUp() override
    {
        ASSERT_TRUE(receiver.listen());
        qputenv("QUILLARY_DEV_CERTIFICATE", QFile::encodeName(dev::DevCrashReceiver::certificatePath()));
        folder = dir.filePath(QStringLiteral("Diagnostics"));
    }
    void TearDown() override { qunsetenv("QUILLARY_DEV_CERTIFICATE"); }

    // Hang tracking is off so that a test blocking its own thread cannot add a report and upset
    // the counts. Session tracking keeps its default, which sends a session start; tests that
    // count events alone turn it off.
    DiagnosticOptions options() const
    {
        DiagnosticOptions o;
        o.endpoint = receiver.endpoint().toString();
        o.release = QStringLiteral("app.quillary.desktop@2.0.1+77");
        o.dist = QStringLiteral("77");
        o.enableAppHangTracking = false;
        return o;
    }
    // The caller owns the running reporter. Resetting the pointer ends it, and tests do that
    // before they start another one over the same folder.
    std::unique_ptr<CrashReporter> startReporter(DiagnosticOptions o)
    {
        auto reporter = std::make_unique<CrashReporter>(folder);
        reporter->start(o);
        return reporter;
    }
    std::unique_ptr<CrashReporter> startReporter() { return startReporter(options()); }

    // Fixture members outlive the reporters, which are locals of the test bodies, so the receiver
    // and the folder are still there while a reporter shuts down.
    dev::DevCrashReceiver receiver;
    QTemporaryDir dir;
    QString folder;
};

} // namespace

TEST_F(CrashReporterTest, OnlyScrubbedEventsLeaveThroughTheFacadeOverTls)
{
    auto reporter = startReporter();
    // The application's path: the facade started over this client with an https endpoint.
    Diagnostics::resetForTesting();
    // The deleter does nothing because the unique_ptr above owns the reporter; a normal shared
    // pointer would delete it a second time.
    Diagnostics::setSink(std::shared_ptr<DiagnosticSink>(reporter.get(), [](DiagnosticSink *) {}));
    BundleInfo::shared().replaceForTesting({{BundleInfo::kCrashEndpoint, receiver.endpoint().toString()},
                                            {BundleInfo::kShortVersion, QStringLiteral("2.0.1")},
                                            {BundleInfo::kBuild, QStringLiteral("77")}});
    // The test runner's mark keeps reporting off, so it is taken away just for this start and set
    // again right after it.
    qunsetenv("XCTestConfigurationFilePath");
    startCrashReporting();
    qputenv("XCTestConfigurationFilePath", "");
    ASSERT_TRUE(crashReportingStarted());

    addDiagnosticBreadcrumb(QStringLiteral("navigation"));
    // Mixes what may leave with what may not: a plain number and an error status beside an
    // address, a token and free text inside the error.
    captureDiagnostic(QStringLiteral("api.note_save.rejected"),
                      {{QStringLiteral("noteId"), QStringLiteral("someone@example.com")},
                       {QStringLiteral("chars"), 42},
                       {QStringLiteral("token"), QStringLiteral("sk-live-SECRET")}},
                      APIError::http(409, QStringLiteral("note by someone@example.com refused")));
    // A message that is a sentence, not a dotted name like the one above, has to arrive as
    // "diagnostic.redacted".
    captureDiagnostic(QStringLiteral("Note 'Dear Anna' failed for anna@example.com"));
    ASSERT_TRUE(waitUntil([&] { return eventsOf(receiver.reports()).size() == 2; }, 10000));
    Diagnostics::resetForTesting();
    BundleInfo::shared().restore();

    // Searches the raw bytes of the session message as well as the events, so private text is
    // found in whichever field it ended up.
    for (const QByteArray &body : receiver.reports()) {
        EXPECT_FALSE(body.contains("@example.com")) << body.constData();
        EXPECT_FALSE(body.contains("SECRET")) << body.constData();
        EXPECT_FALSE(body.contains("Dear Anna")) << body.constData();
    }
    const QList<QJsonObject> events = eventsOf(receiver.reports());
    const QJsonObject saved = events[0];
    EXPECT_EQ(saved[QStringLiteral("message")][QStringLiteral("formatted")].toString(), QStringLiteral("api.note_save.rejected"));
    // noteId and token are gone and chars stays, while code and status were not in the map and
    // come from the APIError. QJsonObject returns its keys sorted, so the order of insertion does
    // not matter.
    EXPECT_EQ(saved[QStringLiteral("extra")].toObject().keys(), (QStringList{"chars", "code", "status"}));
    EXPECT_EQ(saved[QStringLiteral("extra")][QStringLiteral("status")].toInt(), 409);
    EXPECT_EQ(saved[QStringLiteral("tags")].toObject(), (QJsonObject{{"surface", "native"}}));
    EXPECT_EQ(saved[QStringLiteral("release")].toString(), QStringLiteral("app.quillary.desktop@2.0.1+77"));
    EXPECT_FALSE(saved.contains(QStringLiteral("user")));
    const QJsonArray crumbs = saved[QStringLiteral("breadcrumbs")][QStringLiteral("values")].toArray();
    ASSERT_EQ(crumbs.size(), 1);
    EXPECT_EQ(crumbs[0][QStringLiteral("category")].toString(), QStringLiteral("navigation"));
    // The breadcrumb's text travels as its category alone; a message field would be a second place
    // for free text.
    EXPECT_FALSE(crumbs[0].toObject().contains(QStringLiteral("message")));
    EXPECT_EQ(events[1][QStringLiteral("message")][QStringLiteral("formatted")].toString(),
              QStringLiteral("diagnostic.redacted"));
    // The session's start went the same way.
    EXPECT_EQ(receiver.reports().size(), 3);
}

TEST_F(CrashReporterTest, UnsentReportsWaitInABoundedPrivateSpoolAndSurviveARestart)
{
    receiver.setDown(true);
    DiagnosticOptions o = options();
    // Without session messages the pending and received counts below are counts of events.
    o.enableAutoSessionTracking = false;
    {
        // The reporter lives only in this block, so the file checks after it look at what a
        // finished run left on disk.
        auto reporter = startReporter(o);
        DiagnosticEvent event;
        event.eventId = QStringLiteral("first");
        event.message = DiagnosticMessage{QStringLiteral("sync.store_write.failed"), std::nullopt, {}};
        reporter->captureEvent(event);
        // Waits for a refusal, which shows that the reporter really tried to send before the flood
        // begins.
        ASSERT_TRUE(waitUntil([&] { return receiver.refused() >= 1; }, 10000));
        // Many more while the endpoint stays down: the spool keeps the newest within its bounds.
        for (int i = 0; i < 3 * CrashReporter::kMaxReports; ++i) {
            event.eventId = QStringLiteral("e%1").arg(i);
            reporter->captureEvent(event);
        }
        ASSERT_TRUE(waitUntil([&] { return reporter->pendingReports() == CrashReporter::kMaxReports; }));
        EXPECT_TRUE(receiver.reports().isEmpty());
    }
    const QFileInfo spool(QDir(folder).filePath(QString::fromLatin1(CrashReporter::kSpoolFile)));
    ASSERT_TRUE(spool.exists());
    EXPECT_LE(spool.size(), CrashReporter::kMaxSpoolBytes);
    // Owner access only, for the file and for the folder around it.
    EXPECT_EQ(modeOf(spool.filePath()), 0600);
    EXPECT_EQ(modeOf(folder), 0700);

    // The next start, with the endpoint back: every kept report goes out once, oldest first.
    receiver.setDown(false);
    auto reporter = startReporter(o);
    ASSERT_TRUE(waitUntil([&] { return receiver.reports().size() == CrashReporter::kMaxReports; }, 60000));
    // The loop queued e0 to e299. With a bound of 100, "first" and e0 to e199 fell out, which
    // leaves e200 as the oldest. The literal holds only while kMaxReports is 100.
    EXPECT_EQ(eventsOf(receiver.reports()).first()[QStringLiteral("event_id")].toString(), QStringLiteral("e200"));
    ASSERT_TRUE(waitUntil([&] { return reporter->pendingReports() == 0; }));
    reporter.reset();
    auto again = startReporter(o);
    QCoreApplication::processEvents();
    // A wait that is expected to time out: nothing may arrive again within 300 ms from a third
    // start over the emptied spool.
    EXPECT_FALSE(waitUntil([&] { return receiver.reports().size() > CrashReporter::kMaxReports; }, 300));
}

// A development run points the app at the development service's receiver through the
// environment, as it does for the service itself; the endpoint must still be https.
TEST_F(CrashReporterTest, TheDevelopmentEndpointComesFromTheEnvironment)
{
    struct Case {
        QString value;
        // No value means that crashReportingOptions gives no options at all, not options with an
        // empty endpoint.
        std::optional<QString> endpoint;
    };
    const QString receiving = receiver.endpoint().toString();
    const Case cases[] = {
        {receiving, receiving},
        {QStringLiteral("http://127.0.0.1:9/api/diagnostics"), std::nullopt},
    };
    // The test runner's mark keeps reporting off; a development run has none.
    const QByteArray runner = qgetenv("XCTestConfigurationFilePath");
    // qgetenv returns an empty array both for an unset variable and for an empty one, so whether
    // it was set is remembered apart to restore the same state.
    const bool marked = qEnvironmentVariableIsSet("XCTestConfigurationFilePath");
    qunsetenv("XCTestConfigurationFilePath");
    for (const Case &c : cases) {
        qputenv("QUILLARY_CRASH_ENDPOINT", c.value.toUtf8());
        const BundleInfo bundle(BundleInfo::withDevelopmentOverrides({}));
        // The variable is gone before the options are asked for, so the endpoint found must have
        // been carried by the bundle.
        qunsetenv("QUILLARY_CRASH_ENDPOINT");
        const std::optional<DiagnosticOptions> found = crashReportingOptions(bundle);
        EXPECT_EQ(found ? std::optional(found->endpoint) : std::nullopt, c.endpoint) << c.value.toStdString();
    }
    if (marked) {
        qputenv("XCTestConfigurationFilePath", runner);
    }
}

TEST_F(CrashReporterTest, ACrashedProcessIsReportedOnceByTheNextStart)
{
    QProcess child;
    child.start(QStringLiteral(GUIDE_CRASH_CHILD), {folder});
    ASSERT_TRUE(child.waitForFinished(20000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    // The marker is all the dead process leaves behind; a size above zero shows that something was
    // written to it while crashing.
    ASSERT_TRUE(QFileInfo(QDir(folder).filePath(QString::fromLatin1(CrashReporter::kMarkerFile))).size() > 0);

    DiagnosticOptions o = options();
    o.enableAutoSessionTracking = false;
    auto reporter = startReporter(o);
    ASSERT_TRUE(waitUntil([&] { return receiver.reports().size() == 1; }, 10000));
    const QJsonObject crash = eventsOf(receiver.reports()).first();
    EXPECT_EQ(crash[QStringLiteral("level")].toString(), QStringLiteral("fatal"));
    // The child ran as 1.2.3+45 and this reporter starts as 2.0.1+77, so the expected value can
    // only come from what the crash recorded.
    EXPECT_EQ(crash[QStringLiteral("release")].toString(), QStringLiteral("app.quillary.desktop@1.2.3+45"))
        << "the release that crashed";
    const QJsonObject exception = crash[QStringLiteral("exception")][QStringLiteral("values")].toArray()[0].toObject();
    EXPECT_EQ(exception[QStringLiteral("type")].toString(), QStringLiteral("SIGABRT"));
    EXPECT_EQ(exception[QStringLiteral("value")].toString(), QStringLiteral("[private diagnostic text removed]"));
    EXPECT_FALSE(exception[QStringLiteral("mechanism")].toObject().contains(QStringLiteral("data")));
    EXPECT_GT(exception[QStringLiteral("stacktrace")][QStringLiteral("frames")].toArray().size(), 2);
    EXPECT_EQ(crash[QStringLiteral("tags")].toObject(), (QJsonObject{{"surface", "native"}}));

    // Not sent again by later starts.
    ASSERT_TRUE(waitUntil([&] { return reporter->pendingReports() == 0; }));
    // The first reporter ends before the next start, so a second copy could only come from a
    // marker or spool entry that was not used up.
    reporter.reset();
    auto later = startReporter(o);
    EXPECT_FALSE(waitUntil([&] { return receiver.reports().size() > 1; }, 500));
}

TEST(HangWatch, OneReportPerHangInVirtualTime)
{
    // The watch remembers what it has reported, so the steps depend on their order. The silence is
    // now minus lastBeat: 2499 - 500 = 1999 gives nothing, 2500 - 500 = 2000 reports 2000, and
    // 4000 with the same beat stays quiet although 3500 ms have passed. After a newer beat, 7000 -
    // 4500 = 2500 is reported as a hang of its own.
    HangWatch watch(CrashReporter::kHangThresholdMs);
    const struct {
        qint64 now;
        qint64 lastBeat;
        std::optional<qint64> report;
    } steps[] = {
        {1000, 500, std::nullopt},   // beating
        {2499, 500, std::nullopt},   // not yet 2 s
        {2500, 500, 2000},           // a hang
        {4000, 500, std::nullopt},   // the same hang, reported already
        {4500, 4400, std::nullopt},  // beating again
        {7000, 4500, 2500},          // a new hang
    };
    for (const auto &step : steps) {
        EXPECT_EQ(watch.observe(step.now, step.lastBeat), step.report) << step.now;
    }
}

TEST_F(CrashReporterTest, AHangIsReportedScrubbedAndTheSessionHasAStartAndAnEnd)
{
    auto reporter = startReporter();
    // Calls the report directly with a length of 2500 ms, so no real hang is needed and tracking
    // can stay off. The three messages awaited are the session start, the hang and the session
    // end.
    reporter->reportHang(2500);
    reporter->endSession();
    ASSERT_TRUE(waitUntil([&] { return receiver.reports().size() == 3; }, 10000));
    QStringList statuses;
    for (const QByteArray &body : receiver.reports()) {
        const QJsonObject object = QJsonDocument::fromJson(body).object();
        if (object[QStringLiteral("type")].toString() == QLatin1String("session")) {
            statuses << object[QStringLiteral("status")].toString();
        }
    }
    // Statuses are collected in order of arrival, so this also checks that the start comes before
    // the end. Where the hang lands between them is left open.
    EXPECT_EQ(statuses, (QStringList{"started", "exited"}));
    const QJsonObject hang = eventsOf(receiver.reports()).first();
    const QJsonObject exception = hang[QStringLiteral("exception")][QStringLiteral("values")].toArray()[0].toObject();
    EXPECT_EQ(exception[QStringLiteral("type")].toString(), QStringLiteral("App Hanging"));
    EXPECT_EQ(exception[QStringLiteral("value")].toString(), QStringLiteral("[private diagnostic text removed]"));
}

namespace {

// Counts the timer events the main thread's objects receive.
class TimerEvents : public QObject {
public:
    // A plain int is enough, because a filter on the application object sees events of objects in
    // the main thread only.
    int count = 0;

protected:
    // Returns false so that the counted events still reach their objects; true would swallow them
    // and change the behaviour being measured.
    bool eventFilter(QObject *, QEvent *event) override
    {
        count += event->type() == QEvent::Timer ? 1 : 0;
        return false;
    }
};

} // namespace

// An idle application is not woken by the hang watch, which still reports a main thread that
// stops answering.
TEST_F(CrashReporterTest, TheHangWatchLetsAnIdleLoopSleepAndStillSeesAHang)
{
    DiagnosticOptions o = options();
    o.enableAppHangTracking = true;
    auto reporter = startReporter(o);
    // Lets the session start go out first, so that sending it does not fall into the counted
    // stretch.
    ASSERT_TRUE(waitUntil([&] { return receiver.reports().size() == 1; }, 10000));

    TimerEvents timers;
    QCoreApplication::instance()->installEventFilter(&timers);
    QEventLoop idle;
    // The loop's own end comes from another thread, so no timer of this thread measures it.
    std::thread ender([&idle] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        QMetaObject::invokeMethod(&idle, &QEventLoop::quit, Qt::QueuedConnection);
    });
    idle.exec();
    // The thread holds a reference to the loop, so it has to finish before the loop goes out of
    // scope. An unjoined std::thread would also end the program when destroyed.
    ender.join();
    QCoreApplication::instance()->removeEventFilter(&timers);
    EXPECT_EQ(timers.count, 0);

    // Queued, so the sleep runs inside the event loop that waitUntil turns, as a slow handler
    // would. Its 2600 ms lie beyond the threshold of 2000 ms, with 600 ms to spare for the watch
    // to notice.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QThread::msleep(2600); }, Qt::QueuedConnection);
    ASSERT_TRUE(waitUntil([&] { return !eventsOf(receiver.reports()).isEmpty(); }, 10000));
    const QJsonObject exception = eventsOf(receiver.reports()).first()[QStringLiteral("exception")][QStringLiteral("values")].toArray()[0].toObject();
    EXPECT_EQ(exception[QStringLiteral("type")].toString(), QStringLiteral("App Hanging"));
}

namespace {

// Qt's message handler is a plain function without a context argument, so the texts it collects
// need a global.
QStringList g_crashReporterWarnings;

// Ignores the message type, so a debug line counts as much as a warning.
void keepCrashReporterWarning(QtMsgType, const QMessageLogContext &, const QString &text)
{
    g_crashReporterWarnings.append(text);
}

} // namespace

// The sender's objects live on the sender's thread (a report in flight is a sender program
// running, watched from there): ending the reporter while a report is on its way must stop them
// on that thread, and the program with them.
TEST_F(CrashReporterTest, EndingWithAReportInFlightStopsNoTimerFromAnotherThread)
{
    // An endpoint that takes the connection and never answers: the report stays in flight.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    DiagnosticOptions o = options();
    o.endpoint = QStringLiteral("https://127.0.0.1:%1/api/diagnostics").arg(silent.serverPort());
    auto reporter = startReporter(o);
    // Both conditions matter: the connection has reached the server, and the first attempt is the
    // one still running. The report in flight is the session start, as no event was captured.
    ASSERT_TRUE(waitUntil([&] { return silent.hasPendingConnections() && reporter->sendAttempts() == 1; }, 10000));
    g_crashReporterWarnings.clear();
    // The handler is in place for the reset alone, so whatever it collects was written while the
    // reporter was ending.
    const QtMessageHandler previous = qInstallMessageHandler(keepCrashReporterWarning);
    reporter.reset();
    qInstallMessageHandler(previous);
    EXPECT_TRUE(g_crashReporterWarnings.isEmpty()) << g_crashReporterWarnings.join(QLatin1Char('\n')).toStdString();
}

// Each frame of a crash names its module and where the module was loaded, so that the frame's
// offset in the module can be looked up in its symbols: the crashing function of the child is
// found at the offset the child printed for it.
TEST_F(CrashReporterTest, ACrashsFramesNameTheirModuleAndItsLoadAddress)
{
    QProcess child;
    child.start(QStringLiteral(GUIDE_CRASH_CHILD), {folder});
    ASSERT_TRUE(child.waitForFinished(20000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit);
    const QByteArray printed = child.readAllStandardOutput();
    ASSERT_TRUE(printed.startsWith("crashHere=")) << printed.constData();
    bool read = false;
    // Skips the ten characters of "crashHere=" and reads the rest as a hexadecimal offset in the
    // child's module.
    const quint64 crashHere = printed.mid(10).trimmed().toULongLong(&read, 16);
    ASSERT_TRUE(read);

    DiagnosticOptions o = options();
    o.enableAutoSessionTracking = false;
    auto reporter = startReporter(o);
    ASSERT_TRUE(waitUntil([&] { return receiver.reports().size() == 1; }, 10000));
    const QJsonObject crash = eventsOf(receiver.reports()).first();
    const QJsonArray frames = crash[QStringLiteral("exception")][QStringLiteral("values")][0][QStringLiteral("stacktrace")]
                                  [QStringLiteral("frames")]
                                      .toArray();
    const QString childName = QFileInfo(QStringLiteral(GUIDE_CRASH_CHILD)).fileName();
    QStringList modules;
    bool foundCrashHere = false;
    for (const QJsonValue &value : frames) {
        const QJsonObject frame = value.toObject();
        const QString module = frame[QStringLiteral("package")].toString();
        modules << module;
        if (module.isEmpty()) {
            // A frame without a module has no load address to check; its empty name stays in the
            // list for the failure text.
            continue;
        }
        EXPECT_FALSE(module.contains(QLatin1Char('/'))) << "no folder of the user's: " << module.toStdString();
        const quint64 address = frame[QStringLiteral("instruction_addr")].toString().toULongLong(&read, 16);
        ASSERT_TRUE(read) << frame[QStringLiteral("instruction_addr")].toString().toStdString();
        const quint64 image = frame[QStringLiteral("image_addr")].toString().toULongLong(&read, 16);
        ASSERT_TRUE(read) << frame[QStringLiteral("image_addr")].toString().toStdString();
        // Must hold before the subtraction below: both values are unsigned, and an address at or
        // under the load address would wrap round to a huge offset.
        ASSERT_GT(address, image);
        // A return address: the call it returns from lies just before it.
        const quint64 offset = address - image - 1;
        // Accepts the 64 bytes from the function's start, as the call sits somewhere inside it.
        // With crashHere at 0x1100, an image at 0x5000 and an address of 0x6121, the offset is
        // 0x1120 and matches.
        if (module == childName && offset >= crashHere && offset < crashHere + 64) {
            foundCrashHere = true;
        }
    }
    EXPECT_TRUE(foundCrashHere) << modules.join(QLatin1Char(' ')).toStdString();
    // Shows that shared libraries are named too, not just the program itself.
    EXPECT_TRUE(modules.contains(QStringLiteral("libc.so.6"))) << modules.join(QLatin1Char(' ')).toStdString();
}

// The application's shape: the reporter outlives the application object (the diagnostics
// facade keeps it) after a report went out over TLS. Its thread and network objects end
// cleanly as the application goes: nothing is written about timers of another thread or a
// missing TLS backend.
TEST_F(CrashReporterTest, AReporterKeptPastTheApplicationEndsQuietly)
{
    QProcess child;
    child.start(QStringLiteral(GUIDE_CRASH_CHILD), {folder, QStringLiteral("--quit"), receiver.endpoint().toString()});
    // The child sends to the receiver held by this process, so the wait polls the child's state
    // instead of blocking in waitForFinished.
    ASSERT_TRUE(waitUntil([&] { return child.state() == QProcess::NotRunning; }, 20000));
    const QByteArray said = child.readAllStandardError();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << said.constData();
    // These are fragments of Qt's own warnings about timers and about TLS, so the check depends on
    // Qt's wording.
    EXPECT_FALSE(said.contains("another thread")) << said.constData();
    EXPECT_FALSE(said.contains("TLS backend")) << said.constData();
    // Without a report that really went out, a quiet exit would prove nothing about the network
    // objects.
    EXPECT_GE(receiver.reports().size(), 1);
}

// What crash reporting costs the application to keep: TLS and the network stack are loaded by
// the sender program, for the seconds a send takes, and never into the application.
TEST_F(CrashReporterTest, AnApplicationThatSentAReportHoldsNoTls)
{
    QProcess child;
    child.start(QStringLiteral(GUIDE_CRASH_CHILD), {folder, QStringLiteral("--quit"), receiver.endpoint().toString()});
    ASSERT_TRUE(waitUntil([&] { return child.state() == QProcess::NotRunning; }, 20000));
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().constData();
    // Makes the line below meaningful: TLS was needed for this report, yet the child must say that
    // it is not loaded in itself.
    ASSERT_GE(receiver.reports().size(), 1);
    EXPECT_EQ(child.readAllStandardOutput().trimmed(), QByteArray("tls-loaded=0"));
}

namespace {

// Compact JSON contains no line breaks, which the spool needs with its one report per line. The
// caller adds the newline, so that a test can leave it out or cut the line short.
QByteArray reportLine(const QString &id, int padding = 0)
{
    QJsonObject event{{QStringLiteral("event_id"), id}, {QStringLiteral("level"), QStringLiteral("error")}};
    if (padding > 0) {
        event.insert(QStringLiteral("extra"), QJsonObject{{QStringLiteral("pad"), QString(padding, QLatin1Char('p'))}});
    }
    return QJsonDocument(event).toJson(QJsonDocument::Compact);
}

// An event without an id adds an empty string, so it shows up as a difference from the expected
// list.
QStringList idsOf(const QList<QByteArray> &bodies)
{
    QStringList ids;
    for (const QJsonObject &event : eventsOf(bodies)) {
        ids << event[QStringLiteral("event_id")].toString();
    }
    return ids;
}

// Writes count bytes of pattern (repeated) to file, a block at a time.
void writeRepeated(QFile &file, const QByteArray &pattern, qint64 count)
{
    // The pattern must not be empty, or the first loop never ends. The block holds whole patterns,
    // so the repetition runs on unbroken from write to write.
    QByteArray block;
    while (block.size() < 1024 * 1024) {
        block += pattern;
    }
    while (count > 0) {
        // The last write is cut to what remains, so the file gets exactly count bytes and may end
        // inside a pattern. For 24 MB of the 21-byte frame line, 12 bytes are left over and the
        // last line begins as "frame=0x7f00".
        const qint64 now = std::min<qint64>(count, block.size());
        ASSERT_EQ(file.write(block.constData(), now), now);
        count -= now;
    }
}

} // namespace

// The spool and the marker are files on disk that a kill, a full disk or anything else may have
// left in any shape. A start reads only what its bounds keep, sends only whole reports, and so
// needs about the memory of a start over an empty spool, whatever the files hold; a torn report
// never holds back the reports behind it at a receiver that refuses what is not a report.
TEST_F(CrashReporterTest, AStartReadsHostileFilesWithinItsBoundsAndSendsOnlyWholeReports)
{
    struct Case {
        const char *name;
        std::function<void(QFile &spool, QFile &marker)> write;
        // The ids that must arrive, in this order. When crash is set, one fatal report made from
        // the marker is expected instead.
        QStringList sent;
        bool crash = false;
    };
    // An intact report placed behind the damage, which shows that what comes before it does not
    // hold it back.
    const QByteArray last = reportLine(QStringLiteral("last")) + '\n';
    // The large spool ends with r0 to r3099, of which the newest 100 are r3000 to r3099. The 3000
    // here and the 3100 below fit together only while kMaxReports is 100.
    QStringList newest;
    for (int i = 0; i < CrashReporter::kMaxReports; ++i) {
        newest << QStringLiteral("r%1").arg(3000 + i);
    }
    const Case cases[] = {
        {"an empty spool and one report", [&](QFile &spool, QFile &) { spool.write(last); }, {QStringLiteral("last")}},
        {"a 96 MB spool of reports",
         [&](QFile &spool, QFile &) {
             // The filler may stop in the middle of a line, which then swallows r0. That changes
             // nothing, as r0 is far too old to be kept.
             writeRepeated(spool, reportLine(QStringLiteral("old"), 900) + '\n', 96 * 1024 * 1024);
             for (int i = 0; i < 3100; ++i) {
                 spool.write(reportLine(QStringLiteral("r%1").arg(i)) + '\n');
             }
         },
         newest},
        {"one 128 MB line", [&](QFile &spool, QFile &) {
             // The line is well-formed JSON once closed, so it has to be dropped for its length
             // and not for its content.
             spool.write("{\"event_id\":\"");
             writeRepeated(spool, "x", 128 * 1024 * 1024);
             spool.write("\"}\n" + last);
         },
         {QStringLiteral("last")}},
        {"a torn head", [&](QFile &spool, QFile &) {
             const QByteArray torn = reportLine(QStringLiteral("torn"));
             // The torn half has its own newline here, so it costs nothing but itself.
             spool.write(reportLine(QStringLiteral("first")) + '\n' + torn.left(torn.size() / 2) + '\n' + last);
         },
         {QStringLiteral("first"), QStringLiteral("last")}},
        {"a torn tail glued to the next report",
         [&](QFile &spool, QFile &) {
             const QByteArray torn = reportLine(QStringLiteral("torn"));
             // Without a newline the torn half and "last" form one line that is not JSON, so
             // "last" is lost with it and the next line is the first whole report.
             spool.write(torn.left(torn.size() / 2) + last);
             spool.write(reportLine(QStringLiteral("after")) + '\n');
         },
         {QStringLiteral("after")}},
        {"binary lines", [&](QFile &spool, QFile &) {
             // The length is given because the data starts with a null byte, where a constructor
             // without a length would stop. The array after it is valid JSON but not an object, so
             // parsing alone does not make a line a report.
             spool.write(QByteArray("\x00\xff\xfe{\x01}", 7) + '\n' + "[1,2]\n\"text\"\n{not json}\n" + last);
         },
         {QStringLiteral("last")}},
        {"a 24 MB crash marker", [&](QFile &, QFile &marker) {
             marker.write("release=app.quillary.desktop@1.2.3+45\ndist=45\nsignal=6\n");
             writeRepeated(marker, "frame=0x7f0000001234\n", 24 * 1024 * 1024);
             marker.write("maps=\n");
         },
         {}, true},
        {"a crash marker of one long line", [&](QFile &, QFile &marker) {
             // Two usable lines come first and the third runs on for 24 MB, so a reader that takes
             // whole lines would hold it all in memory.
             marker.write("signal=11\nframe=0x1234\nframe=0x");
             writeRepeated(marker, "f", 24 * 1024 * 1024);
             marker.write("\n");
         },
         {}, true},
    };
    long emptyPeakKib = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        {
            // The block closes both files, and so writes out their buffers, before the child opens
            // them.
            QFile spool(QDir(folder).filePath(QString::fromLatin1(CrashReporter::kSpoolFile)));
            QFile marker(QDir(folder).filePath(QString::fromLatin1(CrashReporter::kMarkerFile)));
            ASSERT_TRUE(spool.open(QIODevice::WriteOnly) && marker.open(QIODevice::WriteOnly));
            c.write(spool, marker);
        }
        // The receiver keeps its reports across the cases, so each case looks only at those that
        // came after this count.
        const qsizetype before = receiver.reports().size();
        // Tells the child how many reports to expect: 100 for the large spool, 0 + 1 for a crash
        // marker.
        const int expected = int(c.sent.size()) + (c.crash ? 1 : 0);
        QProcess child;
        child.start(QStringLiteral(GUIDE_CRASH_CHILD),
                    {folder, QStringLiteral("--send"), receiver.endpoint().toString(), QString::number(expected)});
        ASSERT_TRUE(waitUntil([&] { return child.state() == QProcess::NotRunning; }, 120000));
        ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().constData();
        const QByteArray printed = child.readAllStandardOutput();
        ASSERT_TRUE(printed.startsWith("peak-kib=")) << printed.constData();
        const long peakKib = printed.mid(9).trimmed().toLong();
        // The first case sets the baseline, so the one with the almost empty spool has to stay at
        // the head of the list. Each case runs in a new process, so one peak cannot carry over
        // into the next.
        if (emptyPeakKib == 0) {
            emptyPeakKib = peakKib;
        }
        // The smallest of the large files is 24 MB, or 24576 KiB, so a start that loaded it whole
        // would go far beyond these 8192 KiB.
        EXPECT_LT(peakKib - emptyPeakKib, 8 * 1024) << "peak " << peakKib << " KiB against " << emptyPeakKib;

        const QList<QByteArray> received = receiver.reports().mid(before);
        if (c.crash) {
            ASSERT_EQ(received.size(), 1);
            const QJsonObject crash = QJsonDocument::fromJson(received.first()).object();
            EXPECT_EQ(crash[QStringLiteral("level")].toString(), QStringLiteral("fatal"));
            const QJsonArray frames = crash[QStringLiteral("exception")][QStringLiteral("values")][0]
                                           [QStringLiteral("stacktrace")][QStringLiteral("frames")]
                                               .toArray();
            EXPECT_GE(frames.size(), 1);
            EXPECT_LE(frames.size(), CrashReporter::kMaxCrashFrames);
        } else {
            EXPECT_EQ(idsOf(received), c.sent);
        }
        const QFileInfo spool(QDir(folder).filePath(QString::fromLatin1(CrashReporter::kSpoolFile)));
        // The files of 96 and 128 MB must have been cut down by the run, not merely read in part.
        EXPECT_LE(spool.size(), CrashReporter::kMaxSpoolBytes);
    }
}

// A report the endpoint refuses for what it is (a 4xx other than 408 and 429) is dropped, so the
// reports after it go out; one refused for now (429, 408) or not answered waits for a later try.
TEST_F(CrashReporterTest, AReportRefusedForGoodIsDroppedAndOneRefusedForNowIsKept)
{
    struct Case {
        int status;
        QStringList sent;
    };
    // The refusal meets "a", the oldest. With 400 it is dropped and b and c follow; with 429 it is
    // tried again and still arrives before b, so the order is kept as well.
    const Case cases[] = {
        {400, {QStringLiteral("b"), QStringLiteral("c")}},
        {413, {QStringLiteral("b"), QStringLiteral("c")}},
        {429, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}},
        {408, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        {
            QFile spool(QDir(folder).filePath(QString::fromLatin1(CrashReporter::kSpoolFile)));
            ASSERT_TRUE(spool.open(QIODevice::WriteOnly));
            for (const char *id : {"a", "b", "c"}) {
                spool.write(reportLine(QString::fromLatin1(id)) + '\n');
            }
        }
        const qsizetype before = receiver.reports().size();
        // Set before the reporter starts, or "a" could be accepted before the refusal is in place.
        receiver.refuseNext(c.status, 1);
        DiagnosticOptions o = options();
        // A session start would otherwise be able to take the single refusal meant for "a".
        o.enableAutoSessionTracking = false;
        auto reporter = startReporter(o);
        ASSERT_TRUE(waitUntil([&] { return receiver.reports().size() - before == c.sent.size(); }, 60000));
        // For 400 and 413 this shows that the dropped report has also left the spool and is not
        // waiting for another try.
        ASSERT_TRUE(waitUntil([&] { return reporter->pendingReports() == 0; }));
        EXPECT_EQ(idsOf(receiver.reports().mid(before)), c.sent);
    }
}
