/*
 * Checks the way of a diagnostic from the reporting functions to the sink, and the redaction that
 * takes private text out of it. The redaction tests call those functions directly on values built
 * by hand. The facade tests install a recording sink and a bundle, start reporting, and then look
 * at what the sink received. The facade and the shared bundle are state of the whole process, so
 * the fixture sets both up before a test and puts them back after it. Nothing reaches the sink
 * until a start has succeeded.
 */
#include "platform/BundleInfo.h"
#include "platform/DiagnosticRedaction.h"
#include "platform/Diagnostics.h"
#include "platform/QuillaryError.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace quillary;

namespace {

// Keeps what the facade hands over so that tests can count and compare it. The methods lock
// because one test reports from several threads at once. The tests read the lists without the
// lock, which is sound only while no other thread is reporting.
class RecordingSink : public DiagnosticSink {
public:
    void start(const DiagnosticOptions &options) override
    {
        std::lock_guard lock(mutex);
        starts.push_back(options);
    }
    void captureEvent(const DiagnosticEvent &event) override
    {
        std::lock_guard lock(mutex);
        events.push_back(event);
    }
    void addBreadcrumb(const DiagnosticBreadcrumb &breadcrumb) override
    {
        std::lock_guard lock(mutex);
        breadcrumbs.push_back(breadcrumb);
    }
    void clearUser() override
    {
        std::lock_guard lock(mutex);
        ++userClears;
    }

    std::mutex mutex;
    std::vector<DiagnosticOptions> starts;
    std::vector<DiagnosticEvent> events;
    std::vector<DiagnosticBreadcrumb> breadcrumbs;
    int userClears = 0;
};

// An answer of the service, and a failure that never reached it.
class AnswerError : public QuillaryError {
public:
    explicit AnswerError(int status) : m_status(status) {}
    // Holds private details, while a captured event is expected to take only the code and the
    // status from an error.
    QString userText() const override { return "The note n-1 of ann@example.com was refused"; }
    int diagnosticCode() const override { return 7; }
    std::optional<int> httpStatus() const override { return m_status; }

private:
    int m_status;
};

// Does not override httpStatus(), and the expected extras further down show what that means: this
// error gives a code but no status, so a status passed by the caller stays.
class OfflineError : public QuillaryError {
public:
    QString userText() const override { return "You're offline."; }
    int diagnosticCode() const override { return -1009; }
};

const QVariantMap kValidBundle{
    {BundleInfo::kCrashEndpoint, QString("https://reports.example.net/api/1")},
    {BundleInfo::kIdentifier, QString("app.example.quillary")},
    {BundleInfo::kShortVersion, QString("1.4.2")},
    {BundleInfo::kBuild, QString("311")},
};

// Gives each test a stopped facade with a sink and a bundle of its own, but leaves the start to
// the test, because several tests change the conditions first.
class DiagnosticsFacade : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reset comes first, so the new sink is installed on a facade that no earlier test has
        // left running.
        Diagnostics::resetForTesting();
        sink = std::make_shared<RecordingSink>();
        Diagnostics::setSink(sink);
        BundleInfo::shared().replaceForTesting(kValidBundle);
        // The presence of this variable alone keeps reporting off, even with an empty value, so it
        // has to be removed and not just blanked.
        qunsetenv("XCTestConfigurationFilePath");
    }
    void TearDown() override
    {
        // Set again, though empty, which keeps reporting off for whatever runs after this fixture.
        qputenv("XCTestConfigurationFilePath", "");
        BundleInfo::shared().restore();
        Diagnostics::resetForTesting();
    }
    // For tests that need reporting on. A failed assertion in here returns from this helper only,
    // and the calling test goes on.
    void start()
    {
        startCrashReporting();
        ASSERT_TRUE(crashReportingStarted());
    }

    std::shared_ptr<RecordingSink> sink;
};

} // namespace

