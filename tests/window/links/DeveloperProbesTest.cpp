/*
 * Drives the developer probes through links and checks what they do to real widgets and what they
 * write to their report files. Links go through the model to the installed handler, which moves a
 * window, scrolls, docks the player or tries a share. Frame writes its own file, while dock and
 * share replace the same log. The report folder and the player are shared by the whole process, so
 * tests remove old reports or set the player's state before relying on them. Dock and share may
 * report later than the link returns, so those tests wait on the log's content.
 */
#include "app/LibraryModelFixture.h"

#include "app/model/DeepLink.h"
#include "media/Playback.h"
#include "window/DeveloperProbes.h"
#include "devservice/DevService.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>

#include <sys/stat.h>

#include <cmath>
#include <limits>

namespace quillary::test {

// Stands for the editor's text view, which the probes know by its class name.
class EditorTextView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};

namespace {

// Built from the probes' own folder, so tests and probes cannot disagree about where a report
// lies.
QString reportPath(const char *name)
{
    return QDir(DeveloperProbes::reportFolder()).filePath(QString::fromLatin1(name));
}

// A missing file and an empty one both give an empty array. Tests that need to know whether a file
// is there ask QFile::exists instead.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns only the permission bits, so a regular file and a folder can be compared with plain
// octal values. A path that cannot be read gives -1, which matches no mode a test expects.
int modeOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return -1;
    }
    return static_cast<int>(info.st_mode & 0777);
}

class DeveloperProbesTest : public LibraryModelTest {
protected:
    // Reports from an earlier test would satisfy a wait at once, so both files go first. The
    // probes are installed directly, which leaves the build and environment switch out of these
    // tests.
    void SetUp() override
    {
        LibraryModelTest::SetUp();
        QFile::remove(reportPath(DeveloperProbes::kFrameFile));
        QFile::remove(reportPath(DeveloperProbes::kLogFile));
        DeveloperProbes::install(model());
    }

    void link(const QString &url) { model().handleDeepLink(url); }
    QByteArray log() const { return readAll(reportPath(DeveloperProbes::kLogFile)); }
};

