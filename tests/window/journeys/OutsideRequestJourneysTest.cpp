// Requests from outside the window (a link handed over by a second start, a start with no link,
// the tray panel) over each kind of thing that can lie over the real window: a menu dropped
// down, a dialog window, an alert over Settings, a sheet holding the user's words; the item chat
// a link opens; the section a settings link names; another X client holding the keyboard. Each
// is followed by typing as the X server hands keys out: to the window that has the keyboard.
#include "JourneyFixture.h"

#include "account/NativeSignupEntry.h"
#include "agent/BotClient.h"
#include "agent/BotThreadModel.h"
#include "agent/ItemAgentPanel.h"
#include "chat/ChatClient.h"
#include "chat/ItemChatPanelPortImpl.h"
#include "app/ui/SheetLayer.h"
#include "capture/QuickCaptureModel.h"
#include "guide/UpdateCheckDialog.h"
#include "guide/UpdaterBackend.h"
#include "import/ImportSheetSteps.h"
#include "library/FoldersPanel.h"
#include "library/LibraryFrame.h"
#include "library/LibraryList.h"
#include "library/LibraryListView.h"
#include "settings/PersonalProfileView.h"
#include "settings/SettingsControls.h"
#include "window/AutofillField.h"
#include "window/FeedbackModal.h"
#include "window/PasswordResetSheet.h"
#include "window/SignInView.h"
#include "window/TrayController.h"

#include <QContextMenuEvent>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>

#include <cstdio>

namespace quillary::test::outside_requests {
namespace {

constexpr auto kKeyboardHolderVariable = "QUILLARY_KEYBOARD_HOLDER";

QString describe(const QWidget *widget)
{
    if (!widget) {
        return QStringLiteral("<nothing>");
    }
    return QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ') + widget->objectName();
}

bool isWithin(const QWidget *outer, const QWidget *widget)
{
    return outer && widget && (widget == outer || outer->isAncestorOf(widget));
}

// With QUILLARY_SHOT_DIR set, what the X server shows is saved there as a PNG, for a look.
void screenShot(const QString &name)
{
    const QByteArray dir = qgetenv("QUILLARY_SHOT_DIR");
    if (dir.isEmpty() || !QGuiApplication::primaryScreen()) {
        return;
    }
    QCoreApplication::processEvents();
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        QDir(QString::fromLocal8Bit(dir)).filePath(name + QStringLiteral(".png")));
}

// The item page's side panels as the application installs them, over the test's client.
class InstalledItemChatPanels {
public:
    InstalledItemChatPanels(APIClient &api, NotificationBus &bus)
        : m_chat(api)
        , m_bot(api)
        , m_agent(m_bot, api)
        , m_port(m_chat)
    {
        m_port.setAgentPanelMaker([this, &bus](const QString &itemId, AppModel *model, QWidget *parent) -> QWidget * {
            return new ItemAgentPanel(itemId, model, [this, &bus](const BotClient::Scope &scope) {
                return std::make_unique<BotThreadModel>(scope, BotThreadDependencies{&m_agent, &Clock::shared(), &bus, nullptr});
            }, parent);
        });
        ItemChatPanelPort::install(&m_port);
    }
    ~InstalledItemChatPanels() { ItemChatPanelPort::install(nullptr); }

private:
    ChatClient m_chat;
    BotClient m_bot;
    BotServiceClient m_agent;
    ItemChatPanelPortImpl m_port;
};

class OutsideRequestJourneyTest : public JourneyTest {
protected:
    // The demo account as a user who has seen the tour; `agent` whether it has the agent.
    void prepareSeenTour(bool agent = true)
    {
        prepare(agent ? Work::newNote : Work::libraryAnswer);
        runTask(client().completeTour(QStringLiteral("mac"), QStringLiteral("skipped")));
    }

    // Keys as the X server hands them out: to the window of the application that has the
    // keyboard. False (and nothing typed) when none has it.
    bool typeAsUser(const QString &text)
    {
        QWindow *focus = QGuiApplication::focusWindow();
        if (!focus) {
            return false;
        }
        for (const QChar letter : text) {
            QTest::keyClick(focus, letter.toLatin1());
        }
        return true;
    }

    void pressAsUser(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        if (QWindow *focus = QGuiApplication::focusWindow()) {
            QTest::keyClick(focus, key, modifiers);
        }
    }

    void arriveOn(Destination page)
    {
        m_model->navigation().navigate(page);
        EXPECT_TRUE(waitUntil([&] {
            return m_model->navigation().destination() == page && shell()->page() && shell()->page()->isVisible();
        }, 8000));
    }