TEST(DiagnosticRedaction, EventNamesKeptOrRedacted)
{
    const QString redacted = "diagnostic.redacted";
    // Being shaped like an event name is not enough to be kept, and length does not decide either:
    // the last two rows are 120 and 121 characters long, since "a." adds two to the repeated
    // letters, and both are redacted. A known name must also match as a whole, so a line break at
    // either end is not trimmed away.
    const std::vector<std::pair<QString, QString>> cases = {
        {DiagnosticEvents::kNoteSaveRejected, DiagnosticEvents::kNoteSaveRejected},
        {DiagnosticEvents::kDocSaveRejected, DiagnosticEvents::kDocSaveRejected},
        {DiagnosticEvents::kChildCreateRefused, DiagnosticEvents::kChildCreateRefused},
        {DiagnosticEvents::kAppleNotesScanFailed, DiagnosticEvents::kAppleNotesScanFailed},
        {DiagnosticEvents::kAppleNotesBatchFailed, DiagnosticEvents::kAppleNotesBatchFailed},
        {DiagnosticEvents::kStoreWriteFailed, DiagnosticEvents::kStoreWriteFailed},
        {DiagnosticEvents::kNoteCreateFailed, DiagnosticEvents::kNoteCreateFailed},
        {DiagnosticEvents::kChildCreateFailed, DiagnosticEvents::kChildCreateFailed},
        {DiagnosticEvents::kTitleRetryFailed, DiagnosticEvents::kTitleRetryFailed},
        {DiagnosticEvents::kNoteRetryFailed, DiagnosticEvents::kNoteRetryFailed},
        {DiagnosticEvents::kDeleteRetryFailed, DiagnosticEvents::kDeleteRetryFailed},
        {"diagnostic.redacted", "diagnostic.redacted"},
        // Shaped like event names, yet none the application reports: text, and redacted.
        {"api.1st_try", redacted},
        {"api._private.x9", redacted},
        {"a.b.c.d.e.f.g.h", redacted},
        {"note.dear_anna.failed", redacted},
        {"ann.example.com", redacted},
        {"a.b.c.d.e.f.g.h.i", redacted},
        {"api", redacted},
        {"Api.note", redacted},
        {"api.Note", redacted},
        {"1api.note", redacted},
        {"_api.note", redacted},
        {"api..note", redacted},
        {"api.note.", redacted},
        {".api.note", redacted},
        {"api.note-save", redacted},
        {"api.note save", redacted},
        {"api.n\u00f6te", redacted},
        {"", redacted},
        {"api.note\n", redacted},
        {"\napi.note", redacted},
        {"a." + QString(118, 'b'), redacted},
        {"a." + QString(119, 'b'), redacted},
    };
    for (const auto &[name, expected] : cases) {
        EXPECT_EQ(redactedDiagnosticKey(name), expected) << name.toStdString();
    }
    // Runs over the known set itself, so a name added to it is checked without a new row in the
    // table.
    for (const QString &name : knownDiagnosticEventNames()) {
        EXPECT_EQ(redactedDiagnosticKey(name), name);
    }
}

// Every name shaped like an event of an area ("sync.store_write.failed") that the sources spell is
// one of the known names, so an event added without its name reaches the reports as redacted only
// where it is meant to.
TEST(DiagnosticRedaction, EveryEventNameTheSourcesSpellIsKnown)
{
    const QDir sources(QStringLiteral(QUILLARY_SOURCE_DIR));
    // The folders directly below the source directory serve as the area names, so a new folder
    // widens the search without a change here. The area "diagnostic" is added by hand because the
    // redacted name begins with it.
    QStringList areas = sources.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    areas.append(QStringLiteral("diagnostic"));
    // Takes a quoted literal made of one area and one to seven further segments, with nothing else
    // between the quotes. Given a folder named sync, "sync.store_write.failed" matches as that
    // area plus two segments, while a sentence that merely begins with sync does not.
    const QRegularExpression literal(QStringLiteral("\"((?:%1)(?:\\.[a-z0-9_]+){1,7})\"").arg(areas.join(QLatin1Char('|'))));
    // Shaped alike but no events: the bundle identifier and a file name.
    const QSet<QString> notEvents{QStringLiteral("app.quillary.desktop"), QStringLiteral("recording.m4a")};
    int seen = 0;
    QDirIterator files(sources.path(), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        for (auto match = literal.globalMatch(text); match.hasNext();) {
            const QString name = match.next().captured(1);
            if (notEvents.contains(name)) {
                continue;
            }
            // Counted after the exceptions are skipped, so the final check needs at least one real
            // event name to have been compared.
            ++seen;
            EXPECT_TRUE(knownDiagnosticEventNames().contains(name)) << name.toStdString() << " in " << file.fileName().toStdString();
        }
    }
    // If the pattern matched nothing, the loop would check no name and the test would still pass.
    EXPECT_GT(seen, 0);
}

