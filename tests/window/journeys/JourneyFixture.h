// The journeys' fixture: the real application object, main window and shell over the development
// service and a store on disk, each test on an X server of its own. Shared by the journey groups.
#pragma once

#include "app/ModelFixture.h"
#include "support/EndWork.h"
#include "support/OwnXServer.h"
#include "support/RecordingDiagnostics.h"
#include "support/StoreWorkerGate.h"

#include "app/model/ItemActions.h"
#include "app/model/LibraryModel.h"
#include "app/model/SpotlightGuideController.h"
#include "app/model/WindowCommands.h"
#include "devservice/DevService.h"
#include "editor/EditorTextView.h"
#include "guide/ReleaseHighlights.h"
#include "guide/SpotlightOverlay.h"
#include "import/ImportSheet.h"
#include "item/EditableItemTitleView.h"
#include "item/ItemDetail.h"
#include "store/Database.h"
#include "store/ItemTrash.h"
#include "store/LocalDataOwner.h"
#include "store/OpQueue.h"
#include "store/Statement.h"
#include "studio/RecordingStudioModel.h"
#include "studio/RecordingStudioView.h"
#include "studio/VoiceRecorder.h"
#include "sync/APIOpSender.h"
#include "sync/OpReplay.h"
#include "window/AppMenus.h"
#include "agent/BotThreadModel.h"
#include "chat/ChatModel.h"
#include "window/ChatFrame.h"
#include "window/MainWindow.h"
#include "window/QuillaryApp.h"
#include "window/Rail.h"
#include "window/RootView.h"
#include "window/Shell.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <memory>
#include <optional>

namespace quillary::test {

using Destination = AppModel::Destination;
using Screen = RootView::Screen;

enum class Work { newNote, existingNote, itemTitle, chatQuestion, chatAnswer, importSheet, settings, tour, recording, libraryAnswer };
enum class Leave { rail, pageShortcut, newNoteMenu, deepLink, signOut, quit, closeWindow };

inline const char *workName(Work work)
{
    switch (work) {
    case Work::newNote: return "a new note typed";
    case Work::existingNote: return "an existing note edited";
    case Work::itemTitle: return "an item title edited";
    case Work::chatQuestion: return "a chat question typed";
    case Work::chatAnswer: return "an answer streaming";
    case Work::importSheet: return "the import sheet open";
    case Work::settings: return "Settings open";
    case Work::tour: return "the tour showing";
    case Work::recording: return "a recording running";
    case Work::libraryAnswer: return "a library chat answer streaming";
    }
    return "";
}

const QList<Work> kEveryWork{Work::newNote,    Work::existingNote, Work::itemTitle, Work::chatQuestion,
                             Work::chatAnswer, Work::importSheet,  Work::settings,  Work::tour};

// What a journey left behind and where it must be found afterwards.
struct Expected {
    // A note whose text must hold `words`.
    QString noteId;
    QString words;
    // An item whose title must have become `title`.
    QString itemId;
    QString title;
    // A chat question sent, whose answer was still coming when the page was left.
    QString question;
    // The draft file of a recording that was running.
    QString recording;
};

// A sound server of the test's own with a silent microphone (a null source), reached through
// its socket alone: the recorder finds a default input device here whatever the host has.
// Stopped by its own process id.
class OwnSoundServer {
public:
    // False where no sound server program is installed or it does not come up.
    bool start()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        if (program.isEmpty() || !m_dir.isValid()) {
            return false;
        }
        const QString socket = m_dir.filePath(QStringLiteral("native"));
        QFile config(m_dir.filePath(QStringLiteral("journey.pa")));
        if (!config.open(QIODevice::WriteOnly)) {
            return false;
        }
        config.write("load-module module-null-source source_name=journey_microphone\n"
                     "load-module module-null-sink sink_name=journey_speaker\n"
                     "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                     QFile::encodeName(socket) +
                     "\n"
                     "set-default-source journey_microphone\n"
                     "set-default-sink journey_speaker\n");
        config.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"XDG_RUNTIME_DIR", "PULSE_RUNTIME_PATH", "HOME", "XDG_CONFIG_HOME", "PULSE_STATE_PATH"}) {
            env.insert(QLatin1String(name), m_dir.path());
        }
        env.remove(QStringLiteral("PULSE_SERVER"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program, {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                                  QStringLiteral("--use-pid-file=no"), QStringLiteral("-F"), config.fileName()});
        if (!m_process.waitForStarted(10000) ||
            !waitUntil([&] { return QFile::exists(socket) || m_process.state() != QProcess::Running; }, 15000) ||
            m_process.state() != QProcess::Running) {
            return false;
        }
        // This process's audio goes there from now on.
        qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(socket));
        return true;
    }

    ~OwnSoundServer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished();
            }
        }
    }