// Both conditions must hold, and the variable must be exactly 1: neither true nor a 1 with a space
// before it switches the probes on.
TEST(DeveloperProbesSwitchTest, OnOnlyInADeveloperBuildWhoseEnvironmentAsks)
{
    struct Case {
        bool developerBuild;
        QByteArray variable;
        bool on;
    };
    const std::vector<Case> cases = {
        {true, "1", true},     {true, "", false},      {true, "0", false}, {true, "true", false},
        {true, " 1", false},   {false, "1", false},    {false, "", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(DeveloperProbes::switchedOn(c.developerBuild, c.variable), c.on)
            << c.developerBuild << " '" << c.variable.toStdString() << "'";
    }
}

// Uses the plain library fixture, because the probe fixture would already have installed the
// handler this test expects to be absent.
TEST_F(LibraryModelTest, ProbeWordsStayUnknownUnlessTheProcessSwitchedThemOn)
{
    QWidget window;
    window.setGeometry(5, 5, 300, 200);
    window.show();
    const QString frameFile = reportPath(DeveloperProbes::kFrameFile);
    // The empty value comes first: that pass must leave the window at 300 by 200, so the size of
    // 320 by 240 checked in the second pass can only come from that pass.
    for (const QByteArray &variable : {QByteArray(), QByteArray("1")}) {
        QFile::remove(frameFile);
        qputenv(DeveloperProbes::kEnvironmentVariable, variable);
        AppModel fresh(m_services);
        const bool installed = DeveloperProbes::installIfSwitchedOn(fresh);
        // In a build that is not a developer build both passes expect no installation, so the test
        // holds for either kind of build.
        EXPECT_EQ(installed, DeveloperProbes::developerBuild() && variable == "1");
        fresh.handleDeepLink(QStringLiteral("quillarymac://frame?x=40&y=30&w=320&h=240"));
        EXPECT_EQ(QFile::exists(frameFile), installed) << variable.toStdString();
        EXPECT_EQ(window.size() == QSize(320, 240), installed) << variable.toStdString();
    }
    // The environment belongs to the process; left set, the variable would reach the tests that
    // run after this one.
    qunsetenv(DeveloperProbes::kEnvironmentVariable);
}

TEST(DeveloperProbesFileTest, AReportReplacesItsFileWholeReadableByTheUserOnly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("quillary-debug.log");
    {
        // The inner block closes the file, so its content is written out before the mode is
        // changed and the reader opens it.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old report, readable by all");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);

    // A reader that opened the old file keeps reading all of it: the new one replaces it in
    // one step instead of being written over it.
    QFile reader(path);
    // Opened before the report is written and read afterwards. Replacing the name leaves the
    // opened file as it was, while writing over it would mix new bytes into what this reader sees.
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    ASSERT_TRUE(DeveloperProbes::writeReport(dir.path(), "quillary-debug.log", "new"));
    EXPECT_EQ(reader.readAll(), "old report, readable by all");
    EXPECT_EQ(readAll(path), "new");
    // The replaced file had mode 0644, so 0600 shows that the new report does not take over the
    // old permissions.
    EXPECT_EQ(modeOf(path), 0600);
    // Hidden files are listed too, so a temporary file left beside the report would be noticed
    // even if its name began with a dot.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"quillary-debug.log"});

    // A write that cannot land leaves no part of it behind.
    ASSERT_TRUE(QDir(dir.path()).mkdir("quillary-frame.json"));
    // A folder already has the target name, so the report cannot take its place. The write must
    // say so and also remove whatever it had prepared.
    EXPECT_FALSE(DeveloperProbes::writeReport(dir.path(), "quillary-frame.json", "{}"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"quillary-debug.log"});
    // A missing folder makes the write fail and is not created on the way.
    EXPECT_FALSE(DeveloperProbes::writeReport(dir.filePath("missing"), "quillary-debug.log", "x"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("missing")));
    EXPECT_FALSE(DeveloperProbes::writeReport(QString(), "quillary-debug.log", "x"));
}

// Compares with the environment of the test process, so the test must run with XDG_RUNTIME_DIR set
// to a folder of mode 0700.
TEST(DeveloperProbesFileTest, ReportsGoToThePrivateRuntimeFolder)
{
    EXPECT_EQ(DeveloperProbes::reportFolder(), QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")));
    EXPECT_EQ(modeOf(DeveloperProbes::reportFolder()), 0700);
}

// Covers the arithmetic alone, without a window: four numbers and a scale give whole pixels, or
// nothing if one of them is unusable.
TEST(DeveloperProbesFrameTest, TheFrameReportScalesAndCutsTowardZeroOrRejects)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double x, y, w, h, scale;
        std::optional<QList<qint64>> expected;
    };
    // Scaling comes before cutting: 10.75 times 1.5 is 16.125 and gives 16, while cutting first
    // would give 15. Cutting goes toward zero, so -10.5 becomes -10 and not -11. A value of 32767
    // is accepted and 40000 is not. A width, height or scale of zero is rejected, though x and y
    // may be zero or negative.
    const std::vector<Case> cases = {
        {100, 60, 1600, 1000, 2, QList<qint64>{200, 120, 3200, 2000}},
        {100, 60, 800.7, 1000, 1, QList<qint64>{100, 60, 800, 1000}},
        {-10.5, 0.9, 1, 32767, 1, QList<qint64>{-10, 0, 1, 32767}},
        {0, 0, 10.75, 10, 1.5, QList<qint64>{0, 0, 16, 15}},
        {nan, 60, 1600, 1000, 1, std::nullopt},
        {100, 60, inf, 1000, 1, std::nullopt},
        {100, -inf, 1600, 1000, 1, std::nullopt},
        {100, 60, 1600, 1e300, 1, std::nullopt},
        {40000, 60, 1600, 1000, 1, std::nullopt},
        {100, 60, 0, 1000, 1, std::nullopt},
        {100, 60, 1600, -5, 1, std::nullopt},
        {100, 60, 1600, 1000, 0, std::nullopt},
        {100, 60, 1600, 1000, nan, std::nullopt},
    };
    for (const Case &c : cases) {
        const std::optional<QJsonObject> report = DeveloperProbes::frameReport(c.x, c.y, c.w, c.h, c.scale);
        // Ends the test on a mismatch, so the expected value read below is present whenever a
        // report is.
        ASSERT_EQ(report.has_value(), c.expected.has_value()) << c.x << " " << c.y << " " << c.w << " " << c.h;
        if (report) {
            const QList<qint64> values = {(*report)["x"].toInteger(), (*report)["y"].toInteger(),
                                          (*report)["w"].toInteger(), (*report)["h"].toInteger()};
            EXPECT_EQ(values, *c.expected) << c.x << " " << c.y << " " << c.w << " " << c.h;
            // The four values alone would not reveal an extra key, so the size is checked as well.
            EXPECT_EQ(report->size(), 4);
        }
    }
}

// A link gives points from the screen's top-left corner, while the report holds device pixels. The
// test checks the two separately, so it also works on a scaled screen or one that does not begin
// at 0,0.
TEST_F(DeveloperProbesTest, FramePlacesTheWindowAndRecordsItsPixelsOrDoesNothingForABadNumber)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const double scale = screen->devicePixelRatio();
    const QPoint origin = screen->geometry().topLeft();
    QWidget window;
    // Differs from every placement below, so a window that was not moved cannot pass for one that
    // was.
    const QRect start(7, 9, 200, 150);

    struct Case {
        const char *query;
        std::optional<QRect> placed; // in points from the screen's top-left; none: unmoved, no file
    };
    // Text that is no number, such as 12px, an empty value or a number after a space, falls back
    // to the default of that field. Text that is a number but unusable, such as nan, inf or 0 for
    // a width, cancels the whole request. Of two x values the first counts.
    const std::vector<Case> cases = {
        {"", QRect(100, 60, 1600, 1000)},
        {"x=10&y=20&w=640&h=480", QRect(10, 20, 640, 480)},
        {"x=10&x=500&w=640&h=480", QRect(10, 60, 640, 480)},
        {"w=12px&h=&x=%201200", QRect(100, 60, 1600, 1000)},
        {"w=nan", std::nullopt},
        {"h=inf", std::nullopt},
        {"x=-1e9", std::nullopt},
        {"w=0", std::nullopt},
    };
    const QString file = reportPath(DeveloperProbes::kFrameFile);
    for (const Case &c : cases) {
        // Both the file and the window are put back for each case; otherwise a rejected link would
        // still find the report and the position of the case before it.
        QFile::remove(file);
        window.setGeometry(start);
        window.show();
        link(QStringLiteral("quillarymac://frame?") + QString::fromUtf8(c.query));
        if (!c.placed) {
            EXPECT_EQ(window.geometry(), start) << c.query;
            EXPECT_FALSE(QFile::exists(file)) << c.query;
            continue;
        }
        // The window is placed in desktop coordinates, so the screen's origin is added here. The
        // report below leaves it out.
        EXPECT_EQ(window.geometry(), c.placed->translated(origin)) << c.query;
        const QByteArray written = readAll(file);
        EXPECT_FALSE(written.endsWith('\n')) << c.query;
        EXPECT_FALSE(written.contains(' ')) << "compact JSON: " << written.toStdString();
        const QJsonObject object = QJsonDocument::fromJson(written).object();
        // At a scale of 2 the default placement gives 200, 120, 3200 and 2000. Whole objects are
        // compared, so a missing or extra key fails too.
        EXPECT_EQ(object, QJsonObject({{"x", qint64(std::trunc(c.placed->x() * scale))},
                                       {"y", qint64(std::trunc(c.placed->y() * scale))},
                                       {"w", qint64(std::trunc(c.placed->width() * scale))},
                                       {"h", qint64(std::trunc(c.placed->height() * scale))}}))
            << c.query;
        EXPECT_EQ(modeOf(file), 0600) << c.query;
    }

    // Without a visible window nothing is written.
    window.hide();
    QFile::remove(file);
    link(QStringLiteral("quillarymac://frame"));
    EXPECT_FALSE(QFile::exists(file));
}

