// The program itself, as a user runs it against the development service: a note made and typed
// into with the keyboard of an X server, then Quit, then a second start. The process's own
// folders, its own X server (the test runs itself again on one) and no window manager.
#include "devservice/DevService.h"
#include "platform/NotificationBus.h"
#include "store/Database.h"
#include "store/LibraryStore.h"
#include "store/Statement.h"

#include "support/OwnXServer.h"
#include "support/ServiceClient.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/types.h>

#ifndef QUILLARY_DEVELOPMENT_BUILD
#define QUILLARY_DEVELOPMENT_BUILD 0
#endif

namespace quillary::test {
namespace {

// The application's folders, empty at first, under one temporary home.
class AppHome {
public:
    AppHome()
    {
        for (const char *sub : {"data", "config", "cache", "runtime", "home"}) {
            QDir().mkpath(m_root.filePath(QLatin1String(sub)));
        }
        QFile::setPermissions(m_root.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    [[nodiscard]] bool isValid() const { return m_root.isValid(); }
    // Where the application keeps its data (its cookie jar, its database, its reports).
    [[nodiscard]] QString appData() const { return m_root.filePath(QStringLiteral("data/Quillary")); }

    // The test's own environment (no sound server, no session bus, no desktop) with these
    // folders and the service's address.
    [[nodiscard]] QProcessEnvironment environment(const QUrl &service) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_root.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_root.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_root.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_root.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("QUILLARY_BASE_URL"), service.toString());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // A user's process, not a test's.
        for (const char *name : {"XCTestConfigurationFilePath", "QUILLARY_TEST_HOME", kOwnXServerVariable}) {
            env.remove(QLatin1String(name));
        }
        return env;
    }

private:
    QTemporaryDir m_root;
};

// A helper program run to its end while this process's loop (and the service in it) goes on.
QByteArray runTool(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::SeparateChannels);
    tool.start(program, arguments);
    if (!tool.waitForStarted(10000) || !waitUntil([&] { return tool.state() == QProcess::NotRunning; }, 20000)) {
        tool.kill();
        tool.waitForFinished();
        return {};
    }
    if (exitCode) {
        *exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    }
    return tool.readAllStandardOutput();
}

class AppQuitJourney : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        ASSERT_TRUE(m_service.start()) << m_service.service().errorString().toStdString();
        // Signed in on an earlier run: the session cookie in the application's own jar.
        ASSERT_TRUE(QDir().mkpath(m_home.appData()));
        QFile::setPermissions(m_home.appData(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_service.makeClient({}, m_home.appData() + QStringLiteral("/Cookies"));
        m_service.signInDemo();
        // The tour was seen on that run too: nothing covers the window and takes the keys.
        runTask(m_service.client().completeTour(QStringLiteral("mac"), QStringLiteral("skipped")));
    }

    dev::DevService &service() { return m_service.service(); }

    // Starts the program; false when it did not start.
    bool startApp(QProcess &app)
    {
        app.setProcessEnvironment(m_home.environment(service().baseUrl()));
        app.setProcessChannelMode(QProcess::SeparateChannels);
        app.start(QStringLiteral(QUILLARY_APP_PATH), {});
        return app.waitForStarted(20000);
    }

    // The program's window on this X server, once it is shown; 0 when none is.
    QByteArray appWindow()
    {
        QByteArray id;
        waitUntil([&] {
            id = runTool(m_xdotool, {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                     QStringLiteral("^Quillary$")})
                     .trimmed();
            return !id.isEmpty();
        }, 30000);
        return id.split('\n').value(0);
    }

    // Keys through the X server's test extension, to the window that has the keyboard.
    void key(const char *keys) { runTool(m_xdotool, {QStringLiteral("key"), QLatin1String(keys)}); }
    void type(const QString &text)
    {
        runTool(m_xdotool, {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
    }

    // A program still running when the test ends is stopped, by its own process id.
    struct Stopper {
        QProcess &app;
        ~Stopper()
        {
            if (app.state() != QProcess::NotRunning) {
                app.kill();
                app.waitForFinished();
            }
        }
    };

    // Waits for the program to end on its own; false when it did not.
    bool ended(QProcess &app)
    {
        const bool done = waitUntil([&] { return app.state() == QProcess::NotRunning; }, 30000);
        if (!done) {
            app.kill();
            app.waitForFinished();
        }
        return done;
    }

    int requestsTo(const QByteArray &method, const QByteArray &prefix)
    {
        int count = 0;
        for (const dev::LoggedRequest &entry : service().requestLog().entries()) {
            count += entry.method == method && entry.rawPath.startsWith(prefix) ? 1 : 0;
        }
        return count;
    }

    // The note ids the service holds for the demo account.
    QStringList serviceNotesWith(const QString &words)
    {
        QStringList ids;
        for (const dev::DevDocument &document : service().state().endpoints.documents) {
            if (document.markdown.contains(words)) {
                ids << document.itemId;
            }
        }
        return ids;
    }

    // Ctrl+N, then the words typed once into the new note, and a wait for them at the service
    // (their first words give the note birth there): the ids of the notes that hold them. Words
    // that landed in a note (its local draft holds them) are waited for, however slow the
    // machine, and never typed twice. Only words that landed nowhere after a long while are
    // typed again, after another Ctrl+N: keys the program never got, or a Ctrl+N that came
    // while a loaded machine still showed the start-up checks, which make no note.
    QStringList newNoteWith(const QString &words)
    {
        QStringList notes;
        const auto atService = [&] { return !(notes = serviceNotesWith(words)).isEmpty(); };
        for (int round = 0; round < 3 && notes.isEmpty(); ++round) {
            key("ctrl+n");
            type(words);
            if (waitUntil([&] { return atService() || draftsHold(words); }, 30000)) {
                waitUntil(atService, 60000);
                break;
            }
        }
        return notes;
    }

    // The text the application's database keeps for the note.
    QString storedText(const QString &noteId)
    {
        if (!QFile::exists(m_home.appData() + QLatin1Char('/') + QLatin1String(LibraryStore::kDatabaseFileName))) {
            return {};
        }
        std::unique_ptr<LibraryStore> store = LibraryStore::open(m_home.appData());
        if (!store) {
            return {};
        }
        return store->readBlocking([&noteId](Database &db) {
            Statement read = db.prepare("SELECT body FROM docs WHERE itemId = ?");
            read.bindAll(noteId);
            QString text;
            while (read.step()) {
                text += read.text(0);
            }
            return text;
        });
    }

    // The note's text as the running program keeps it for the service: the local draft it
    // writes as the words come in (read beside the program, which may be writing).
    QString draftText(const QString &noteId)
    {
        const QString path = m_home.appData() + QLatin1Char('/') + QLatin1String(LibraryStore::kDatabaseFileName);
        if (!QFile::exists(path)) {
            return {};
        }
        try {
            std::unique_ptr<Database> db = Database::open(path);
            Statement read = db->prepare("SELECT body FROM local_drafts WHERE id = ?");
            read.bindAll(noteId + QStringLiteral(":source"));
            return read.step() ? read.text(0) : QString();
        } catch (...) {
            return {};
        }
    }

    // Whether a local draft of the running program holds the words.
    bool draftsHold(const QString &words)
    {
        const QString path = m_home.appData() + QLatin1Char('/') + QLatin1String(LibraryStore::kDatabaseFileName);
        if (!QFile::exists(path)) {
            return false;
        }
        try {
            std::unique_ptr<Database> db = Database::open(path);
            Statement read = db->prepare("SELECT COUNT(*) FROM local_drafts WHERE instr(body, ?) > 0");
            read.bindAll(words);
            return read.step() && read.int64(0) > 0;
        } catch (...) {
            return false;
        }
    }

    // Crash reports the runs left for the next start to send.
    QStringList reports() const
    {
        QStringList found;
        QDirIterator it(m_home.appData() + QStringLiteral("/Diagnostics"), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            found << it.next();
        }
        return found;
    }

    AppHome m_home;
    NotificationBus m_bus;
    ServiceClient m_service{m_bus};
    QString m_xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
};

// A new note typed into and left by Quit: the process ends cleanly (status 0, nothing on
// standard error, no crash report), the words are in the database and at the service, and the
// next start comes up signed in with the note.
TEST_F(AppQuitJourney, ANoteTypedThenQuitIsKeptAndTheProcessEndsCleanly)
{
    if (!inOwnXServer()) {
        runOnOwnXServer("AppQuitJourney.ANoteTypedThenQuitIsKeptAndTheProcessEndsCleanly");
        return;
    }
    if (!QUILLARY_DEVELOPMENT_BUILD) {
        GTEST_SKIP() << "only a development build is pointed at the development service";
    }
    if (m_xdotool.isEmpty()) {
        GTEST_SKIP() << "no xdotool here";
    }
    QProcess app;
    const Stopper stopApp{app};
    ASSERT_TRUE(startApp(app));
    ASSERT_FALSE(appWindow().isEmpty()) << app.readAllStandardError().toStdString();
    // Signed in, the shell on show: its tour asked whether it was seen.
    ASSERT_TRUE(waitUntil([&] { return requestsTo("GET", "/api/me/tour") > 0; }, 30000));

    const QString first = QStringLiteral("Journey words");
    const QStringList notes = newNoteWith(first);
    ASSERT_FALSE(notes.isEmpty()) << "the typed words reached the note (and the service)";
    // More words, then Quit at once: the last of them are still in the editor only.
    const QString more = QStringLiteral(" and the last ones");
    type(more);
    key("ctrl+q");
    ASSERT_TRUE(ended(app)) << "Quit ended the process";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    const QByteArray errors = app.readAllStandardError();
    EXPECT_TRUE(errors.trimmed().isEmpty()) << errors.toStdString();
    EXPECT_TRUE(reports().isEmpty()) << reports().join(QLatin1Char(' ')).toStdString();

    const QString noteId = notes.value(0);
    EXPECT_TRUE(storedText(noteId).contains(first + more)) << storedText(noteId).toStdString();
    EXPECT_TRUE(serviceNotesWith(first + more).contains(noteId)) << "the quit waited for the last save";

    // The next start: signed in again, with the note in its first page, and it quits cleanly.
    const int libraryBefore = requestsTo("GET", "/api/library/items");
    QProcess second;
    const Stopper stopSecond{second};
    ASSERT_TRUE(startApp(second));
    ASSERT_FALSE(appWindow().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return requestsTo("GET", "/api/library/items") > libraryBefore; }, 30000));
    key("ctrl+q");
    ASSERT_TRUE(ended(second));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    const QByteArray secondErrors = second.readAllStandardError();
    EXPECT_TRUE(secondErrors.trimmed().isEmpty()) << secondErrors.toStdString();
    EXPECT_TRUE(serviceNotesWith(first + more).contains(noteId));
    EXPECT_TRUE(storedText(noteId).contains(first + more));
    EXPECT_TRUE(reports().isEmpty());
}

// The desktop ends the program by a signal (a logout or shutdown sends SIGTERM, a closing
// terminal SIGHUP, Ctrl+C SIGINT) right after words were typed into a new note: the program
// quits as File → Quit does. It ends with status 0 and nothing on standard error, and the last
// words, still in the editor when the signal came, are at the service.
TEST_F(AppQuitJourney, TheDesktopsEndingSignalsQuitAsQuitDoes)
{
    if (!inOwnXServer()) {
        runOnOwnXServer("AppQuitJourney.TheDesktopsEndingSignalsQuitAsQuitDoes");
        return;
    }
    if (!QUILLARY_DEVELOPMENT_BUILD) {
        GTEST_SKIP() << "only a development build is pointed at the development service";
    }
    if (m_xdotool.isEmpty()) {
        GTEST_SKIP() << "no xdotool here";
    }
    const struct {
        int signal;
        const char *name;
    } endings[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
    for (const auto &ending : endings) {
        SCOPED_TRACE(ending.name);
        QProcess app;
        const Stopper stopApp{app};
        const int libraryBefore = requestsTo("GET", "/api/library/items");
        ASSERT_TRUE(startApp(app));
        ASSERT_FALSE(appWindow().isEmpty()) << app.readAllStandardError().toStdString();
        // Signed in, the shell on show: its library asked for.
        ASSERT_TRUE(waitUntil([&] { return requestsTo("GET", "/api/library/items") > libraryBefore; }, 30000));

        const QString first = QStringLiteral("Signal words %1").arg(QLatin1String(ending.name));
        const QStringList notes = newNoteWith(first);
        ASSERT_FALSE(notes.isEmpty()) << "the typed words reached the note (and the service)";
        const QString noteId = notes.value(0);
        // More words, and the signal as soon as the program has them: they are in its editor
        // and its local draft, not yet at the service.
        const QString more = QStringLiteral(" and the last ones");
        type(more);
        ASSERT_TRUE(waitUntil([&] { return draftText(noteId).contains(first + more); }, 30000))
            << draftText(noteId).toStdString();
        ASSERT_EQ(::kill(pid_t(app.processId()), ending.signal), 0);

        ASSERT_TRUE(ended(app)) << "the signal ended the program";
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << "ended by the signal itself";
        EXPECT_EQ(app.exitCode(), 0);
        const QByteArray errors = app.readAllStandardError();
        EXPECT_TRUE(errors.trimmed().isEmpty()) << errors.toStdString();
        EXPECT_TRUE(reports().isEmpty()) << reports().join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(storedText(noteId).contains(first + more)) << storedText(noteId).toStdString();
        EXPECT_TRUE(serviceNotesWith(first + more).contains(noteId)) << "the quit waited for the last save";
        QString title;
        for (const dev::DevItem &item : service().state().items) {
            if (item.userItemId == noteId) {
                title = item.title;
            }
        }
        EXPECT_EQ(title, first + more) << "the service names the note by its first line";
    }
}

// The window destroyed under the program by the X server (`xdotool windowclose`: no close
// request reaches the program): the program ends as it does when its window is closed, its
// note's last words kept, and the next start shows its window instead of handing its start to
// a process that shows nothing.
TEST_F(AppQuitJourney, AWindowDestroyedUnderTheProgramEndsItAndTheNextStartShowsAWindow)
{
    if (!inOwnXServer()) {
        runOnOwnXServer("AppQuitJourney.AWindowDestroyedUnderTheProgramEndsItAndTheNextStartShowsAWindow");
        return;
    }
    if (!QUILLARY_DEVELOPMENT_BUILD) {
        GTEST_SKIP() << "only a development build is pointed at the development service";
    }
    if (m_xdotool.isEmpty()) {
        GTEST_SKIP() << "no xdotool here";
    }
    QProcess app;
    const Stopper stopApp{app};
    ASSERT_TRUE(startApp(app));
    const QByteArray window = appWindow();
    ASSERT_FALSE(window.isEmpty()) << app.readAllStandardError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return requestsTo("GET", "/api/me/tour") > 0; }, 30000));
    const QString first = QStringLiteral("Window words");
    const QStringList notes = newNoteWith(first);
    ASSERT_FALSE(notes.isEmpty()) << "the typed words reached the note (and the service)";
    const QString more = QStringLiteral(" and the closing ones");
    type(more);

    runTool(m_xdotool, {QStringLiteral("windowclose"), QString::fromLatin1(window)});
    ASSERT_TRUE(ended(app)) << "the program ended with its window";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_TRUE(reports().isEmpty()) << reports().join(QLatin1Char(' ')).toStdString();
    const QString noteId = notes.value(0);
    EXPECT_TRUE(storedText(noteId).contains(first + more)) << storedText(noteId).toStdString();
    EXPECT_TRUE(serviceNotesWith(first + more).contains(noteId)) << "the last save was waited for";

    // The next start is the one running, and it shows its window.
    QProcess second;
    const Stopper stopSecond{second};
    ASSERT_TRUE(startApp(second));
    ASSERT_FALSE(appWindow().isEmpty()) << "the next start shows a window";
    key("ctrl+q");
    ASSERT_TRUE(ended(second));
    EXPECT_EQ(second.exitCode(), 0);
}

} // namespace
} // namespace quillary::test