private:
    QTemporaryDir m_dir{QStringLiteral("/tmp/journey-sound-XXXXXX")};
    QProcess m_process;
};

class JourneyTest : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        resetGuide();
        // The release notes of this build are seen: no sheet covers the first page.
        WhatsNewSeen::shared().markSeen();
        QGuiApplication::setQuitOnLastWindowClosed(false);
        installQueue();
    }

    // The queue sends as the process's does: notes born here are created at the service, and
    // queued writes are replayed through this fixture's client (the one of the current start).
    void installQueue()
    {
        OpQueue::Hooks hooks = m_queue->hooks();
        hooks.createNote = [this](QString noteId, std::optional<QString> folderId) {
            return createBornNote(&client(), std::move(noteId), std::move(folderId));
        };
        hooks.hasSessionCookie = [this] { return client().hasSessionCookie(); };
        m_queue->setHooks(std::move(hooks));
        m_queue->setAutoRetry(true);
        OpReplay::install(*m_queue, std::make_shared<APIOpSender>(client()), m_store.get());
        m_queue->resume();
    }

    static QCoro::Task<void> createBornNote(APIClient *api, QString noteId, std::optional<QString> folderId)
    {
        QCoro::Task<QString> call = api->createNote(std::move(folderId), std::move(noteId));
        co_await std::move(call);
    }

    void TearDown() override
    {
        endRequestsAndStoreWork(&client(), {m_store.get(), client().endpointServices().store});
        m_app.reset();
        resetGuide();
        QGuiApplication::setQuitOnLastWindowClosed(true);
        ModelTest::TearDown();
    }

    // The process's model as the application makes it: with the Trash record, whose restores go
    // through this fixture's client (the one of the current start) and release this queue's writes.
    std::unique_ptr<AppModel> makeModel()
    {
        if (!m_trash) {
            m_trash = std::make_unique<ItemTrash>([this]() -> OpQueue & { return *m_queue; });
            m_trash->setRestorer([this](QString itemId) { return client().restoreItem(std::move(itemId)); });
        }
        AppModel::Services services = ModelTest::services();
        services.trash = m_trash.get();
        return std::make_unique<AppModel>(services);
    }

    // The application started as the demo account signed in before: its window on the home page.
    void start()
    {
        m_defaults->setValue(QString::fromLatin1(LocalDataOwner::kOwnerEmailKey), service().options().demoEmail);
        m_app = std::make_unique<QuillaryApp>([this] { return makeModel(); }, m_bus);
        m_app->setStore([this] { return m_store.get(); });
        m_window = m_app->window();
        m_model = m_app->model();
        m_window->resize(1200, 800);
        m_window->show();
        QApplication::setActiveWindow(m_window);
        ASSERT_TRUE(waitUntil([&] { return m_window->root()->screen() == Screen::shell && shell(); }, 8000));
        ASSERT_TRUE(waitUntil([&] { return m_model->session().account().has_value(); }, 8000));
    }

    Shell *shell() const
    {
        QWidget *screen = m_window ? m_window->root()->currentScreen() : nullptr;
        if (!screen) {
            return nullptr;
        }
        auto *shown = qobject_cast<Shell *>(screen);
        return shown ? shown : screen->findChild<Shell *>();
    }

    // The widget that has the keyboard, else the window.
    QWidget *keyTarget() const
    {
        QWidget *focused = QApplication::focusWidget();
        return focused && m_window->isAncestorOf(focused) ? focused : static_cast<QWidget *>(m_window);
    }

    EditorTextView *visibleEditor() const
    {
        for (EditorTextView *text : shell()->findChildren<EditorTextView *>()) {
            if (text->isVisible()) {
                return text;
            }
        }
        return nullptr;
    }

    QPlainTextEdit *visibleComposer() const
    {
        auto *chat = qobject_cast<ChatFrame *>(shell()->page());
        if (!chat) {
            return nullptr;
        }
        for (QPlainTextEdit *field : chat->findChildren<QPlainTextEdit *>()) {
            if (field->isVisible() && !field->isReadOnly()) {
                return field;
            }
        }
        return nullptr;
    }

    // Types into a note's editor once it is on show, at the end of its text.
    void typeIntoEditor(const QString &words)
    {
        EditorTextView *editor = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (editor = visibleEditor()) != nullptr; }, 8000));
        editor->setFocus();
        QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(editor, words);
    }

    void openLibraryItem(const QString &itemId)
    {
        m_model->navigation().navigate(Destination::library);
        runTask(m_model->library().reload());
        m_model->library().selectItem(itemId);
    }

    // Sets up the work before start() where the service must hold something first.
    void prepare(Work work)
    {
        signInDemo();
        if (work == Work::existingNote) {
            m_existingNote = runTask(client().createNote(std::nullopt, std::nullopt));
            runTask(client().saveNote(m_existingNote, QStringLiteral("Kept line"), true, false,
                                      QDateTime::currentDateTimeUtc()));
        } else if (work == Work::itemTitle) {
            addItem(QStringLiteral("journey-item"), QStringLiteral("Plain title"));
        }
        // The answer streams in the library chat: the account has no agent this time.
        service().state().agents.set(demoId(), work != Work::libraryAnswer);
    }

    Expected begin(Work work)
    {
        Expected expected;
        switch (work) {
        case Work::newNote:
            m_window->menus()->action(QStringLiteral("New Note"))->trigger();
            EXPECT_TRUE(waitUntil([&] { return m_model->library().selectedId().has_value(); }));
            expected.noteId = m_model->library().selectedId().value_or(QString());
            expected.words = QStringLiteral("Fresh words");
            typeIntoEditor(expected.words);
            break;
        case Work::existingNote: {
            openLibraryItem(m_existingNote);
            EditorTextView *editor = nullptr;
            EXPECT_TRUE(waitUntil([&] {
                editor = visibleEditor();
                return editor && editor->toPlainText().contains(QStringLiteral("Kept line"));
            }, 8000));
            expected.noteId = m_existingNote;
            expected.words = QStringLiteral(" and more");
            typeIntoEditor(expected.words);
            expected.words = QStringLiteral("Kept line and more");
            break;
        }
        case Work::itemTitle: {
            openLibraryItem(QStringLiteral("journey-item"));
            EditableItemTitleView *title = nullptr;
            EXPECT_TRUE(waitUntil([&] {
                for (ItemDetail *page : shell()->findChildren<ItemDetail *>()) {
                    if (page->isVisible() && page->titleField() && page->titleField()->isVisible()) {
                        title = page->titleField();
                    }
                }
                return title != nullptr;
            }, 8000));
            if (title) {
                title->setFocus();
                QTest::keyClick(title, Qt::Key_A, Qt::ControlModifier);
                QTest::keyClicks(title, QStringLiteral("Renamed journey"));
            }
            expected.itemId = QStringLiteral("journey-item");
            expected.title = QStringLiteral("Renamed journey");
            break;
        }
        case Work::chatQuestion:
        case Work::chatAnswer:
        case Work::libraryAnswer: {
            m_model->navigation().navigate(Destination::chat);
            QPlainTextEdit *composer = nullptr;
            EXPECT_TRUE(waitUntil([&] { return (composer = visibleComposer()) != nullptr; }, 8000));
            if (!composer) {
                break;
            }
            composer->setFocus();
            if (work != Work::libraryAnswer) {
                QTest::keyClicks(composer, QStringLiteral("What did I save about rivers"));
                if (work == Work::chatAnswer) {
                    // Sent: the answer is on its way when the page is left.
                    QTest::keyClick(composer, Qt::Key_Return);
                    EXPECT_TRUE(waitUntil([&] {
                        return !shell()->chat()->turns().isEmpty() || !shell()->bot()->turns().isEmpty();
                    })) << "the question was sent";
                }
                break;
            }
            // Sent, and the answer held up on its way: its first words are shown, the rest is
            // still to come when the page is left. (A question nothing in the library matches,
            // so the lines before the answer's words are short.)
            expected.question = QStringLiteral("Quasar marmalade zebras");
            EXPECT_TRUE(waitUntil([&] {
                composer = shell()->page()->findChild<QPlainTextEdit *>(QStringLiteral("chatDraft"));
                return composer && composer->isVisible() && composer->isEnabled();
            }, 8000)) << "the library chat's composer";
            if (!composer) {
                break;
            }
            composer->setFocus();
            QTest::keyClicks(composer, expected.question);
            service().faults().stallStreamNext(QStringLiteral("POST"), QStringLiteral("/api/kb/chat"), 400);
            QTest::keyClick(composer, Qt::Key_Return);
            EXPECT_TRUE(waitUntil([&] {
                const QList<ChatModel::Turn> &turns = shell()->chat()->turns();
                return turns.size() == 2 && turns.last().streaming && !turns.last().content.isEmpty();
            }, 8000)) << "the answer began to stream";
            break;
        }
        case Work::importSheet:
            WindowCommands::post(m_bus, WindowCommands::kImport);
            EXPECT_TRUE(waitUntil([&] { return shell()->importOpen() && shell()->importPanel()->isVisible(); }));
            break;
        case Work::settings:
            // On the tab of the account, where Sign Out is.
            WindowCommands::post(m_bus, WindowCommands::kSettings, QStringLiteral("privacy"));
            EXPECT_TRUE(waitUntil([&] { return shell()->settingsOpen() && shell()->settingsPanel()->isVisible(); }));
            break;
        case Work::recording: {
            // The studio of the home page, recording from the microphone.
            m_model->navigation().navigate(Destination::home);
            QAbstractButton *record = nullptr;
            EXPECT_TRUE(waitUntil([&] {
                auto *entry = shell()->findChild<QPushButton *>(QStringLiteral("homeRecordEntry"));
                if (entry && entry->isVisible()) {
                    QTest::mouseClick(entry, Qt::LeftButton);
                }
                record = shell()->findChild<QAbstractButton *>(QStringLiteral("recordingRecordButton"));
                return record && record->isVisible();
            }, 8000)) << "the studio opened";
            if (!record) {
                break;
            }
            QTest::mouseClick(record, Qt::LeftButton);
            RecordingStudioView *studio = nullptr;
            EXPECT_TRUE(waitUntil([&] {
                studio = shell()->findChild<RecordingStudioView *>();
                return studio && studio->model()->recorder().recording() && studio->model()->recorder().elapsed() > 0.5;
            }, 10000)) << "the recording runs";
            if (studio) {
                expected.recording = studio->model()->recorder().fileURL();
            }
            break;
        }
        case Work::tour:
            WindowCommands::post(m_bus, WindowCommands::kGuideReplay);
            EXPECT_TRUE(waitUntil([&] {
                // Started: waiting for a quiet window to show its first step, or showing it.
                const SpotlightGuideController &guide = SpotlightGuideController::shared();
                return guide.waitingToStart() || guide.running() ||
                       shell()->spotlightOverlay()->display() != SpotlightOverlay::Display::nothing;
            }, 8000)) << "the tour started";
            break;
        }
        return expected;
    }

    // Leaves what is on show the way a user does.
    void leave(Leave way)
    {
        const Destination from = m_model->navigation().destination();
        const Destination to = from == Destination::home ? Destination::library : Destination::home;
        switch (way) {
        case Leave::rail: {
            // Every page of the rail in turn, ending on the one that is not where the work was.
            const QList<Rail::Entry> &entries = Rail::nav();
            const QList<RailButton *> &buttons = shell()->rail()->entryButtons();
            QList<Destination> order;
            for (const Rail::Entry &entry : entries) {
                if (entry.destination != from && entry.destination != to) {
                    order.append(entry.destination);
                }
            }
            order.prepend(to);
            order.append(to);
            for (const Destination page : order) {
                for (qsizetype i = 0; i < entries.size() && i < buttons.size(); ++i) {
                    if (entries.at(i).destination == page) {
                        QTest::mouseClick(buttons.at(i), Qt::LeftButton);
                    }
                }
                EXPECT_TRUE(waitUntil([&] { return m_model->navigation().destination() == page; }))
                    << "the rail took the click to " << int(page);
            }
            break;
        }
        case Leave::pageShortcut: {
            const Qt::Key key = to == Destination::home ? Qt::Key_1 : Qt::Key_2;
            QTest::keyClick(keyTarget(), key, Qt::ControlModifier);
            EXPECT_TRUE(waitUntil([&] { return m_model->navigation().destination() == to; })) << "the shortcut went through";
            // The other pages by their shortcuts, and back.
            for (const Qt::Key other : {Qt::Key_3, Qt::Key_4, Qt::Key_1}) {
                QTest::keyClick(keyTarget(), other, Qt::ControlModifier);
            }
            EXPECT_TRUE(waitUntil([&] { return m_model->navigation().destination() == Destination::home; }));
            break;
        }
        case Leave::newNoteMenu: {
            const std::optional<QString> before = m_model->library().selectedId();
            m_window->menus()->action(QStringLiteral("New Note"))->trigger();
            EXPECT_TRUE(waitUntil([&] {
                return m_model->library().selectedId().has_value() && m_model->library().selectedId() != before;
            }));
            break;
        }
        case Leave::deepLink:
            // What a second start hands over to the running one.
            m_app->openURLs({QStringLiteral("quillarymac://map")});
            EXPECT_TRUE(waitUntil([&] { return m_model->navigation().destination() == Destination::map; }));
            break;
        case Leave::signOut: {
            if (!shell()->settingsOpen() || shell()->settingsTab() != SettingsModal::Tab::privacy) {
                WindowCommands::post(m_bus, WindowCommands::kSettings, QStringLiteral("privacy"));
            }
            QPushButton *signOut = nullptr;
            EXPECT_TRUE(waitUntil([&] {
                signOut = shell() ? shell()->findChild<QPushButton *>(QStringLiteral("signOut")) : nullptr;
                return signOut && signOut->isVisible();
            }, 8000));
            if (signOut) {
                QTest::mouseClick(signOut, Qt::LeftButton);
            }
            // A change still queued (a note born here whose creation is on its way) is asked
            // about; the user signs out anyway, and the change stays queued for the next time.
            QPushButton *anyway = nullptr;
            EXPECT_TRUE(waitUntil([&] {
                if (m_window->root()->screen() == Screen::entry) {
                    return true;
                }
                for (QPushButton *button : m_window->findChildren<QPushButton *>()) {
                    if (button->isVisible() && button->text() == QStringLiteral("Sign Out Anyway")) {
                        anyway = button;
                    }
                }
                if (anyway) {
                    QTest::mouseClick(anyway, Qt::LeftButton);
                    anyway = nullptr;
                }
                return false;
            }, 8000));
            EXPECT_EQ(m_model->session().phase(), AppModel::Phase::signedOut);
            break;
        }
        case Leave::quit:
            QTest::keyClick(keyTarget(), Qt::Key_Q, Qt::ControlModifier);
            EXPECT_TRUE(waitUntil([&] { return !m_window->isVisible(); })) << "Quit closed the window";
            // What the application does as the event loop ends.
            ASSERT_TRUE(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
            m_window = nullptr;
            break;
        case Leave::closeWindow:
            m_window->close();
            EXPECT_FALSE(m_window->isVisible());
            break;
        }
        // The pages left are deleted on the loop's next turns; the process goes on.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    bool serviceHasQuestion(const QString &question)
    {
        for (const dev::DevConversation &conversation : service().state().chat.conversations) {
            for (const QJsonValue &message : conversation.messages) {
                if (conversation.accountId == demoId() &&
                    message.toObject().value(QStringLiteral("role")).toString() == QStringLiteral("user") &&
                    message.toObject().value(QStringLiteral("content")).toString() == question) {
                    return true;
                }
            }
        }
        return false;
    }

    std::optional<QString> serviceTitle(const QString &itemId)
    {
        for (const dev::DevItem &item : service().state().items) {
            if (item.userItemId == itemId) {
                return item.customTitle;
            }
        }
        return std::nullopt;
    }

    // The work is where it belongs: the note's text in the store and at the service (after a
    // quit, whose requests end with the process, in the store), the title at the service.
    void expectKept(const Expected &expected, Leave way)
    {
        if (!expected.noteId.isEmpty()) {

            EXPECT_TRUE(waitUntil([&] { return storedNoteText(expected.noteId).contains(expected.words); }, 8000))
                << "in the store: " << storedNoteText(expected.noteId).toStdString();
            if (way != Leave::quit) {
                // A note born here may still wait in the queue for its creation; it is kept there
                // until the queue sends it.
                EXPECT_TRUE(waitUntil([&] {
                    // Deferred deletions too, as the application's own loop delivers them.
                    QCoreApplication::sendPostedEvents();
                    return serviceNoteText(expected.noteId).contains(expected.words) ||
                           m_queue->hasPendingCreateNote(expected.noteId);
                }, 8000))
                    << "at the service: " << serviceNoteText(expected.noteId).toStdString();
            }
        }
        if (!expected.question.isEmpty()) {
            // The service keeps the question in its conversation, however the page was left.
            EXPECT_TRUE(serviceHasQuestion(expected.question)) << "the question at the service";
            // The chat lives with the shell: where the shell stays, the question and the answer's
            // words so far stay in it, the answer still coming.
            if (way != Leave::quit && way != Leave::signOut) {
                const QList<ChatModel::Turn> turns = shell()->chat()->turns();
                ASSERT_EQ(turns.size(), 2);
                EXPECT_EQ(turns.first().content, expected.question);
                EXPECT_FALSE(turns.last().content.isEmpty());
                EXPECT_TRUE(turns.last().streaming);
            }
        }
        if (!expected.recording.isEmpty()) {
            // Stopped as the page finished, and kept: the draft is closed, and a recorder made
            // now finds it as a kept recording.
            if (m_window) {
                for (RecordingStudioView *studio : m_window->findChildren<RecordingStudioView *>()) {
                    EXPECT_FALSE(studio->model()->recorder().recording()) << "a recorder still records";
                }
            }
            EXPECT_GT(QFileInfo(expected.recording).size(), 0);
            VoiceRecorder next;
            EXPECT_TRUE(next.hasRecording()) << "the draft is kept";
            EXPECT_GT(next.elapsed(), 0.0);
        }
        if (!expected.itemId.isEmpty() && way != Leave::quit) {
            EXPECT_TRUE(waitUntil([&] { return serviceTitle(expected.itemId) == expected.title; }, 8000))
                << "title at the service: " << serviceTitle(expected.itemId).value_or(QStringLiteral("<none>")).toStdString();
        }
    }

    // One journey on a fresh application: the work, the way out, then what must hold.
    void journey(Work work, Leave way)
    {
        SCOPED_TRACE(std::string(workName(work)) + ", left by way " + std::to_string(int(way)));
        prepare(work);
        start();
        if (HasFatalFailure()) {
            return;
        }
        const Expected expected = begin(work);
        leave(way);
        // The process lives and the window (when it is still there) shows a working screen.
        if (m_window && way != Leave::signOut) {
            EXPECT_EQ(m_window->root()->screen(), Screen::shell);
            ASSERT_NE(shell(), nullptr);
            EXPECT_NE(shell()->page(), nullptr);
        }
        expectKept(expected, way);
        endRequestsAndStoreWork(&client(), {m_store.get(), client().endpointServices().store});
        m_app.reset();
        m_window = nullptr;
        m_model = nullptr;
        resetGuide();
        // A kept recording would take the next studio's record button.
        if (!expected.recording.isEmpty()) {
            QDir(QFileInfo(expected.recording).path()).removeRecursively();
        }
        // The next journey's client: a new process of the same user.
        makeClient(false, false);
        installQueue();
        service().faults().clear();
    }

    void journeys(Leave way, const QList<Work> &works)
    {
        for (const Work work : works) {
            journey(work, way);
        }
    }

    // What a new process of the same user does: its own client over the same stores and
    // queue, the account still signed in.
    void nextStart()
    {
        endRequestsAndStoreWork(&client(), {m_store.get(), client().endpointServices().store});
        m_app.reset();
        m_window = nullptr;
        m_model = nullptr;
        resetGuide();
        makeClient(false, false);
        installQueue();
        service().faults().clear();
        signInDemo();
    }

    // The note's text or the item's title has reached the service.
    void expectAtService(const Expected &expected)
    {
        if (!expected.noteId.isEmpty()) {
            EXPECT_TRUE(waitUntil([&] {
                QCoreApplication::sendPostedEvents();
                return serviceNoteText(expected.noteId).contains(expected.words);
            }, 10000)) << "at the service: " << serviceNoteText(expected.noteId).toStdString();
        }
        if (!expected.itemId.isEmpty()) {
            EXPECT_TRUE(waitUntil([&] { return serviceTitle(expected.itemId) == expected.title; }, 10000))
                << "title at the service: "
                << serviceTitle(expected.itemId).value_or(QStringLiteral("<none>")).toStdString();
        }
    }

    // Every write of the service is answered late: what a page sends as it finishes is still
    // on its way when the user quits or the session ends.
    void answerWritesLate()
    {
        using Match = dev::FaultInjector::PathMatch;
        for (const char *method : {"PATCH", "POST", "PUT"}) {
            service().faults().delay(QString::fromLatin1(method), QStringLiteral("/api/"), 500,
                                     dev::FaultInjector::Always, Match::Prefix);
        }
    }

    std::unique_ptr<ItemTrash> m_trash;
    std::unique_ptr<QuillaryApp> m_app;
    MainWindow *m_window = nullptr;
    AppModel *m_model = nullptr;
    QString m_existingNote;
};

// Runs the current test again on an X server of its own, unless it is already there; any suite
// built on this fixture (a subclass per group of journeys) can use it.
#define JOURNEY_ON_OWN_X_SERVER(name)                                                                                  \
    if (!inOwnXServer()) {                                                                                             \
        runOnOwnXServer(                                                                                               \
            (std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) + "." name).c_str()); \
        return;                                                                                                        \
    }

} // namespace quillary::test