TEST(DiagnosticRedaction, OnlyNumericExtrasUnderKeptKeysRemain)
{
    // An extra stays only if its key is on the kept list and its value is stored as a number or a
    // Boolean. So batch falls because "3" is text, noteId because of its key although 99 is a
    // number, and Chars because keys are compared with their case.
    const QVariantMap extras{
        {"chars", 42},
        {"attempt", 2},
        {"batch", QString("3")},
        {"noteId", 99},
        {"status", true},
        {"code", 4.5},
        {"title", QString("My secret plans")},
        {"Chars", 1},
    };
    EXPECT_EQ(filterDiagnosticExtras(extras), (QVariantMap{{"chars", 42}, {"attempt", 2}, {"status", true}, {"code", 4.5}}));

    struct Case {
        QString key;
        QVariant value;
        bool kept;
    };
    // Goes beyond int and double to other number types, which are kept, and to values that only
    // look numeric: "409" as text or bytes, or 409 inside a list, is not converted and is dropped.
    // A kept key with an invalid value is dropped as well.
    const std::vector<Case> cases = {
        {"batch", qint64(20), true},   {"batch", quint16(20), true}, {"attempt", 1.0f, true},
        {"attempt", QVariant(), false}, {"status", QString("409"), false}, {"status", QByteArray("409"), false},
        {"status", QVariantList{409}, false}, {"user", 1, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(isKeptDiagnosticExtra(c.key, c.value), c.kept) << c.key.toStdString() << " " << c.value.typeName();
    }
    // Pins the whole set, because a key added to it lets another number into the reports; such a
    // change has to be made here too.
    EXPECT_EQ(keptDiagnosticExtraKeys(), (QSet<QString>{"status", "code", "chars", "batch", "attempt"}));
}

TEST(DiagnosticRedaction, FramesLoseSourceTextAndPaths)
{
    struct Case {
        std::optional<QString> fileName;
        std::optional<QString> expected;
    };
    // Only the last part of a path stays. A trailing slash does not give an empty name:
    // "/home/ann/My Notes/" becomes "My Notes". A frame without a file name stays without one and
    // does not get an empty string.
    const std::vector<Case> cases = {
        {QString("/home/ann/src/quillary/src/store/OpQueue.cpp"), QString("OpQueue.cpp")},
        {QString("OpQueue.cpp"), QString("OpQueue.cpp")},
        {QString("store/OpQueue.cpp"), QString("OpQueue.cpp")},
        {QString("/home/ann/My Notes/"), QString("My Notes")},
        {std::nullopt, std::nullopt},
    };
    std::optional<DiagnosticStacktrace> trace = DiagnosticStacktrace{};
    for (const auto &c : cases) {
        DiagnosticFrame frame;
        frame.function = "quillary::OpQueue::replay()";
        frame.lineNumber = 120;
        frame.fileName = c.fileName;
        frame.variables = QVariantMap{{"title", QString("Diary")}};
        frame.contextLine = "    save(\"Diary\");";
        frame.preContext = QStringList{"a"};
        frame.postContext = QStringList{"b"};
        trace->frames.append(frame);
    }
    // Changes the trace in place, so the results are read from the same variable. The frames must
    // keep their number and order, since the loop below pairs them with the cases by index.
    scrubDiagnosticFrames(trace);
    ASSERT_TRUE(trace);
    ASSERT_EQ(trace->frames.size(), qsizetype(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
        const DiagnosticFrame &frame = trace->frames[qsizetype(i)];
        EXPECT_EQ(frame.fileName, cases[i].expected) << i;
        EXPECT_EQ(frame.function, QString("quillary::OpQueue::replay()"));
        EXPECT_EQ(frame.lineNumber, 120);
        // The four are optionals, so each must be reset: an empty map or list left in one of them
        // would still count as present and fail here.
        EXPECT_FALSE(frame.variables || frame.contextLine || frame.preContext || frame.postContext) << i;
    }

    // A trace that is absent must stay absent and not turn into one without frames.
    std::optional<DiagnosticStacktrace> none;
    scrubDiagnosticFrames(none);
    EXPECT_FALSE(none);
}

TEST(DiagnosticRedaction, ScrubbedCrashReportKeepsOnlyWhatIsSafe)
{
    DiagnosticFrame frame;
    frame.function = "quillary::NoteEditor::save()";
    frame.fileName = "/home/ann/quillary/src/markdown/NoteEditor.cpp";
    frame.lineNumber = 88;
    frame.instructionAddress = "0x1000";
    frame.variables = QVariantMap{{"text", QString("Dear diary")}};
    frame.contextLine = "Q_ASSERT(!text.isEmpty());";
    // This one trace goes into the event in three places: on its own, in the exception and in the
    // first thread. Each copy has to be scrubbed, or the path and the variables would still leave
    // through another.
    const DiagnosticStacktrace trace{{frame}, std::nullopt};

    DiagnosticBreadcrumb crumb;
    crumb.level = DiagnosticLevel::info;
    crumb.category = "navigation";
    crumb.message = "Opened 'Divorce papers'";
    crumb.data = QVariantMap{{"itemId", QString("i-1")}};

    DiagnosticEvent event;
    event.eventId = "abc";
    event.timestamp = QDateTime(QDate(2026, 3, 5), QTime(12, 0), Qt::UTC);
    event.level = DiagnosticLevel::fatal;
    // The note's title stands in the formatted text and again in the parameters, so replacing the
    // text alone would not remove it.
    event.message = DiagnosticMessage{"Could not save 'Dear diary'", QString("Could not save '%s'"), {"Dear diary"}};
    event.logger = "note 'Dear diary' of ann@example.com";
    event.exceptions = {DiagnosticException{
        "SIGABRT", QString("ASSERT: \"!text.isEmpty()\" in file NoteEditor.cpp, note 'Dear diary'"), std::nullopt, 5,
        DiagnosticMechanism{"signal", QString("Abort trap for Dear diary"), QVariantMap{{"note", QString("x")}}, false},
        trace}};
    event.stacktrace = trace;
    event.threads = {DiagnosticThread{5, QString("main"), true, true, trace}, DiagnosticThread{6, std::nullopt, false, false, std::nullopt}};
    event.breadcrumbs = {crumb};
    event.extra = {{"chars", 42}, {"noteTitle", QString("Dear diary")}};
    event.tags = {{"user_email", "ann@example.com"}, {"surface", "web"}};
    event.user = DiagnosticUser{QString("u-1"), QString("ann@example.com"), std::nullopt, QString("10.0.0.1"), {}};
    event.request = DiagnosticRequest{QString("https://api.example.net/notes/n-1"), QString("PUT"), std::nullopt,
                                      std::nullopt, QString("session=secret"), {}, 12};
    event.serverName = "ann-laptop";
    event.transaction = "NoteEditor";
    event.errorObject = DiagnosticErrorObject{"quillary", 7, {{"text", QString("Dear diary")}}};
    event.fingerprint = QStringList{"Dear diary"};
    event.contexts = {{"device", {{"name", QString("Ann's laptop")}}}};
    event.release = "app.example.quillary@1.4.2+311";
    event.dist = "311";
    event.environment = "production";

    // Copied before the scrub, because scrubDiagnosticEvent changes its argument. Starting from
    // the full event also means that a field not touched below must come through as it was, such
    // as the event id, the timestamp, the level, the release and the environment.
    DiagnosticEvent expected = event;
    expected.message = DiagnosticMessage{"diagnostic.redacted", std::nullopt, {}};
    // The frame keeps its function, line number and instruction address, which locate the crash
    // without quoting any content.
    DiagnosticFrame cleanFrame = frame;
    cleanFrame.fileName = "NoteEditor.cpp";
    cleanFrame.variables.reset();
    cleanFrame.contextLine.reset();
    const DiagnosticStacktrace cleanTrace{{cleanFrame}, std::nullopt};
    // The type, the trace and the kind of mechanism stay, since they tell how and where it failed.
    // The exception's text is replaced and the mechanism's text and data are dropped, as an
    // assertion or a signal description can quote a note.
    expected.exceptions = {DiagnosticException{"SIGABRT", QString("[private diagnostic text removed]"), std::nullopt, 5,
                                               DiagnosticMechanism{"signal", std::nullopt, std::nullopt, false}, cleanTrace}};
    expected.stacktrace = cleanTrace;
    // Thread names and flags are kept. The second thread has no trace, and scrubbing must not give
    // it one.
    expected.threads = {DiagnosticThread{5, QString("main"), true, true, cleanTrace},
                        DiagnosticThread{6, std::nullopt, false, false, std::nullopt}};
    DiagnosticBreadcrumb cleanCrumb = crumb;
    // The level and the category remain, so the trail still shows what kind of step came before
    // the failure but not which item it concerned.
    cleanCrumb.message.reset();
    cleanCrumb.data.reset();
    expected.breadcrumbs = {cleanCrumb};
    expected.extra = {{"chars", 42}};
    // The tags are replaced as a whole and not filtered: user_email goes, and surface reads native
    // although the event came in with web.
    expected.tags = {{"surface", "native"}};
    expected.logger.reset();
    expected.user.reset();
    expected.request.reset();
    expected.serverName.reset();
    expected.transaction.reset();
    expected.errorObject.reset();
    expected.fingerprint.reset();
    expected.contexts.clear();

    EXPECT_EQ(scrubDiagnosticEvent(event), expected);
    // Scrubbing what was already scrubbed changes nothing.
    DiagnosticEvent again = expected;
    EXPECT_EQ(scrubDiagnosticEvent(again), expected);
}

TEST(DiagnosticRedaction, MessagesAndEmptyParts)
{
    struct Case {
        std::optional<QString> message;
        std::optional<QString> expected;
    };
    // A known name passes, free text becomes the redacted name, and a missing message stays
    // missing instead of being filled with that name.
    const std::vector<Case> cases = {
        {QString("sync.store_write.failed"), QString("sync.store_write.failed")},
        {QString("Note 'Diary' failed"), QString("diagnostic.redacted")},
        {std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        DiagnosticEvent event;
        if (c.message) {
            event.message = DiagnosticMessage{*c.message, std::nullopt, {}};
        }
        // The returned value is ignored here and the event itself is inspected, so the change in
        // place is part of what callers can rely on.
        scrubDiagnosticEvent(event);
        EXPECT_EQ(event.message ? std::optional(event.message->formatted) : std::nullopt, c.expected);
        EXPECT_TRUE(event.extra.isEmpty());
        // The tag is set even on an event that came in without tags.
        EXPECT_EQ(event.tags, (QMap<QString, QString>{{"surface", "native"}}));
        EXPECT_FALSE(event.stacktrace);
    }
}

TEST(DiagnosticRedaction, BreadcrumbLosesMessageAndData)
{
    DiagnosticBreadcrumb crumb;
    crumb.level = DiagnosticLevel::warning;
    crumb.category = "sync";
    crumb.type = "default";
    crumb.timestamp = QDateTime(QDate(2026, 3, 5), QTime(12, 0), Qt::UTC);
    crumb.message = "Saved 'Diary'";
    crumb.data = QVariantMap{{"noteId", QString("n-1")}};
    // The copy is taken before the call. Level, category, type and timestamp are left in it, so
    // they have to survive the stripping.
    DiagnosticBreadcrumb expected = crumb;
    expected.message.reset();
    expected.data.reset();
    EXPECT_EQ(stripBreadcrumb(crumb), expected);
}

TEST_F(DiagnosticsFacade, StartConditions)
{
    struct Case {
        const char *label;
        QVariant endpoint; // invalid: no entry
        bool started;
    };
    const std::vector<Case> cases = {
        {"https", QString("https://reports.example.net/api/1"), true},
        {"http", QString("http://reports.example.net/api/1"), false},
        {"upper-case scheme", QString("HTTPS://reports.example.net/api/1"), false},
        {"leading space", QString(" https://reports.example.net"), false},
        {"number", 443, false},
        {"empty", QString(), false},
        {"missing", QVariant(), false},
    };
    for (const auto &c : cases) {
        // Each case needs a stopped facade and a sink of its own. Otherwise the successful start
        // of the first row would stay in force and hide the refusals after it, and the counts
        // would add up across rows.
        Diagnostics::resetForTesting();
        auto recording = std::make_shared<RecordingSink>();
        Diagnostics::setSink(recording);
        QVariantMap bundle = kValidBundle;
        bundle.remove(BundleInfo::kCrashEndpoint);
        // An invalid value put into the map would still make an entry, so the row for a missing
        // endpoint inserts nothing.
        if (c.endpoint.isValid()) {
            bundle.insert(BundleInfo::kCrashEndpoint, c.endpoint);
        }
        BundleInfo::shared().replaceForTesting(bundle);
        startCrashReporting();
        EXPECT_EQ(crashReportingStarted(), c.started) << c.label;
        EXPECT_EQ(recording->starts.size(), c.started ? 1u : 0u) << c.label;
        // The same three calls run in each case, whether the start succeeded or not. After a
        // refused start they must do nothing, without failing and without reaching the sink.
        captureDiagnostic(DiagnosticEvents::kStoreWriteFailed);
        addDiagnosticBreadcrumb(DiagnosticBreadcrumbs::kSync);
        clearDiagnosticUser();
        EXPECT_EQ(recording->events.size(), c.started ? 1u : 0u) << c.label;
        EXPECT_EQ(recording->breadcrumbs.size(), c.started ? 1u : 0u) << c.label;
        EXPECT_EQ(recording->userClears, c.started ? 1 : 0) << c.label;
    }
}

TEST_F(DiagnosticsFacade, TestRunnerVariableKeepsReportingOffEvenWhenEmpty)
{
    // The sink and the bundle are both in order here, so only the variable can hold the start
    // back. The sink serves both rounds, and its lists must still be empty after the second.
    for (const QByteArray &value : {QByteArray(""), QByteArray("/tmp/session.xctestconfiguration")}) {
        qputenv("XCTestConfigurationFilePath", value);
        startCrashReporting();
        EXPECT_FALSE(crashReportingStarted());
        captureDiagnostic(DiagnosticEvents::kNoteSaveRejected, {{"chars", 1}});
        EXPECT_TRUE(sink->starts.empty());
        EXPECT_TRUE(sink->events.empty());
    }
}

TEST_F(DiagnosticsFacade, StaysOffWithoutAClientAndStartsOnce)
{
    Diagnostics::setSink(nullptr);
    startCrashReporting();
    EXPECT_FALSE(crashReportingStarted());
    captureDiagnostic(DiagnosticEvents::kStoreWriteFailed); // nothing to hand it to, and no crash

    // A start that failed for want of a sink does not block later ones: once a sink is set, the
    // next call succeeds without a reset in between.
    Diagnostics::setSink(sink);
    startCrashReporting();
    // Starting again while reporting is on does nothing, so the sink sees a single start.
    startCrashReporting();
    EXPECT_TRUE(crashReportingStarted());
    EXPECT_EQ(sink->starts.size(), 1u);
}

TEST_F(DiagnosticsFacade, ReleaseIdentifierAndOptions)
{
    struct Case {
        QVariantMap bundle;
        QString release;
        QString dist;
    };
    const QString endpoint = "https://reports.example.net/api/1";
    // The release is built as identifier@version+build, and dist is the build alone. A part that
    // is missing or of another type falls back: the version 2 stored as a number and the build
    // stored as true both become 0, and without an identifier the name is app.quillary.desktop.
    // That gives app.quillary.desktop@0+0 in the third row.
    const std::vector<Case> cases = {
        {kValidBundle, "app.example.quillary@1.4.2+311", "311"},
        {{{BundleInfo::kCrashEndpoint, endpoint}, {BundleInfo::kIdentifier, QString("app.example.quillary")}},
         "app.example.quillary@0+0", "0"},
        {{{BundleInfo::kCrashEndpoint, endpoint}, {BundleInfo::kShortVersion, 2}, {BundleInfo::kBuild, true}},
         "app.quillary.desktop@0+0", "0"},
        {{{BundleInfo::kCrashEndpoint, endpoint}, {BundleInfo::kShortVersion, QString("2.0")}, {BundleInfo::kBuild, QString("7")}},
         "app.quillary.desktop@2.0+7", "7"},
    };
    for (const auto &c : cases) {
        const auto options = crashReportingOptions(BundleInfo(c.bundle));
        ASSERT_TRUE(options) << c.release.toStdString();
        EXPECT_EQ(options->release, c.release);
        EXPECT_EQ(options->dist, c.dist);
        EXPECT_EQ(options->endpoint, endpoint);
    }

    start();
    ASSERT_EQ(sink->starts.size(), 1u);
    const DiagnosticOptions &o = sink->starts.front();
    EXPECT_EQ(o.environment, "production");
    // Joined with "or", so a single one of these switches turned on fails the check. They govern
    // data gathered without a call from the application.
    EXPECT_FALSE(o.sendDefaultPii || o.enableAutoBreadcrumbs || o.enableNetworkBreadcrumbs || o.captureFailedRequests);
    // Compares function pointers: the options must hand over the very functions that the redaction
    // tests above cover, not wrappers around them.
    EXPECT_EQ(o.beforeSend, &scrubDiagnosticEvent);
    EXPECT_EQ(o.beforeBreadcrumb, &stripBreadcrumb);
    EXPECT_EQ(o.tracesSampleRate, 0.0);
    EXPECT_TRUE(o.enableAutoSessionTracking && o.enableCrashHandler && o.enableAppHangTracking);
}

TEST_F(DiagnosticsFacade, CapturedEventCarriesOnlyNumbersFromExtrasAndError)
{
    start();
    try {
        throw AnswerError(409);
    } catch (const QuillaryError &e) {
        captureDiagnostic(DiagnosticEvents::kNoteSaveRejected, {{"noteId", QString("n-1")}, {"chars", 42}}, e);
    }
    ASSERT_EQ(sink->events.size(), 1u);
    // This reference holds only until the next capture, which may move the vector's contents, so
    // the second event below is read afresh through back().
    const DiagnosticEvent &event = sink->events.front();
    ASSERT_TRUE(event.message);
    EXPECT_EQ(event.message->formatted, "api.note_save.rejected");
    EXPECT_EQ(event.level, DiagnosticLevel::error);
    EXPECT_EQ(event.tags, (QMap<QString, QString>{{"surface", "native"}}));
    // noteId is dropped because of its key, chars comes from the caller, and 7 and 409 come from
    // the error.
    EXPECT_EQ(event.extra, (QVariantMap{{"chars", 42}, {"code", 7}, {"status", 409}}));
    EXPECT_EQ(event.release, QString("app.example.quillary@1.4.2+311"));
    EXPECT_EQ(event.dist, QString("311"));
    EXPECT_EQ(event.environment, QString("production"));
    EXPECT_FALSE(event.user);

    // Free text does not stop the capture: the event still arrives, but under the redacted name.
    captureDiagnostic("Saving 'Diary' failed");
    ASSERT_EQ(sink->events.size(), 2u);
    EXPECT_EQ(sink->events.back().message->formatted, "diagnostic.redacted");
}

TEST_F(DiagnosticsFacade, ErrorGivesCodeAndStatusOverCallerExtras)
{
    start();
    struct Case {
        const char *label;
        std::function<void(const QVariantMap &)> capture;
        QVariantMap expected;
    };
    // The caller passes a code and a status of its own to show which side wins. An error's code
    // replaces 1234, and its status replaces 200 only if it has one; batch is never touched.
    const QVariantMap extras{{"code", 1234}, {"status", 200}, {"batch", 20}};
    // Throwing and catching is what makes current_exception() give a pointer to the error. The
    // error is captured by value, so the returned function can be called after this one has ended,
    // and the auto parameter lets the rows pass a plain int as well as exception classes.
    const auto rethrow = [](auto error) {
        return [error](const QVariantMap &x) {
            try {
                throw error;
            } catch (...) {
                captureDiagnostic(DiagnosticEvents::kAppleNotesBatchFailed, x, std::current_exception());
            }
        };
    };
    // The same offline error is passed once as an exception pointer and once by reference, and
    // both ways must give -1009. A null pointer counts as no error and leaves the caller's numbers
    // alone. Whatever is not a QuillaryError, here a runtime_error and an int, gets the shared
    // unknown code.
    const std::vector<Case> cases = {
        {"no error", [](const QVariantMap &x) { captureDiagnostic(DiagnosticEvents::kAppleNotesBatchFailed, x); },
         extras},
        {"null exception_ptr",
         [](const QVariantMap &x) { captureDiagnostic(DiagnosticEvents::kAppleNotesBatchFailed, x, std::exception_ptr()); },
         extras},
        {"answer of the service", rethrow(AnswerError(500)), {{"code", 7}, {"status", 500}, {"batch", 20}}},
        {"network failure", rethrow(OfflineError()), {{"code", -1009}, {"status", 200}, {"batch", 20}}},
        {"standard exception", rethrow(std::runtime_error("disk full at /home/ann")),
         {{"code", Diagnostics::kUnknownErrorCode}, {"status", 200}, {"batch", 20}}},
        {"non-standard exception", rethrow(42), {{"code", Diagnostics::kUnknownErrorCode}, {"status", 200}, {"batch", 20}}},
        {"by reference", [](const QVariantMap &x) { captureDiagnostic(DiagnosticEvents::kAppleNotesBatchFailed, x, OfflineError()); },
         {{"code", -1009}, {"status", 200}, {"batch", 20}}},
    };
    for (const auto &c : cases) {
        // The sink is not emptied between rows, so the event just captured is the last one in the
        // list.
        c.capture(extras);
        ASSERT_FALSE(sink->events.empty()) << c.label;
        EXPECT_EQ(sink->events.back().extra, c.expected) << c.label;
    }
    // Without caller extras, a network failure gives a code and never a status.
    captureDiagnostic(DiagnosticEvents::kStoreWriteFailed, {}, OfflineError());
    EXPECT_EQ(sink->events.back().extra, (QVariantMap{{"code", -1009}}));

    // The scope follows the same rules without an event being captured: noteId is filtered out,
    // chars stays, and the error adds 7 and 409. The error is passed as a pointer here.
    DiagnosticScope scope;
    const AnswerError conflict(409);
    configureDiagnosticScope(scope, {{"chars", 3}, {"noteId", QString("n-1")}}, &conflict);
    EXPECT_EQ(scope.level, DiagnosticLevel::error);
    EXPECT_EQ(scope.tags, (QMap<QString, QString>{{"surface", "native"}}));
    EXPECT_EQ(scope.extras, (QVariantMap{{"chars", 3}, {"code", 7}, {"status", 409}}));
}

TEST_F(DiagnosticsFacade, BreadcrumbsAndUser)
{
    start();
    addDiagnosticBreadcrumb(DiagnosticBreadcrumbs::kNavigation);
    addDiagnosticBreadcrumb(DiagnosticBreadcrumbs::kSync);
    clearDiagnosticUser();
    ASSERT_EQ(sink->breadcrumbs.size(), 2u);
    // The sink holds the breadcrumbs in the order of the calls, so navigation comes first and sync
    // second.
    for (const auto &[crumb, category] : {std::pair{sink->breadcrumbs[0], "navigation"}, std::pair{sink->breadcrumbs[1], "sync"}}) {
        EXPECT_EQ(crumb.category, category);
        EXPECT_EQ(crumb.level, DiagnosticLevel::info);
        EXPECT_FALSE(crumb.message);
        EXPECT_FALSE(crumb.data);
    }
    EXPECT_EQ(sink->userClears, 1);
}

TEST_F(DiagnosticsFacade, CallableFromManyThreads)
{
    start();
    std::vector<std::thread> threads;
    // Eight threads with 50 rounds each make 8 * 50 = 400 events and as many breadcrumbs, so a
    // report that is lost or delivered twice shows in the totals.
    for (int t = 0; t < 8; ++t) {
        // t is captured by value, because the loop goes on changing it while the threads already
        // started are running.
        threads.emplace_back([t] {
            for (int n = 0; n < 50; ++n) {
                captureDiagnostic(DiagnosticEvents::kNoteRetryFailed, {{"attempt", n}, {"batch", t}});
                addDiagnosticBreadcrumb(DiagnosticBreadcrumbs::kSync);
            }
        });
    }
    // All threads must have ended before the counts are read, since the lists are read without the
    // sink's mutex from here on.
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(sink->events.size(), 400u);
    EXPECT_EQ(sink->breadcrumbs.size(), 400u);
    for (const auto &event : sink->events) {
        ASSERT_EQ(event.message->formatted, "sync.note_retry.failed");
        // Both attempt and batch are kept keys with int values. Another size would mean that
        // extras were lost or mixed between threads.
        ASSERT_EQ(event.extra.size(), 2);
    }
}
