// Everyday journeys through the real window: work left in progress, then the page left the way
// a user leaves it. The real application object, main window and shell over the development
// service and a store on disk; each test on an X server of its own.
#include "JourneyFixture.h"

namespace quillary::test {
namespace {


TEST_F(JourneyTest, EachWorkLeftByTheRail)
{
    JOURNEY_ON_OWN_X_SERVER("EachWorkLeftByTheRail")
    journeys(Leave::rail, kEveryWork);
}

TEST_F(JourneyTest, EachWorkLeftByQuit)
{
    JOURNEY_ON_OWN_X_SERVER("EachWorkLeftByQuit")
    journeys(Leave::quit, kEveryWork);
}

TEST_F(JourneyTest, EachWorkLeftBySigningOut)
{
    JOURNEY_ON_OWN_X_SERVER("EachWorkLeftBySigningOut")
    journeys(Leave::signOut, kEveryWork);
}

// A recording running on the home page, from a microphone of the test's own sound server.
TEST_F(JourneyTest, ARecordingLeftByEachWay)
{
    JOURNEY_ON_OWN_X_SERVER("ARecordingLeftByEachWay")
    OwnSoundServer sound;
    if (!sound.start()) {
        GTEST_SKIP() << "no sound server can be started here";
    }
    for (const Leave way : {Leave::rail, Leave::pageShortcut, Leave::quit, Leave::signOut, Leave::closeWindow}) {
        journey(Work::recording, way);
    }
}

// A question of the library chat whose answer is still streaming (held up by the service after
// its first words) when the page is left. The chat talks through the process's own client: here
// it is pointed at this test's service and signed in, as the application's is.
TEST_F(JourneyTest, AnAnswerStreamingLeftByEachWay)
{
    JOURNEY_ON_OWN_X_SERVER("AnAnswerStreamingLeftByEachWay")
    // Before the process's client is made, which reads it once.
    qputenv("QUILLARY_BASE_URL", service().baseUrl().toString().toUtf8());
    runTask(APIClient::shared().signIn(service().options().demoEmail, service().options().demoPassword));
    // The tour, which now reaches the service too, was seen: it covers nothing.
    runTask(APIClient::shared().completeTour(QStringLiteral("mac"), QStringLiteral("skipped")));
    for (const Leave way : {Leave::rail, Leave::pageShortcut, Leave::newNoteMenu, Leave::deepLink, Leave::quit,
                            Leave::signOut, Leave::closeWindow}) {
        journey(Work::libraryAnswer, way);
    }
    // Its stream still held up ends here.
    APIClient::shared().shutDown();
}

TEST_F(JourneyTest, NotesLeftByThePageShortcuts)
{
    JOURNEY_ON_OWN_X_SERVER("NotesLeftByThePageShortcuts")
    journeys(Leave::pageShortcut, {Work::newNote, Work::existingNote, Work::itemTitle, Work::chatAnswer});
}

TEST_F(JourneyTest, NotesLeftByNewNote)
{
    JOURNEY_ON_OWN_X_SERVER("NotesLeftByNewNote")
    journeys(Leave::newNoteMenu, {Work::newNote, Work::existingNote, Work::itemTitle, Work::chatQuestion});
}

TEST_F(JourneyTest, NotesLeftByADeepLinkOfASecondStart)
{
    JOURNEY_ON_OWN_X_SERVER("NotesLeftByADeepLinkOfASecondStart")
    journeys(Leave::deepLink, {Work::newNote, Work::existingNote, Work::itemTitle, Work::settings});
}

TEST_F(JourneyTest, NotesLeftByClosingTheWindow)
{
    JOURNEY_ON_OWN_X_SERVER("NotesLeftByClosingTheWindow")
    journeys(Leave::closeWindow, {Work::newNote, Work::existingNote, Work::itemTitle, Work::chatAnswer});
}

// Quit while the final saves and renames of the page are still on their way to a slow service:
// the quit waits for them (or leaves them queued), exits, and the next start finds the work at
// the service.
TEST_F(JourneyTest, QuitWaitsForSavesOnTheirWay)
{
    JOURNEY_ON_OWN_X_SERVER("QuitWaitsForSavesOnTheirWay")
    for (const Work work : {Work::newNote, Work::existingNote, Work::itemTitle}) {
        SCOPED_TRACE(workName(work));
        prepare(work);
        start();
        if (HasFatalFailure()) {
            return;
        }
        const Expected expected = begin(work);
        answerWritesLate();
        leave(Leave::quit);
        EXPECT_EQ(m_app->model()->actions().noteSavesRunning(), 0) << "the quit waited for the saves";
        nextStart();
        start();
        if (HasFatalFailure()) {
            return;
        }
        expectAtService(expected);
        nextStart();
    }
}

// The session ends by a direct sign-out (the verification wrapper's way out) while the page's
// final saves are on their way: they go out under the session they were made in, and the same
// account finds them at the service when it signs in again.
TEST_F(JourneyTest, SignOutWaitsForSavesOnTheirWay)
{
    JOURNEY_ON_OWN_X_SERVER("SignOutWaitsForSavesOnTheirWay")
    for (const Work work : {Work::newNote, Work::existingNote, Work::itemTitle}) {
        SCOPED_TRACE(workName(work));
        prepare(work);
        start();
        if (HasFatalFailure()) {
            return;
        }
        const Expected expected = begin(work);
        answerWritesLate();
        m_model->sessionFlow().signOut();
        EXPECT_TRUE(waitUntil([&] {
            return m_model->session().phase() == AppModel::Phase::signedOut &&
                   m_window->root()->screen() == Screen::entry;
        }, 10000)) << "signed out";
        // Sent under the session it was made in: the service has it as the session ends, not
        // only once the queue is replayed for the same account (another account would wipe it).
        // (A note born as the page finished may still be on its way to being created; its text
        // is then kept in the store for the same account's next session, checked below.)
        if (!expected.noteId.isEmpty()) {
            EXPECT_TRUE(serviceNoteText(expected.noteId).contains(expected.words) ||
                        (work == Work::newNote && storedNoteText(expected.noteId).contains(expected.words)))
                << "at the service as the session ended: " << serviceNoteText(expected.noteId).toStdString();
        }
        if (!expected.itemId.isEmpty()) {
            EXPECT_EQ(serviceTitle(expected.itemId), expected.title) << "at the service as the session ended";
        }
        service().faults().clear();
        runTask(m_model->sessionFlow().signIn(service().options().demoEmail, service().options().demoPassword));
        EXPECT_EQ(m_model->session().phase(), AppModel::Phase::signedIn);
        expectAtService(expected);
        nextStart();
    }
}

// Sign Out from Settings right after an edit: every edit reaches the service (or stays queued for
// the same account), no request goes out once the session is over, and nothing reports a
// failed save that only the sign-out itself ended.
TEST_F(JourneyTest, SigningOutRightAfterAnEditSendsNothingAfterTheSession)
{
    JOURNEY_ON_OWN_X_SERVER("SigningOutRightAfterAnEditSendsNothingAfterTheSession")
    for (const Work work : {Work::newNote, Work::existingNote, Work::itemTitle}) {
        SCOPED_TRACE(workName(work));
        prepare(work);
        start();
        if (HasFatalFailure()) {
            return;
        }
        const std::shared_ptr<RecordingDiagnostics> diagnostics = RecordingDiagnostics::startRecording();
        const Expected expected = begin(work);
        leave(Leave::signOut);
        expectKept(expected, Leave::signOut);
        // Whatever the pages still had on their way has ended: the same account signs in again.
        runTask(m_model->sessionFlow().signIn(service().options().demoEmail, service().options().demoPassword));
        EXPECT_EQ(m_model->session().phase(), AppModel::Phase::signedIn);
        expectAtService(expected);
        for (const dev::LoggedRequest &entry : service().requestLog().entries()) {
            const bool withSession =
                entry.header("Cookie").value_or(QByteArray()).contains(dev::DevService::SessionCookieName);
            if (withSession || entry.rawPath.startsWith("/api/auth/")) {
                continue;
            }
            EXPECT_TRUE(entry.method == "GET") << "a write without the session: " << entry.method.constData() << ' '
                                               << entry.rawPath.constData();
        }
        const QStringList reported = diagnostics->names();
        RecordingDiagnostics::stopRecording();
        EXPECT_FALSE(reported.contains(QStringLiteral("item.note_canvas.save_failed"))) << reported.join(QLatin1Char(' ')).toStdString();
        nextStart();
    }
}

// Words typed right after Ctrl+N, before the new note's page has been built and its editor has
// the keyboard, go into the new note: keys come in through the window as the X server hands
// them over, all before the application gets a turn of its loop.
TEST_F(JourneyTest, WordsTypedRightAfterNewNoteGoIntoTheNote)
{
    JOURNEY_ON_OWN_X_SERVER("WordsTypedRightAfterNewNoteGoIntoTheNote")
    prepare(Work::newNote);
    start();
    if (HasFatalFailure()) {
        return;
    }
    QWindow *window = m_window->windowHandle();
    ASSERT_NE(window, nullptr);
    // The store busy with other work, as under a sync: the new note's page waits for it.
    std::optional<StoreWorkerGate> busy(std::in_place, *m_store);
    QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
    for (const char letter : QByteArrayLiteral("Early words")) {
        QTest::keyClick(window, letter);
        // The loop goes on between keys, as it does while a user types.
        QCoreApplication::processEvents();
    }
    busy.reset();
    EditorTextView *editor = nullptr;
    EXPECT_TRUE(waitUntil([&] {
        editor = visibleEditor();
        return editor && editor->hasFocus() && editor->toPlainText().contains(QStringLiteral("Early words"));
    }, 8000)) << (editor ? editor->toPlainText().toStdString() : std::string("no editor"));
}

// Keys the window takes while the new note's page has no editor yet (its text still on its way
// from the store) wait for that editor. Each key is handed to the window as the window system
// would, with no turn of the loop between them, so the store's answer is still queued while
// the words arrive; then the loop turns and the page is made.
TEST_F(JourneyTest, WordsTypedBeforeTheNewNoteHasAnEditorWaitForIt)
{
    JOURNEY_ON_OWN_X_SERVER("WordsTypedBeforeTheNewNoteHasAnEditorWaitForIt")
    prepare(Work::newNote);
    start();
    if (HasFatalFailure()) {
        return;
    }
    QWindow *window = m_window->windowHandle();
    ASSERT_NE(window, nullptr);
    m_model->navigation().navigate(AppModel::Destination::library);
    QPointer<EditorTextView> before;
    ASSERT_TRUE(waitUntil([&] { return m_model->library().selectedId() && (before = visibleEditor()); }, 8000));
    const std::optional<QString> shown = m_model->library().selectedId();
    const auto press = [window](int key, Qt::KeyboardModifiers modifiers, const QString &text) {
        qt_handleKeyEvent(window, QEvent::KeyPress, key, modifiers, text);
        qt_handleKeyEvent(window, QEvent::KeyRelease, key, modifiers, text);
    };
    {
        // Busy for a moment, as under a sync: the page's text is read after it.
        StoreWorkerGate busy(*m_store, std::chrono::milliseconds(300));
        press(Qt::Key_N, Qt::ControlModifier, QString());
        ASSERT_NE(m_model->library().selectedId(), shown);
        for (const QChar letter : QStringLiteral("Early words")) {
            const int key = letter.isSpace() ? int(Qt::Key_Space) : Qt::Key_A + (letter.toUpper().unicode() - u'A');
            press(key, Qt::NoModifier, QString(letter));
        }
        EditorTextView *waiting = visibleEditor();
        EXPECT_TRUE(!waiting || waiting == before) << "the new note had its editor before its text was read";
        if (before) {
            EXPECT_FALSE(before->toPlainText().contains(QStringLiteral("arly"))) << before->toPlainText().toStdString();
        }
    }
    EditorTextView *editor = nullptr;
    EXPECT_TRUE(waitUntil([&] {
        editor = visibleEditor();
        return editor && editor != before && editor->hasFocus() &&
               editor->toPlainText().contains(QStringLiteral("Early words"));
    }, 8000)) << (editor ? editor->toPlainText().toStdString() : std::string("no editor"));
    // Once the editor has the keyboard, typing goes straight in.
    QTest::keyClick(window, '!');
    EXPECT_TRUE(waitUntil([&] { return editor && editor->toPlainText().contains(QStringLiteral("Early words!")); }, 8000))
        << (editor ? editor->toPlainText().toStdString() : std::string("no editor"));
}

} // namespace
} // namespace quillary::test