// A window with a tall scroll view at each side of the 420-point line.
struct ScrollWindow {
    // Owns both scroll areas as their parent, so the two pointers below are valid only as long as
    // this struct lives.
    QWidget window;
    QScrollArea *left = nullptr;
    QScrollArea *right = nullptr;

    // The default of 500 puts the right view beyond the line, while the left one always starts at
    // 0. A test passes 420 to stand exactly on the line.
    ScrollWindow(int rightX = 500)
    {
        window.setGeometry(0, 0, 1200, 900);
        left = area(0, 400);
        right = area(rightX, 600);
        window.show();
    }
    // The document is 5000 points tall in a view of 800, which leaves about 4200 to scroll. The
    // scroll area takes ownership of the document, and the window owns the area, so nothing is
    // deleted by hand.
    QScrollArea *area(int x, int width)
    {
        auto *scroll = new QScrollArea(&window);
        scroll->setGeometry(x, 0, width, 800);
        auto *document = new QWidget;
        document->resize(width - 20, 5000);
        scroll->setWidget(document);
        return scroll;
    }
};

TEST_F(DeveloperProbesTest, TheMainScrollViewHoldsTheEditorOrStartsRightOfTheSidebar)
{
    {
        ScrollWindow shown;
        EXPECT_EQ(DeveloperProbes::mainContentScrollView(), shown.right);
        // The editor wins over the first view beyond the line.
        (new EditorTextView(shown.left->widget()))->show();
        // The editor lies inside the document widget, so the search has to go down through the
        // children and not stop at the widget it is given.
        EXPECT_TRUE(DeveloperProbes::containsEditorTextView(shown.left->widget()));
        EXPECT_FALSE(DeveloperProbes::containsEditorTextView(shown.right->widget()));
        EXPECT_EQ(DeveloperProbes::mainContentScrollView(), shown.left);
    }
    {
        // Starting at 420 points exactly is not beyond the line.
        ScrollWindow shown(420);
        // The left view still has a tall document, yet it is not taken as a substitute: without an
        // editor inside, a view that starts at or before the line does not count.
        EXPECT_EQ(DeveloperProbes::mainContentScrollView(), nullptr);
    }
    {
        // A document only a little taller than its view does not count.
        ScrollWindow shown;
        // 850 against a view height of 800 leaves only 50 points to scroll, which is too little to
        // count as the main content. The width stays 580, as area made it.
        shown.right->widget()->resize(580, 850);
        EXPECT_EQ(DeveloperProbes::mainContentScrollView(), nullptr);
    }
    // Each block destroyed its window at its end, so none is left to search.
    EXPECT_EQ(DeveloperProbes::mainContentScrollView(), nullptr) << "no window";
}