    // A new note (not `before`) is on show with the keyboard in its body: what is typed goes
    // into it, and on to the service.
    void expectTheNewNoteTakesTyping(const std::optional<QString> &before, const QString &words)
    {
        EditorTextView *editor = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            editor = visibleEditor();
            return m_model->library().selectedId() != before && editor && editor->hasFocus() &&
                   QGuiApplication::focusWindow() == m_window->windowHandle();
        }, 8000)) << "the new note's body has the keyboard, not " << describe(QApplication::focusWidget()).toStdString();
        const QString noteId = m_model->library().selectedId().value_or(QString());
        const int creations = countRequests("POST", "/api/notes");
        EXPECT_TRUE(typeAsUser(words));
        // The first key made the note: its creation reaches the service before the editor's
        // pause (on the test's clock, which runs fast below) sends the words.
        EXPECT_TRUE(waitUntil([&] { return countRequests("POST", "/api/notes") > creations; }, 8000));
        EXPECT_TRUE(waitUntil([&] {
            // The editor's pause before it saves, on the test's clock.
            m_clock.advance(1000);
            return serviceNoteText(noteId).contains(words);
        }, 10000)) << "at the service: " << serviceNoteText(noteId).toStdString();
    }

    // The chat's composer has the keyboard, and what is typed goes into it.
    void expectTheComposerTakesTyping()
    {
        QPlainTextEdit *composer = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            composer = visibleComposer();
            return composer && composer->hasFocus() && QGuiApplication::focusWindow() == m_window->windowHandle();
        }, 8000)) << "the keyboard is with " << describe(QApplication::focusWidget()).toStdString();
        EXPECT_TRUE(typeAsUser(QStringLiteral("rivers")));
        EXPECT_EQ(composer->toPlainText(), QStringLiteral("rivers"));
        composer->clear();
    }

    // Settings open on `tab`, its view on show.
    SettingsModal *openSettingsOn(SettingsModal::Tab tab)
    {
        WindowCommands::post(m_bus, WindowCommands::kSettings, SettingsModal::tabName(tab));
        SettingsModal *settings = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            settings = shell()->settingsPanel();
            return settings && settings->isVisible() && settings->selectedTab() == tab && settings->tabView() &&
                   settings->tabView()->isVisible();
        }, 8000)) << "Settings on " << SettingsModal::tabName(tab).toStdString();
        return settings;
    }

    // The profile view of the Settings on show, once it has loaded.
    PersonalProfileView *loadedProfileView(SettingsModal *settings)
    {
        PersonalProfileView *view = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            view = qobject_cast<PersonalProfileView *>(settings->tabView());
            return view && view->model()->loaded() && view->isEnabled();
        }, 8000)) << "the tab loaded";
        return view;
    }
};

// A menu dropped down from the menu bar, or a library row's context menu, has the keyboard
// while it is up. A link meanwhile closes it first: the note it makes, or the chat's composer,
// has the keyboard, and the words typed go there (the note's on to the service).
TEST_F(OutsideRequestJourneyTest, ALinkClosesAnOpenMenuAndWhatItOpensTakesTheTyping)
{
    JOURNEY_ON_OWN_X_SERVER("ALinkClosesAnOpenMenuAndWhatItOpensTakesTheTyping")
    prepareSeenTour();
    start();
    if (HasFatalFailure()) {
        return;
    }
    enum class Menu { menuBar, rowMenu };
    struct Case {
        Menu menu;
        const char *link;
    };
    const QList<Case> cases{{Menu::menuBar, "quillarymac://new-note"},
                            {Menu::menuBar, "quillarymac://chat"},
                            {Menu::rowMenu, "quillarymac://new-note"},
                            {Menu::rowMenu, "quillarymac://chat"}};
    int round = 0;
    for (const Case &one : cases) {
        SCOPED_TRACE(std::string(one.menu == Menu::menuBar ? "the File menu" : "a library row's menu") + ", " + one.link);
        ++round;
        QPointer<QMenu> menu;
        if (one.menu == Menu::menuBar) {
            arriveOn(Destination::home);
            QMenuBar *bar = m_window->menuBar();
            QAction *newNote = m_window->menus()->action(QStringLiteral("New Note"));
            for (QAction *title : bar->actions()) {
                if (title->menu() && title->menu()->actions().contains(newNote)) {
                    menu = title->menu();
                }
            }
            ASSERT_TRUE(menu);
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
        } else {
            arriveOn(Destination::library);
            auto *library = qobject_cast<LibraryFrame *>(shell()->page());
            ASSERT_NE(library, nullptr);
            LibraryListView *rows = library->list()->view();
            ASSERT_TRUE(waitUntil([&] { return rows->isVisible() && !m_model->library().items().isEmpty(); }, 8000));
            for (int row = 0; row < 6 && !menu; ++row) {
                const QPoint at = rows->rowRect(row).center();
                QContextMenuEvent request(QContextMenuEvent::Mouse, at, rows->viewport()->mapToGlobal(at));
                QCoreApplication::sendEvent(rows->viewport(), &request);
                menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            }
        }
        ASSERT_TRUE(waitUntil([&] { return menu && menu->isVisible() && QApplication::activePopupWidget() == menu; }))
            << "the menu is up";
        screenShot(QStringLiteral("menu-open-%1").arg(round));
        const std::optional<QString> selected = m_model->library().selectedId();
        // Not one burst of links with an earlier one: a new-note link makes a note.
        m_clock.advance(60000);
        m_app->openURLs({QString::fromLatin1(one.link)});
        EXPECT_TRUE(waitUntil([&] { return !QApplication::activePopupWidget(); })) << "the menu closed";
        if (QString::fromLatin1(one.link).endsWith(QLatin1String("new-note"))) {
            expectTheNewNoteTakesTyping(selected, QStringLiteral("Past the menu %1").arg(round));
        } else {
            expectTheComposerTakesTyping();
        }
        screenShot(QStringLiteral("menu-link-%1").arg(round));
        if (HasFatalFailure()) {
            return;
        }
    }
}