// The bar is not reset between cases, so each expected value builds on the one before and the
// order of the table matters.
TEST_F(DeveloperProbesTest, ScrollMovesTheMainContentByDyOrIgnoresABadNumber)
{
    ScrollWindow shown;
    QScrollBar *bar = shown.right->verticalScrollBar();
    struct Case {
        const char *url;
        int expected;
    };
    // From 0, a link without dy adds the default 800. Then -200 gives 600, and 12.4 adds 12 and
    // gives 612. The values nan, -inf and 1e12 leave it there. The text up is no number, so the
    // default applies again: 612 plus 800 is 1412, still well inside the scroll range.
    const std::vector<Case> cases = {
        {"quillarymac://debug-scroll", 800},
        {"quillarymac://debug-scroll?dy=-200", 600},
        {"quillarymac://debug-scroll?dy=12.4", 612},
        {"quillarymac://debug-scroll?dy=nan", 612},
        {"quillarymac://debug-scroll?dy=-inf", 612},
        {"quillarymac://debug-scroll?dy=1e12", 612},
        {"quillarymac://debug-scroll?dy=up", 1412},
    };
    for (const Case &c : cases) {
        link(QString::fromUtf8(c.url));
        EXPECT_EQ(bar->value(), c.expected) << c.url;
    }
    // Scrolling must touch the main content only, so the sidebar's view stays at the top.
    EXPECT_EQ(shown.left->verticalScrollBar()->value(), 0);
}

// Goes through two failing outcomes in turn. The first has only an ordinary row, the second a
// video row whose player cannot load.
TEST_F(DeveloperProbesTest, DockReportsAMissingVideoOrAPlayerThatCannotLoad)
{
    addRow("a", 1);
    link(QStringLiteral("quillarymac://debug-dock"));
    EXPECT_EQ(model().navigation().destination(), AppModel::Destination::library);
    // The report comes after the link has returned, so the test waits for it. An empty log means
    // not yet written, since the set-up removed the old one.
    ASSERT_TRUE(waitUntil([this] { return !log().isEmpty(); }));
    EXPECT_EQ(log(), "no video item");

    addRow("clip", 0).mediaKind = QStringLiteral("video");
    reload();
    link(QStringLiteral("quillarymac://debug-dock"));
    EXPECT_EQ(model().library().selectedId(), QString("clip"));
    // The log still holds the report of the first link. Finding it unchanged shows that the second
    // link has selected the clip but not reported yet.
    EXPECT_EQ(log(), "no video item") << "the player is asked only after two seconds";
    m_clock.advance(2000);
    // Waits for the exact text, because the log is not empty at this point and a wait for any
    // content would end at once on the old report.
    ASSERT_TRUE(waitUntil([this] { return log() == "player load failed"; }));
    EXPECT_EQ(modeOf(reportPath(DeveloperProbes::kLogFile)), 0600);
}