// A dialog window over the window blocks it. A second start without a link brings the window
// forward with the dialog in front of it, holding the keyboard: what is typed goes into the
// dialog, Escape closes it. A second start with a link closes the dialog as its Cancel does
// (nothing of what it asked happens) and the note the link makes takes the typing; a dialog
// holding words the user typed stays instead, in front with the keyboard, and the link does
// nothing.
TEST_F(OutsideRequestJourneyTest, ASecondStartOverEachKindOfDialog)
{
    JOURNEY_ON_OWN_X_SERVER("ASecondStartOverEachKindOfDialog")
    prepareSeenTour();
    runTask(client().createFolder(QStringLiteral("Kept folder"), std::nullopt));
    start();
    if (HasFatalFailure()) {
        return;
    }
    // An update feed that offers a newer version; the check the user starts shows its dialog.
    dev::DevServiceOptions feedOptions;
    feedOptions.devControls = true;
    dev::DevService feedService(feedOptions);
    ASSERT_TRUE(feedService.start(0));
    const QUrl feedUrl(feedService.baseUrl().toString() + QStringLiteral("/__dev/update-feed"));
    QNetworkAccessManager network;
    QNetworkRequest offer(feedUrl);
    offer.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *posted = network.post(offer, QByteArrayLiteral(R"({"version":"0.2.0","build":"3"})"));
    ASSERT_TRUE(waitUntil([posted] { return posted->isFinished(); }));
    posted->deleteLater();
    FeedUpdaterBackend::Settings feed;
    feed.feed = feedUrl;
    feed.version = QStringLiteral("0.1.0");
    feed.build = QStringLiteral("1");
    feed.rule.allowLoopbackHttp = true;
    FeedUpdaterBackend backend(feed, &network);
    UpdateCheckDialog::attach(&backend);

    enum class Kind { update, folderName, folderDelete, filePicker };
    const QList<std::pair<Kind, const char *>> kinds{{Kind::update, "the update offer"},
                                                     {Kind::folderName, "a new folder's name"},
                                                     {Kind::folderDelete, "a folder's delete question"},
                                                     {Kind::filePicker, "the import sheet's file picker"}};
    auto folders = [&]() -> FoldersPanel * {
        arriveOn(Destination::library);
        auto *library = qobject_cast<LibraryFrame *>(shell()->page());
        if (!library) {
            return nullptr;
        }
        if (!library->foldersOpen()) {
            library->toggleFolders();
        }
        return library->foldersPanel();
    };
    auto openDialog = [&](Kind kind) -> QPointer<QDialog> {
        QPointer<QDialog> dialog;
        switch (kind) {
        case Kind::update:
            arriveOn(Destination::home);
            backend.checkForUpdates();
            EXPECT_TRUE(waitUntil([&] {
                for (UpdateCheckDialog *shown : m_window->findChildren<UpdateCheckDialog *>()) {
                    if (shown->isVisible() && shown->downloadButton()->isVisible()) {
                        dialog = shown;
                    }
                }
                return dialog != nullptr;
            }, 10000));
            break;
        case Kind::folderName:
        case Kind::folderDelete: {
            FoldersPanel *panel = folders();
            if (!panel) {
                ADD_FAILURE() << "no folders panel";
                return dialog;
            }
            if (kind == Kind::folderName) {
                panel->openNewFolder(std::nullopt);
            } else {
                EXPECT_TRUE(waitUntil([&] { return !m_model->library().folders().isEmpty(); }, 8000));
                if (m_model->library().folders().isEmpty()) {
                    return dialog;
                }
                panel->openDelete(m_model->library().folders().first());
            }
            dialog = panel->openDialog();
            break;
        }
        case Kind::filePicker: {
            arriveOn(Destination::home);
            WindowCommands::post(m_bus, WindowCommands::kImport);
            ImportSheet *sheet = nullptr;
            EXPECT_TRUE(waitUntil([&] {
                sheet = shell()->importPanel();
                return sheet && sheet->isVisible() && sheet->stepAs<ImportAccessStep>();
            }, 8000));
            if (sheet && sheet->stepAs<ImportAccessStep>()) {
                sheet->stepAs<ImportAccessStep>()->chooseButton()->click();
                dialog = sheet->fileDialog();
            }
            break;
        }
        }
        EXPECT_TRUE(dialog) << "the dialog opened";
        if (dialog) {
            EXPECT_TRUE(waitUntil([&] { return dialog && QGuiApplication::focusWindow() == dialog->windowHandle(); }, 8000))
                << "the dialog has the keyboard";
        }
        return dialog;
    };

    for (const bool withLink : {false, true}) {
        for (const auto &[kind, name] : kinds) {
            SCOPED_TRACE(std::string(name) + (withLink ? ", a new-note link" : ", no link"));
            QPointer<QDialog> dialog = openDialog(kind);
            if (HasFatalFailure() || !dialog) {
                return;
            }
            const std::optional<QString> selected = m_model->library().selectedId();
            const qsizetype folderCount = m_model->library().folders().size();
            m_clock.advance(60000);
            m_app->openURLs(withLink ? QStringList{QStringLiteral("quillarymac://new-note")} : QStringList{});
            QCoreApplication::processEvents();
            if (!withLink) {
                EXPECT_TRUE(waitUntil([&] { return dialog && QGuiApplication::focusWindow() == dialog->windowHandle(); }, 8000))
                    << "the dialog kept the keyboard";
                screenShot(QStringLiteral("second-start-over-dialog-%1").arg(int(kind)));
                if (kind == Kind::folderName) {
                    typeAsUser(QStringLiteral("Typed"));
                    auto *field = dialog ? dialog->findChild<QLineEdit *>() : nullptr;
                    ASSERT_NE(field, nullptr);
                    EXPECT_EQ(field->text(), QStringLiteral("Typed"));
                }
                pressAsUser(Qt::Key_Escape);
                EXPECT_TRUE(waitUntil([&] { return !dialog || !dialog->isVisible(); })) << "Escape closed it";
            } else {
                EXPECT_TRUE(waitUntil([&] { return !dialog || !dialog->isVisible(); })) << "the dialog gave way";
                expectTheNewNoteTakesTyping(selected, QStringLiteral("Past a dialog %1").arg(int(kind)));
                // As its Cancel: nothing it asked about happened.
                EXPECT_EQ(m_model->library().folders().size(), folderCount);
                if (kind == Kind::filePicker) {
                    EXPECT_TRUE(waitUntil([&] { return !shell()->importOpen(); })) << "the import sheet gave way";
                }
            }
            if (HasFatalFailure()) {
                return;
            }
            for (int left = 0; left < 3 && SheetLayer::holding(m_window); ++left) {
                pressAsUser(Qt::Key_Escape);
            }
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // A folder's name half typed is the user's: the link waits, the dialog stays in front with
    // the keyboard and the name, and typing goes on into it.
    QPointer<QDialog> naming = openDialog(Kind::folderName);
    ASSERT_TRUE(naming);
    EXPECT_TRUE(typeAsUser(QStringLiteral("Reading")));
    const std::optional<QString> selected = m_model->library().selectedId();
    m_clock.advance(60000);
    m_app->openURLs({QStringLiteral("quillarymac://new-note")});
    QCoreApplication::processEvents();
    EXPECT_TRUE(naming && naming->isVisible()) << "the dialog with a name typed gave way";
    EXPECT_TRUE(waitUntil([&] { return naming && QGuiApplication::focusWindow() == naming->windowHandle(); }, 8000));
    EXPECT_EQ(m_model->library().selectedId(), selected) << "a note made behind the dialog";
    screenShot(QStringLiteral("second-start-over-a-typed-name"));
    typeAsUser(QStringLiteral(" list"));
    auto *field = naming ? naming->findChild<QLineEdit *>() : nullptr;
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), QStringLiteral("Reading list"));
    pressAsUser(Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !naming || !naming->isVisible(); }));
}