TEST_F(DeveloperProbesTest, UndockBringsThePlayerBackInline)
{
    // The player is shared by the whole process, so it is docked first; otherwise finding it
    // inline would prove nothing about the link.
    Playback::shared().setDocked(true);
    link(QStringLiteral("quillarymac://debug-undock"));
    EXPECT_FALSE(Playback::shared().docked());
}

TEST_F(DeveloperProbesTest, ShareReportsTheSummaryAndTheLinkOrTheFailure)
{
    addRow("with-summary", 1);
    addRow("bare", 2);
    dev::DevDocument summary;
    summary.id = QStringLiteral("doc-s");
    summary.accountId = accountId();
    summary.itemId = QStringLiteral("with-summary");
    summary.kind = QStringLiteral("summary");
    // A copy of the summary with another id and kind, so it belongs to the same item and differs
    // only in what the probe must tell apart.
    dev::DevDocument note = summary;
    note.id = QStringLiteral("doc-n");
    note.kind = QStringLiteral("note");
    // The note stands before the summary, so a probe that took the item's first document would
    // report doc-n and fail below.
    service().state().endpoints.documents = {note, summary};
    reload();

    // Nothing selected: nothing runs and nothing is written.
    link(QStringLiteral("quillarymac://debug-share"));
    // Gives work queued by the link a chance to run; without it, a missing file could merely mean
    // the work had not started.
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFile::exists(reportPath(DeveloperProbes::kLogFile)));

    struct Case {
        const char *id;
        const char *output;
    };
    for (const Case &c : std::vector<Case>{{"with-summary", "doc-s"}, {"bare", "none"}}) {
        // The wait below ends on any content, so the report of the previous case has to be gone
        // first.
        QFile::remove(reportPath(DeveloperProbes::kLogFile));
        model().library().selectItem(QString::fromUtf8(c.id));
        link(QStringLiteral("quillarymac://debug-share"));
        ASSERT_TRUE(waitUntil([this] { return !log().isEmpty(); })) << c.id;
        const QStringList lines = QString::fromUtf8(log()).split('\n');
        // Three lines, each ended by a line break, split into four parts, the last one empty.
        ASSERT_EQ(lines.size(), 4) << log().toStdString();
        EXPECT_EQ(lines[0], QStringLiteral("share probe for ") + c.id);
        EXPECT_EQ(lines[1], QStringLiteral("summary output: ") + c.output);
        EXPECT_TRUE(lines[2].startsWith("OK slug=")) << lines[2].toStdString();
        // The prefix is 8 characters long, so a longer line means that the slug is not empty.
        EXPECT_GT(lines[2].size(), 8);
        EXPECT_EQ(lines[3], QString());
    }
    const auto &shares = service().state().endpoints.shares;
    // Exactly two shares, one for each case, so the link sent with nothing selected created none.
    ASSERT_EQ(shares.size(), 2u);
    EXPECT_EQ(shares[0].outputId, "doc-s");
    EXPECT_EQ(shares[1].outputId, QString()) << "a link without an output";

    // An item the service does not know fails at the first request.
    QFile::remove(reportPath(DeveloperProbes::kLogFile));
    model().library().selectItem(QStringLiteral("unknown-item"));
    link(QStringLiteral("quillarymac://debug-share"));
    ASSERT_TRUE(waitUntil([this] { return !log().isEmpty(); }));
    const QStringList lines = QString::fromUtf8(log()).split('\n');
    // Two lines and the empty rest after the last line break. There is no summary line, because
    // the failure comes before the probe has an answer to report.
    ASSERT_EQ(lines.size(), 3) << log().toStdString();
    EXPECT_EQ(lines[0], "share probe for unknown-item");
    EXPECT_TRUE(lines[1].startsWith("FAIL: ")) << lines[1].toStdString();

    // The dock report that follows replaces the share report whole.
    link(QStringLiteral("quillarymac://debug-dock"));
    // The whole content is compared, so a share line left in front of the dock report would keep
    // this wait from succeeding.
    ASSERT_TRUE(waitUntil([this] { return log() == "no video item"; }));
}

} // namespace
} // namespace quillary::test

#include "DeveloperProbesTest.moc"