// Signed out, the password reset sheet (a dialog window over the sign-in screen) stays in front
// of the window a second start brings forward, with or without a link, and keeps the keyboard.
TEST_F(OutsideRequestJourneyTest, ASecondStartOverThePasswordResetSheet)
{
    JOURNEY_ON_OWN_X_SERVER("ASecondStartOverThePasswordResetSheet")
    prepareSeenTour();
    start();
    if (HasFatalFailure()) {
        return;
    }
    m_model->sessionFlow().signOut();
    NativeSignupEntry *entry = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        entry = qobject_cast<NativeSignupEntry *>(m_window->root()->currentScreen());
        return entry != nullptr;
    }, 10000)) << "signed out";
    if (entry->loginChoice() && entry->loginChoice()->isVisible()) {
        QTest::mouseClick(entry->loginChoice(), Qt::LeftButton);
    }
    SignInView *signIn = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        signIn = qobject_cast<SignInView *>(entry->signInContent());
        return signIn && signIn->isVisible();
    }));
    QTest::mouseClick(signIn->forgotPasswordButton(), Qt::LeftButton);
    QPointer<PasswordResetSheet> sheet = signIn->resetSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == sheet->windowHandle(); }, 8000));
    sheet->emailField()->setFocus(Qt::MouseFocusReason);
    QString typed;
    for (const QStringList &links : {QStringList{}, QStringList{QStringLiteral("quillarymac://new-note")},
                                     QStringList{QStringLiteral("quillarymac://home")}}) {
        SCOPED_TRACE(links.isEmpty() ? std::string("no link") : links.first().toStdString());
        m_app->openURLs(links);
        QCoreApplication::processEvents();
        EXPECT_TRUE(waitUntil([&] { return sheet && QGuiApplication::focusWindow() == sheet->windowHandle(); }, 8000))
            << "the sheet kept the keyboard";
        ASSERT_TRUE(sheet && sheet->isVisible());
        typed += QStringLiteral("ab");
        EXPECT_TRUE(typeAsUser(QStringLiteral("ab")));
        EXPECT_TRUE(sheet->emailField()->text().endsWith(typed)) << sheet->emailField()->text().toStdString();
    }
    screenShot(QStringLiteral("second-start-over-password-reset"));
}

// Settings → Memory → "Reset learned profile…": the alert goes with Settings when a link
// closes it, as its Cancel (nothing is reset); the note the link makes takes the typing.
TEST_F(OutsideRequestJourneyTest, AnAlertOverSettingsGoesWithSettings)
{
    JOURNEY_ON_OWN_X_SERVER("AnAlertOverSettingsGoesWithSettings")
    prepareSeenTour();
    start();
    if (HasFatalFailure()) {
        return;
    }
    arriveOn(Destination::home);
    SettingsModal *settings = openSettingsOn(SettingsModal::Tab::memory);
    ASSERT_NE(settings, nullptr);
    PersonalProfileView *memory = loadedProfileView(settings);
    ASSERT_NE(memory, nullptr);
    auto *reset = memory->findChild<QPushButton *>(QStringLiteral("resetLearned"));
    ASSERT_NE(reset, nullptr);
    QTest::mouseClick(reset, Qt::LeftButton);
    QPointer<SettingsAlert> alert;
    ASSERT_TRUE(waitUntil([&] { return (alert = SettingsAlert::current(m_window)) != nullptr; }));
    ASSERT_EQ(SheetLayer::holding(m_window), alert.data());
    screenShot(QStringLiteral("alert-over-settings"));
    const std::optional<QString> selected = m_model->library().selectedId();
    m_clock.advance(60000);
    m_app->openURLs({QStringLiteral("quillarymac://new-note")});
    EXPECT_TRUE(waitUntil([&] { return !alert || !alert->isVisible(); })) << "the alert outlived Settings";
    EXPECT_FALSE(shell()->settingsOpen());
    EXPECT_EQ(SheetLayer::holding(m_window), nullptr);
    expectTheNewNoteTakesTyping(selected, QStringLiteral("After the alert"));
    screenShot(QStringLiteral("after-alert-link"));
    EXPECT_EQ(countRequests("POST", "/api/profile/reset-inferred"), 0) << "the learned profile was reset";
}

// Words typed in a sheet and not yet sent or saved (a Feedback message, Profile's fields) are
// the user's: a link or the tray panel's New Note leaves the sheet up with its words and the
// keyboard, and does nothing; typing goes on in the sheet. Once the words are sent, saved or
// thrown away by the user, the same request acts.
TEST_F(OutsideRequestJourneyTest, WordsTypedInASheetHoldOffRequests)
{
    JOURNEY_ON_OWN_X_SERVER("WordsTypedInASheetHoldOffRequests")
    prepareSeenTour();
    start();
    if (HasFatalFailure()) {
        return;
    }
    QuickCaptureModel *panel = TrayController::shared().quickCapture();
    ASSERT_TRUE(panel && panel->host());
    const QList<const char *> requests{"quillarymac://new-note", "quillarymac://chat", "quillarymac://settings?tab=usage",
                                       "the tray panel's New Note"};
    auto ask = [&](const char *request) {
        m_clock.advance(60000);
        if (QString::fromLatin1(request).startsWith(QLatin1String("quillarymac:"))) {
            m_app->openURLs({QString::fromLatin1(request)});
        } else {
            panel->host()->openFromQuickCapture(QuickCaptureDestination::newNote);
        }
        QCoreApplication::processEvents();
    };

    // Feedback.
    {
        arriveOn(Destination::home);
        WindowCommands::post(m_bus, WindowCommands::kFeedback);
        QPointer<FeedbackModal> feedback;
        ASSERT_TRUE(waitUntil([&] {
            feedback = shell()->feedbackPanel();
            return feedback && feedback->isVisible() && feedback->editor()->hasFocus();
        }, 8000));
        ASSERT_TRUE(typeAsUser(QStringLiteral("Half a thought")));
        const std::optional<QString> selected = m_model->library().selectedId();
        QString message = QStringLiteral("Half a thought");
        for (const char *request : requests) {
            SCOPED_TRACE(std::string("Feedback, ") + request);
            ask(request);
            ASSERT_TRUE(feedback && feedback->isVisible()) << "the message was thrown away";
            EXPECT_EQ(shell()->feedbackPanel(), feedback.data());
            EXPECT_EQ(SheetLayer::holding(m_window), feedback.data());
            EXPECT_EQ(m_model->navigation().destination(), Destination::home);
            EXPECT_EQ(m_model->library().selectedId(), selected) << "a note made behind the sheet";
            EXPECT_FALSE(shell()->settingsOpen());
            EXPECT_TRUE(waitUntil([&] {
                return QGuiApplication::focusWindow() == m_window->windowHandle() && feedback->editor()->hasFocus();
            })) << describe(QApplication::focusWidget()).toStdString();
            EXPECT_TRUE(typeAsUser(QStringLiteral(" more")));
            message += QStringLiteral(" more");
            EXPECT_EQ(feedback->editor()->toPlainText(), message);
        }
        screenShot(QStringLiteral("feedback-holds-its-words"));
        // Thrown away by the user: the next request acts.
        pressAsUser(Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return !shell()->feedbackOpen(); }));
        ask(requests.first());
        expectTheNewNoteTakesTyping(selected, QStringLiteral("After the feedback"));
        if (HasFatalFailure()) {
            return;
        }
    }

    // Profile.
    {
        arriveOn(Destination::home);
        SettingsModal *settings = openSettingsOn(SettingsModal::Tab::profile);
        ASSERT_NE(settings, nullptr);
        PersonalProfileView *profile = loadedProfileView(settings);
        ASSERT_NE(profile, nullptr);
        QLineEdit *name = profile->nameField();
        QTest::mouseClick(name, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return name->hasFocus(); }));
        pressAsUser(Qt::Key_A, Qt::ControlModifier);
        ASSERT_TRUE(typeAsUser(QStringLiteral("Ada")));
        ASSERT_EQ(name->text(), QStringLiteral("Ada"));
        const std::optional<QString> selected = m_model->library().selectedId();
        QString typed = QStringLiteral("Ada");
        for (const char *request : requests) {
            SCOPED_TRACE(std::string("Profile, ") + request);
            ask(request);
            ASSERT_TRUE(settings && settings->isVisible()) << "the profile's words were thrown away";
            EXPECT_EQ(settings->selectedTab(), SettingsModal::Tab::profile);
            EXPECT_EQ(settings->tabView(), profile);
            EXPECT_EQ(m_model->library().selectedId(), selected) << "a note made behind the sheet";
            EXPECT_EQ(m_model->navigation().destination(), Destination::home);
            name->setFocus(Qt::MouseFocusReason);
            EXPECT_TRUE(typeAsUser(QStringLiteral("x")));
            typed += QStringLiteral("x");
            EXPECT_EQ(name->text(), typed);
        }
        screenShot(QStringLiteral("profile-holds-its-words"));
        // Saved: the next request acts.
        QTest::mouseClick(profile->saveProfileButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return profile->model()->message().has_value() && !profile->model()->busy(); }, 8000));
        ask(requests.first());
        expectTheNewNoteTakesTyping(selected, QStringLiteral("After the profile"));
        EXPECT_FALSE(shell()->settingsOpen());
    }
}

// quillarymac://library?select=ID&chat=1 opens the item's chat with its composer holding the
// keyboard, from the library page and from over Settings, for the agent's panel and the plain
// chat alike: what is typed goes into it.
TEST_F(OutsideRequestJourneyTest, AnItemChatLinkGivesItsComposerTheKeyboard)
{
    JOURNEY_ON_OWN_X_SERVER("AnItemChatLinkGivesItsComposerTheKeyboard")
    for (const bool agent : {true, false}) {
        SCOPED_TRACE(agent ? "the agent beside the item" : "the plain item chat");
        prepareSeenTour(agent);
        InstalledItemChatPanels panels(client(), m_bus);
        start();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(m_model->session().botAvailable(), agent);
        runTask(m_model->library().reload());
        ASSERT_GE(m_model->library().items().size(), 3);
        int round = 0;
        for (const bool overSettings : {false, true, true}) {
            SCOPED_TRACE(overSettings ? "over Settings" : "from the library page");
            // The item on show already the last time: the link only opens its chat.
            const QString itemId = m_model->library().items().at(std::min(round, 1)).userItemId;
            ++round;
            arriveOn(Destination::library);
            if (overSettings) {
                ASSERT_NE(openSettingsOn(SettingsModal::Tab::general), nullptr);
            }
            m_app->openURLs({QStringLiteral("quillarymac://library?select=%1&chat=1").arg(itemId)});
            QPlainTextEdit *composer = nullptr;
            ASSERT_TRUE(waitUntil([&] {
                auto *focus = qobject_cast<QPlainTextEdit *>(QApplication::focusWidget());
                QWidget *host = focus ? focus->parentWidget() : nullptr;
                while (host && host->objectName() != QLatin1String("itemChatPanelHost")) {
                    host = host->parentWidget();
                }
                composer = focus && host && focus->isVisible() ? focus : nullptr;
                return composer && m_model->library().selectedId() == itemId &&
                       QGuiApplication::focusWindow() == m_window->windowHandle();
            }, 10000)) << "the keyboard is with " << describe(QApplication::focusWidget()).toStdString();
            EXPECT_FALSE(shell()->settingsOpen());
            EXPECT_TRUE(typeAsUser(QStringLiteral("rivers")));
            EXPECT_EQ(composer->toPlainText(), QStringLiteral("rivers"));
            // Once the panel has slid in.
            EXPECT_TRUE(waitUntil([&] { return !shell()->findChild<QObject *>(QStringLiteral("itemChatSlide")); }));
            screenShot(QStringLiteral("item-chat-link-%1-%2").arg(agent).arg(round));
            composer->clear();
        }
        nextStart();
    }
}

// quillarymac://settings?tab=… while Settings is open shows the section it names, also after
// the user moved to another one.
TEST_F(OutsideRequestJourneyTest, ASettingsLinkShowsItsSectionInOpenSettings)
{
    JOURNEY_ON_OWN_X_SERVER("ASettingsLinkShowsItsSectionInOpenSettings")
    prepareSeenTour();
    start();
    if (HasFatalFailure()) {
        return;
    }
    arriveOn(Destination::home);
    QPointer<SettingsModal> settings = openSettingsOn(SettingsModal::Tab::general);
    ASSERT_TRUE(settings);
    for (const SettingsModal::Tab tab : {SettingsModal::Tab::usage, SettingsModal::Tab::privacy, SettingsModal::Tab::memory}) {
        SCOPED_TRACE(SettingsModal::tabName(tab).toStdString());
        m_app->openURLs({QStringLiteral("quillarymac://settings?tab=") + SettingsModal::tabName(tab)});
        EXPECT_TRUE(waitUntil([&] { return settings && settings->selectedTab() == tab && settings->tabView()->isVisible(); }))
            << "on " << (settings ? SettingsModal::tabName(settings->selectedTab()).toStdString() : std::string("nothing"));
        EXPECT_EQ(shell()->settingsPanel(), settings.data()) << "the same window";
        EXPECT_TRUE(waitUntil([&] { return isWithin(settings, QApplication::focusWidget()); }));
    }
    screenShot(QStringLiteral("settings-link-section"));
    // The user moves to Usage in the rail; a link without a tab shows General.
    QTest::mouseClick(settings->railRow(SettingsModal::Tab::usage), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return settings->selectedTab() == SettingsModal::Tab::usage; }));
    m_app->openURLs({QStringLiteral("quillarymac://settings")});
    EXPECT_TRUE(waitUntil([&] { return settings && settings->selectedTab() == SettingsModal::Tab::general; }));
}

// Another X client (a program of its own) has the keyboard, as after a click in it. A link
// then brings the window forward with the note it makes taking the keyboard: keys the X server
// hands out go to the note, and on to the service, none to the other program. No window
// manager runs here: the server alone decides who has the keyboard.
TEST_F(OutsideRequestJourneyTest, ALinkTakesTheKeyboardFromAnotherXClient)
{
    JOURNEY_ON_OWN_X_SERVER("ALinkTakesTheKeyboardFromAnotherXClient")
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xdotool.isEmpty()) {
        GTEST_SKIP() << "no xdotool here";
    }
    prepareSeenTour();
    start();
    if (HasFatalFailure()) {
        return;
    }
    arriveOn(Destination::home);
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == m_window->windowHandle(); }, 8000));

    QProcess holder;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kKeyboardHolderVariable), QStringLiteral("1"));
    holder.setProcessEnvironment(env);
    holder.setProcessChannelMode(QProcess::SeparateChannels);
    holder.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=KeyboardHolder.AWindowOfItsOwn")});
    ASSERT_TRUE(holder.waitForStarted(10000));
    QByteArray said;
    ASSERT_TRUE(waitUntil([&] {
        said += holder.readAllStandardOutput();
        return said.contains("holding\n") || holder.state() != QProcess::Running;
    }, 30000)) << said.toStdString();
    ASSERT_TRUE(said.contains("holding\n")) << said.toStdString() << holder.readAllStandardError().toStdString();
    EXPECT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == nullptr; }, 8000)) << "the other program has the keyboard";

    const std::optional<QString> selected = m_model->library().selectedId();
    const int creations = countRequests("POST", "/api/notes");
    m_clock.advance(60000);
    m_app->openURLs({QStringLiteral("quillarymac://new-note")});
    EditorTextView *editor = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        editor = visibleEditor();
        return m_model->library().selectedId() != selected && editor;
    }, 8000)) << "a new note on show";
    EXPECT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == m_window->windowHandle() && editor->hasFocus(); }, 8000))
        << "the window did not get the keyboard";
    const QString noteId = m_model->library().selectedId().value_or(QString());
    screenShot(QStringLiteral("link-over-another-client"));
    // Typed as at the keyboard: the X server gives the keys to whoever has its focus.
    QProcess typing;
    typing.start(xdotool, {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("Typed at the keyboard")});
    ASSERT_TRUE(typing.waitForFinished(scaledWait(30000)));
    // The keys reach the window as its event loop reads them.
    EXPECT_TRUE(waitUntil([&] { return editor->toPlainText().contains(QStringLiteral("Typed at the keyboard")); }, 8000))
        << "in the note: " << editor->toPlainText().toStdString();
    // The first key made the note: its creation reaches the service before the editor's pause
    // (on the test's clock, which runs fast below) sends the words.
    EXPECT_TRUE(waitUntil([&] { return countRequests("POST", "/api/notes") > creations; }, 8000));
    EXPECT_TRUE(waitUntil([&] {
        m_clock.advance(1000);
        return serviceNoteText(noteId).contains(QStringLiteral("Typed at the keyboard"));
    }, 10000)) << "at the service: " << serviceNoteText(noteId).toStdString();
    said += holder.readAllStandardOutput();
    EXPECT_FALSE(said.contains("typed:")) << "the other program took keys: " << said.toStdString();
    holder.terminate();
    if (!holder.waitForFinished(5000)) {
        holder.kill();
        holder.waitForFinished();
    }
}

// The other X client of the test above, in a process of its own: a text field that takes the
// keyboard as a click on it would give it, and says what it is given.
TEST(KeyboardHolder, AWindowOfItsOwn)
{
    if (qEnvironmentVariableIsEmpty(kKeyboardHolderVariable)) {
        GTEST_SKIP() << "run by ALinkTakesTheKeyboardFromAnotherXClient only";
    }
    QLineEdit field;
    field.setWindowTitle(QStringLiteral("Another program"));
    field.setGeometry(900, 40, 300, 40);
    field.show();
    ASSERT_TRUE(waitUntil([&] {
        field.activateWindow();
        return QGuiApplication::focusWindow() == field.windowHandle();
    }, 20000));
    std::fputs("holding\n", stdout);
    std::fflush(stdout);
    QObject::connect(&field, &QLineEdit::textChanged, [](const QString &text) {
        std::fprintf(stdout, "typed:%s\n", text.toUtf8().constData());
        std::fflush(stdout);
    });
    QEventLoop wait;
    QTimer::singleShot(180000, &wait, &QEventLoop::quit);
    wait.exec();
}

} // namespace
} // namespace quillary::test::outside_requests
