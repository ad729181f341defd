// Sheets and dialogs over the real window hold its keyboard: each sheet over each page, with the
// page shortcuts, Tab and Shift+Tab, typing and Escape, keys handed to the window as the window
// system hands them over; the chat page's composer on arrival; the keyboard back in the window
// after a dialog window closes (no window manager here); requests from outside the window
// while an import holds its sheet up.
#include "JourneyFixture.h"

#include "NotesFixture.h"

#include "account/NativeSignupEntry.h"
#include "agent/BotTaskNotifier.h"
#include "agent/BotThreadModel.h"
#include "app/model/FindController.h"
#include "app/ui/FocusRing.h"
#include "app/ui/LinkRefusalNotice.h"
#include "app/ui/SheetLayer.h"
#include "capture/QuickCaptureModel.h"
#include "capture/SaveBar.h"
#include "guide/UpdateCheckDialog.h"
#include "settings/SettingsControls.h"
#include "guide/UpdaterBackend.h"
#include "import/ImportChooseStep.h"
#include "import/ImportSheetSteps.h"
#include "window/FeedbackModal.h"
#include "window/AutofillField.h"
#include "window/HomeView.h"
#include "window/PasswordResetSheet.h"
#include "window/SignInView.h"
#include "window/TrayController.h"
#include "window/WhatsNewSheet.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace quillary::test {
namespace {

enum class SheetKind { settings, feedback, whatsNew, import };

const char *sheetKindName(SheetKind kind)
{
    switch (kind) {
    case SheetKind::settings: return "Settings";
    case SheetKind::feedback: return "Feedback";
    case SheetKind::whatsNew: return "What's new";
    case SheetKind::import: return "the import sheet";
    }
    return "";
}

const char *pageName(Destination page)
{
    switch (page) {
    case Destination::home: return "home";
    case Destination::library: return "library";
    case Destination::chat: return "chat";
    case Destination::map: return "map";
    }
    return "";
}

bool isWithin(const QWidget *outer, const QWidget *widget)
{
    return outer && widget && (widget == outer || outer->isAncestorOf(widget));
}

QString describe(const QWidget *widget)
{
    if (!widget) {
        return QStringLiteral("<nothing>");
    }
    return QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ') + widget->objectName();
}

// With QUILLARY_SHOT_DIR set, what the X server shows (the window and any dialog over it) is
// saved there as a PNG, for a look.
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

class SheetJourneyTest : public JourneyTest {
protected:
    void SetUp() override
    {
        JourneyTest::SetUp();
        // The ring the application draws round the control Tab or a shortcut moves to.
        m_ring = FocusRing::install(qApp);
    }

    void TearDown() override
    {
        delete m_ring;
        JourneyTest::TearDown();
    }

    // A key as the window system hands it to the window: to what has its keyboard, shortcuts
    // first.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(m_window->windowHandle(), key, modifiers);
    }

    void typeThroughWindow(const QString &text)
    {
        for (const QChar letter : text) {
            QTest::keyClick(m_window->windowHandle(), letter.toLatin1());
        }
    }

    bool isOpen(SheetKind kind) const
    {
        switch (kind) {
        case SheetKind::settings: return shell()->settingsOpen();
        case SheetKind::feedback: return shell()->feedbackOpen();
        case SheetKind::whatsNew: return shell()->whatsNewOpen();
        case SheetKind::import: return shell()->importOpen();
        }
        return false;
    }

    QWidget *sheetOf(SheetKind kind) const
    {
        switch (kind) {
        case SheetKind::settings: return shell()->settingsPanel();
        case SheetKind::feedback: return shell()->feedbackPanel();
        case SheetKind::whatsNew: return shell()->whatsNewSheet();
        case SheetKind::import: return shell()->importPanel();
        }
        return nullptr;
    }

    // Opens the sheet as the rail or the menu does.
    QWidget *open(SheetKind kind)
    {
        switch (kind) {
        case SheetKind::settings:
            QTest::mouseClick(shell()->rail()->settingsButton(), Qt::LeftButton);
            break;
        case SheetKind::feedback:
            QTest::mouseClick(shell()->rail()->feedbackButton(), Qt::LeftButton);
            break;
        case SheetKind::whatsNew:
            QTest::mouseClick(shell()->rail()->whatsNewButton(), Qt::LeftButton);
            break;
        case SheetKind::import:
            m_window->menus()->action(QStringLiteral("Import from Apple Notes…"))->trigger();
            break;
        }
        QWidget *sheet = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            sheet = sheetOf(kind);
            return sheet && sheet->isVisible();
        }, 8000)) << sheetKindName(kind) << " opened";
        return sheet;
    }

    // The page on show, with the keyboard where a user has it there: the home page's link
    // field, the chat's composer; the library and the map have no field that takes it.
    QWidget *arriveOn(Destination page)
    {
        m_model->navigation().navigate(page);
        EXPECT_TRUE(waitUntil([&] {
            return m_model->navigation().destination() == page && shell()->page() && shell()->page()->isVisible();
        }, 8000)) << pageName(page);
        QWidget *typing = nullptr;
        if (page == Destination::home) {
            auto *home = qobject_cast<HomeView *>(shell()->page());
            typing = home ? home->saveBar()->linkField() : nullptr;
        } else if (page == Destination::chat) {
            EXPECT_TRUE(waitUntil([&] { return (typing = visibleComposer()) != nullptr; }, 8000)) << "the composer";
        }
        if (typing) {
            typing->setFocus(Qt::MouseFocusReason);
            EXPECT_TRUE(waitUntil([&] { return typing->hasFocus(); }));
        }
        return typing;
    }

    // The text a typing control of the page holds.
    static QString textOf(QWidget *typing)
    {
        if (auto *line = qobject_cast<QLineEdit *>(typing)) {
            return line->text();
        }
        if (auto *plain = qobject_cast<QPlainTextEdit *>(typing)) {
            return plain->toPlainText();
        }
        return {};
    }

    // The requests that change something at the service, from the log's entry `from` on.
    QStringList writesSince(int from)
    {
        QStringList writes;
        const QList<dev::LoggedRequest> entries = service().requestLog().entries();
        for (qsizetype i = from; i < entries.size(); ++i) {
            if (entries.at(i).method != "GET") {
                writes << QString::fromLatin1(entries.at(i).method + ' ' + entries.at(i).rawPath);
            }
        }
        return writes;
    }

    // Tab (or Shift+Tab) round the sheet: every control it reaches is inside the sheet, and it
    // comes back round to where it started.
    void expectTabGoesRound(QWidget *sheet, bool forward)
    {
        SCOPED_TRACE(forward ? "Tab" : "Shift+Tab");
        QList<QWidget *> reached;
        bool round = false;
        for (int step = 0; step < 100 && !round; ++step) {
            press(Qt::Key_Tab, forward ? Qt::NoModifier : Qt::ShiftModifier);
            QWidget *focus = QApplication::focusWidget();
            ASSERT_TRUE(isWithin(sheet, focus)) << "step " << step + 1 << " reached " << describe(focus).toStdString();
            round = !reached.isEmpty() && focus == reached.first();
            reached.append(focus);
        }
        EXPECT_TRUE(round) << "Tab did not come back round in 100 steps";
    }

    // Tab and Shift+Tab out of each text box of the sheet on show move the keyboard on, and
    // type nothing into the box.
    void expectTabLeavesTextBoxes(QWidget *sheet)
    {
        QList<QWidget *> boxes;
        for (QPlainTextEdit *box : sheet->findChildren<QPlainTextEdit *>()) {
            if (box->isVisible() && !box->isReadOnly()) {
                boxes << box;
            }
        }
        for (QTextEdit *box : sheet->findChildren<QTextEdit *>()) {
            if (box->isVisible() && !box->isReadOnly()) {
                boxes << box;
            }
        }
        for (QWidget *box : std::as_const(boxes)) {
            for (const Qt::KeyboardModifiers modifiers : {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
                box->setFocus(Qt::MouseFocusReason);
                ASSERT_TRUE(waitUntil([&] { return box->hasFocus(); })) << describe(box).toStdString();
                const QString before = textOf(box);
                press(Qt::Key_Tab, modifiers);
                EXPECT_NE(QApplication::focusWidget(), box)
                    << (modifiers ? "Shift+Tab" : "Tab") << " stayed in " << describe(box).toStdString();
                EXPECT_TRUE(isWithin(sheet, QApplication::focusWidget()));
                EXPECT_EQ(textOf(box), before) << "typed into " << describe(box).toStdString();
            }
        }
    }

    // A menu bar item chosen with the pointer, as a user does: a click on its menu's title, then
    // one on the item in the menu that opens. A greyed item takes no click, and its menu is
    // then closed with Escape.
    void clickMenuItem(const QString &text)
    {
        QAction *item = m_window->menus()->action(text);
        ASSERT_NE(item, nullptr) << text.toStdString();
        QMenuBar *bar = m_window->menuBar();
        QMenu *menu = nullptr;
        for (QAction *title : bar->actions()) {
            if (title->menu() && title->menu()->actions().contains(item)) {
                menu = title->menu();
            }
        }
        ASSERT_NE(menu, nullptr) << text.toStdString();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
        ASSERT_TRUE(waitUntil([&] { return menu->isVisible() && !menu->actionGeometry(item).isEmpty(); }))
            << "the menu of " << text.toStdString() << " opened";
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
        if (menu->isVisible()) {
            QTest::keyClick(menu, Qt::Key_Escape);
        }
        ASSERT_TRUE(waitUntil([&] { return !menu->isVisible() && !QApplication::activePopupWidget(); }));
        QCoreApplication::processEvents();
    }

    // The chat's composer has the keyboard, and what is typed goes into it.
    void expectTheComposerTakesTyping()
    {
        QPlainTextEdit *composer = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            composer = visibleComposer();
            return composer && composer->hasFocus();
        }, 8000)) << "the keyboard is with " << describe(QApplication::focusWidget()).toStdString();
        typeThroughWindow(QStringLiteral("rivers"));
        EXPECT_EQ(composer->toPlainText(), QStringLiteral("rivers"));
        composer->clear();
    }

    // A new note (not `before`) is on show with the keyboard in its body: what is typed goes
    // into it, and on to the service.
    void expectTheNewNoteTakesTyping(const std::optional<QString> &before, const QString &words)
    {
        EditorTextView *editor = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            editor = visibleEditor();
            return m_model->library().selectedId() != before && editor && editor->hasFocus();
        }, 8000)) << "the new note's body has the keyboard, not " << describe(QApplication::focusWidget()).toStdString();
        const QString noteId = m_model->library().selectedId().value_or(QString());
        typeThroughWindow(words);
        EXPECT_TRUE(waitUntil([&] {
            // The editor's pause before it saves, on the test's clock.
            m_clock.advance(1000);
            return serviceNoteText(noteId).contains(words);
        }, 10000)) << "at the service: " << serviceNoteText(noteId).toStdString();
    }

    // Escape, as a user closes a sheet still up.
    void escapeAnySheetLeft()
    {
        if (SheetLayer::holding(m_window)) {
            press(Qt::Key_Escape);
            EXPECT_TRUE(waitUntil([&] { return !SheetLayer::holding(m_window); })) << "Escape closed the sheet";
        }
    }

    // One sheet over one page: it holds the keyboard until Escape closes it, and the page
    // behind takes no shortcut and no key meanwhile.
    void sheetOverPage(SheetKind kind, Destination page)
    {
        SCOPED_TRACE(std::string(sheetKindName(kind)) + " over the " + pageName(page) + " page");
        QPointer<QWidget> typing = arriveOn(page);
        const std::optional<QString> selected = m_model->library().selectedId();
        const int logStart = service().requestLog().size();
        QPointer<QWidget> sheet = open(kind);
        ASSERT_TRUE(sheet);
        EXPECT_TRUE(waitUntil([&] { return isWithin(sheet, QApplication::focusWidget()); }))
            << "the sheet took the keyboard: " << describe(QApplication::focusWidget()).toStdString();
        if (auto *feedback = qobject_cast<FeedbackPanel *>(sheet.data())) {
            // Words typed as the sheet opens are the message.
            EXPECT_EQ(QApplication::focusWidget(), feedback->editor()) << describe(QApplication::focusWidget()).toStdString();
            typeThroughWindow(QStringLiteral("Straight in"));
            EXPECT_EQ(feedback->editor()->toPlainText(), QStringLiteral("Straight in"));
            feedback->editor()->clear();
        }
        screenShot(QStringLiteral("sheet-%1-over-%2").arg(int(kind)).arg(QString::fromLatin1(pageName(page))));

        // The page shortcuts (and New Note, Find, Save Something) act on nothing behind it.
        for (const auto &[key, modifiers] : QList<std::pair<Qt::Key, Qt::KeyboardModifiers>>{
                 {Qt::Key_1, Qt::ControlModifier},
                 {Qt::Key_2, Qt::ControlModifier},
                 {Qt::Key_3, Qt::ControlModifier},
                 {Qt::Key_4, Qt::ControlModifier},
                 {Qt::Key_N, Qt::ControlModifier},
                 {Qt::Key_F, Qt::ControlModifier},
                 {Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier}}) {
            press(key, modifiers);
            QCoreApplication::processEvents();
            EXPECT_EQ(m_model->navigation().destination(), page) << "Ctrl+" << QKeySequence(key).toString().toStdString();
            EXPECT_TRUE(isOpen(kind) && sheet && sheet->isVisible());
            EXPECT_TRUE(isWithin(sheet, QApplication::focusWidget()))
                << describe(QApplication::focusWidget()).toStdString();
            // No ring round the sheet, which covers the whole window.
            EXPECT_TRUE(!m_ring->target() || (isWithin(sheet, m_ring->target()) && m_ring->target() != sheet))
                << "a ring round " << describe(m_ring->target()).toStdString();
        }
        EXPECT_EQ(m_model->library().selectedId(), selected) << "New Note made a note behind the sheet";
        EXPECT_FALSE(FindController::shared().isOpen());

        expectTabLeavesTextBoxes(sheet);
        expectTabGoesRound(sheet, true);
        expectTabGoesRound(sheet, false);

        // Words and Return where no control takes them (the panel itself) stop at the sheet.
        sheet->setFocus(Qt::MouseFocusReason);
        typeThroughWindow(QStringLiteral("https://example.com/typed-behind"));
        press(Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_EQ(m_model->navigation().destination(), page);
        if (typing) {
            EXPECT_EQ(textOf(typing), QString()) << "the words reached the page behind";
        }

        // Escape from the sheet's last control closes it.
        sheet->setFocus(Qt::MouseFocusReason);
        press(Qt::Key_Tab, Qt::ShiftModifier);
        const QWidget *deep = QApplication::focusWidget();
        EXPECT_TRUE(isWithin(sheet, deep)) << describe(deep).toStdString();
        press(Qt::Key_Escape);
        EXPECT_TRUE(waitUntil([&] { return !isOpen(kind); })) << "Escape from " << describe(deep).toStdString();
        // The keyboard is back where it was.
        if (typing) {
            EXPECT_TRUE(waitUntil([&] { return typing && typing->hasFocus(); }))
                << describe(QApplication::focusWidget()).toStdString();
        }
        const QStringList writes = writesSince(logStart);
        EXPECT_TRUE(writes.isEmpty()) << writes.join(QStringLiteral(", ")).toStdString();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The demo account as a user who has seen the tour: nothing takes the keyboard from what
    // the sheet gave it back to.
    void prepareSeenTour(Work work)
    {
        prepare(work);
        runTask(client().completeTour(QStringLiteral("mac"), QStringLiteral("skipped")));
    }

    void sheetOverEachPage(SheetKind kind)
    {
        prepareSeenTour(Work::newNote);
        start();
        if (HasFatalFailure()) {
            return;
        }
        for (const Destination page : {Destination::home, Destination::library, Destination::chat, Destination::map}) {
            sheetOverPage(kind, page);
            if (HasFatalFailure()) {
                return;
            }
        }
    }

    FocusRing *m_ring = nullptr;
};

TEST_F(SheetJourneyTest, SettingsOverEachPage)
{
    JOURNEY_ON_OWN_X_SERVER("SettingsOverEachPage")
    sheetOverEachPage(SheetKind::settings);
}

TEST_F(SheetJourneyTest, FeedbackOverEachPage)
{
    JOURNEY_ON_OWN_X_SERVER("FeedbackOverEachPage")
    sheetOverEachPage(SheetKind::feedback);
}

TEST_F(SheetJourneyTest, WhatsNewOverEachPage)
{
    JOURNEY_ON_OWN_X_SERVER("WhatsNewOverEachPage")
    ASSERT_FALSE(ReleaseHighlights::all().isEmpty());
    sheetOverEachPage(SheetKind::whatsNew);
}

TEST_F(SheetJourneyTest, TheImportSheetOverEachPage)
{
    JOURNEY_ON_OWN_X_SERVER("TheImportSheetOverEachPage")
    sheetOverEachPage(SheetKind::import);
}

// Each sheet over each page. The menu bar's commands, chosen with the pointer, do there what
// their shortcuts do: nothing behind the sheet, which keeps the keyboard. Then a request from
// outside the window, in turn a link handed over by a second start (a new note, the chat,
// Settings on another section) and the tray panel's New Note: what it makes or opens is in
// front and has the keyboard once the sheets it displaced are gone (Escape closes any that is
// still up), and the words typed go into it, a note's on to the service.
TEST_F(SheetJourneyTest, MenuClicksAndLinksOverEachSheetOnEachPage)
{
    JOURNEY_ON_OWN_X_SERVER("MenuClicksAndLinksOverEachSheetOnEachPage")
    ASSERT_FALSE(ReleaseHighlights::all().isEmpty());
    prepareSeenTour(Work::newNote);
    start();
    if (HasFatalFailure()) {
        return;
    }
    const QStringList menuCommands{QStringLiteral("Home"),          QStringLiteral("Library"),
                                   QStringLiteral("Quillary"),      QStringLiteral("Map"),
                                   QStringLiteral("New Note"),      QStringLiteral("Save Something…"),
                                   QStringLiteral("Search Library"), QStringLiteral("Settings…")};
    // The links, and the tray panel's New Note, a request from outside the window too.
    enum class Link { newNote, chat, settings, panelNote };
    const QList<SheetKind> sheets{SheetKind::settings, SheetKind::feedback, SheetKind::whatsNew, SheetKind::import};
    const QList<Destination> pages{Destination::home, Destination::library, Destination::chat, Destination::map};
    int round = 0;
    for (qsizetype s = 0; s < sheets.size(); ++s) {
        for (qsizetype p = 0; p < pages.size(); ++p, ++round) {
            const SheetKind kind = sheets.at(s);
            const Destination page = pages.at(p);
            // Each sheet and each page meet each link.
            const Link link = Link((s + p) % 4);
            SCOPED_TRACE(std::string(sheetKindName(kind)) + " over the " + pageName(page) + " page, link " +
                         std::to_string(int(link)));
            QPointer<QWidget> typing = arriveOn(page);
            const std::optional<QString> selected = m_model->library().selectedId();
            QPointer<QWidget> sheet = open(kind);
            ASSERT_TRUE(sheet);
            if (round == 0) {
                screenShot(QStringLiteral("menu-over-sheet"));
            }
            for (const QString &command : menuCommands) {
                SCOPED_TRACE(command.toStdString());
                clickMenuItem(command);
                if (HasFatalFailure()) {
                    return;
                }
                EXPECT_EQ(m_model->navigation().destination(), page);
                EXPECT_EQ(m_model->library().selectedId(), selected) << "a note made behind the sheet";
                EXPECT_TRUE(sheet && sheet->isVisible());
                EXPECT_EQ(SheetLayer::holding(m_window), sheet.data()) << "another sheet in front";
                EXPECT_TRUE(isWithin(sheet, QApplication::focusWidget())) << describe(QApplication::focusWidget()).toStdString();
            }
            EXPECT_FALSE(FindController::shared().isOpen());

            switch (link) {
            case Link::newNote:
            case Link::panelNote: {
                // Not one burst of links with the last one: this one makes a note.
                m_clock.advance(60000);
                if (link == Link::newNote) {
                    m_app->openURLs({QStringLiteral("quillarymac://new-note")});
                } else {
                    QuickCaptureModel *panel = TrayController::shared().quickCapture();
                    ASSERT_TRUE(panel && panel->host());
                    panel->host()->openFromQuickCapture(QuickCaptureDestination::newNote);
                }
                // The note is made and on show (behind any sheet still up) before the user goes on.
                ASSERT_TRUE(waitUntil([&] {
                    return m_model->library().selectedId() != selected && visibleEditor() != nullptr;
                }, 8000)) << "a new note on show";
                escapeAnySheetLeft();
                expectTheNewNoteTakesTyping(selected, QStringLiteral("Linked words %1").arg(round));
                if (HasFatalFailure()) {
                    return;
                }
                break;
            }
            case Link::chat: {
                m_app->openURLs({QStringLiteral("quillarymac://chat")});
                ASSERT_TRUE(waitUntil([&] { return visibleComposer() != nullptr; }, 8000)) << "the chat on show";
                escapeAnySheetLeft();
                expectTheComposerTakesTyping();
                if (HasFatalFailure()) {
                    return;
                }
                break;
            }
            case Link::settings: {
                m_app->openURLs({QStringLiteral("quillarymac://settings?tab=usage")});
                SettingsModal *settings = nullptr;
                // Settings, open already or opening now, shows the link's section.
                ASSERT_TRUE(waitUntil([&] {
                    settings = shell()->settingsPanel();
                    return settings && settings->isVisible() && settings->selectedTab() == SettingsModal::Tab::usage;
                }, 8000));
                if (round == 2) {
                    screenShot(QStringLiteral("settings-link-over-a-sheet"));
                }
                EXPECT_EQ(SheetLayer::holding(m_window), settings) << "Settings is not the sheet in front";
                EXPECT_TRUE(waitUntil([&] { return isWithin(settings, QApplication::focusWidget()); }))
                    << describe(QApplication::focusWidget()).toStdString();
                press(Qt::Key_Escape);
                EXPECT_TRUE(waitUntil([&] { return !shell()->settingsOpen(); })) << "Escape closed Settings";
                EXPECT_EQ(SheetLayer::holding(m_window), nullptr) << "a sheet left behind Settings";
                if (typing) {
                    EXPECT_TRUE(waitUntil([&] { return typing && typing->hasFocus(); }))
                        << describe(QApplication::focusWidget()).toStdString();
                }
                break;
            }
            }
            // Whatever is left up goes before the next round.
            for (int left = 0; left < 4 && SheetLayer::holding(m_window); ++left) {
                press(Qt::Key_Escape);
            }
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
}

// Each section of Settings chosen in its rail with the pointer, then Escape: the window closes,
// and what is typed before it does stays in it.
TEST_F(SheetJourneyTest, SettingsClosesWithEscapeInEachSection)
{
    JOURNEY_ON_OWN_X_SERVER("SettingsClosesWithEscapeInEachSection")
    prepareSeenTour(Work::newNote);
    start();
    if (HasFatalFailure()) {
        return;
    }
    QPointer<QWidget> typing = arriveOn(Destination::home);
    ASSERT_TRUE(typing);
    const int logStart = service().requestLog().size();
    for (const SettingsModal::Tab tab : {SettingsModal::Tab::general, SettingsModal::Tab::profile,
                                         SettingsModal::Tab::memory, SettingsModal::Tab::usage,
                                         SettingsModal::Tab::privacy}) {
        SCOPED_TRACE(SettingsModal::tabName(tab).toStdString());
        QPointer<QWidget> sheet = open(SheetKind::settings);
        ASSERT_TRUE(sheet);
        SettingsModal *settings = shell()->settingsPanel();
        QAbstractButton *row = settings->railRow(tab);
        ASSERT_NE(row, nullptr);
        QTest::mouseClick(row, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return settings->selectedTab() == tab && settings->tabView()->isVisible(); }));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        screenShot(QStringLiteral("settings-") + SettingsModal::tabName(tab));
        // The row chosen keeps the keyboard, now drawn as the selected one.
        EXPECT_EQ(QApplication::focusWidget(), settings->railRow(tab)) << describe(QApplication::focusWidget()).toStdString();
        expectTabLeavesTextBoxes(settings);
        settings->railRow(tab)->setFocus(Qt::MouseFocusReason);
        press(Qt::Key_1, Qt::ControlModifier);
        press(Qt::Key_2, Qt::ControlModifier);
        EXPECT_EQ(m_model->navigation().destination(), Destination::home);
        typeThroughWindow(QStringLiteral("https://example.com/behind"));
        press(Qt::Key_Return);
        EXPECT_EQ(textOf(typing), QString()) << "typed into the home page's field";
        press(Qt::Key_Escape);
        EXPECT_TRUE(waitUntil([&] { return !shell()->settingsOpen(); })) << "Escape closed Settings";
        if (shell()->settingsOpen()) {
            shell()->settingsPanel()->runClose();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    const QStringList writes = writesSince(logStart);
    EXPECT_TRUE(writes.isEmpty()) << writes.join(QStringLiteral(", ")).toStdString();
}

// Ctrl+3 and the rail's Chat both leave the keyboard in the composer, for the agent's chat and
// the library chat alike: what is typed at once goes in.
TEST_F(SheetJourneyTest, ArrivingOnTheChatPageTheComposerTakesTheKeyboard)
{
    JOURNEY_ON_OWN_X_SERVER("ArrivingOnTheChatPageTheComposerTakesTheKeyboard")
    for (const bool agent : {true, false}) {
        SCOPED_TRACE(agent ? "the agent's chat" : "the library chat");
        prepareSeenTour(agent ? Work::chatQuestion : Work::libraryAnswer);
        start();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(m_model->session().botAvailable(), agent);
        for (const bool byRail : {false, true}) {
            SCOPED_TRACE(byRail ? "by the rail" : "by Ctrl+3");
            arriveOn(Destination::home);
            if (byRail) {
                const QList<Rail::Entry> &entries = Rail::nav();
                for (qsizetype i = 0; i < entries.size(); ++i) {
                    if (entries.at(i).destination == Destination::chat) {
                        QTest::mouseClick(shell()->rail()->entryButtons().at(i), Qt::LeftButton);
                    }
                }
            } else {
                press(Qt::Key_3, Qt::ControlModifier);
            }
            expectTheComposerTakesTyping();
            if (HasFatalFailure()) {
                return;
            }
        }
        nextStart();
    }
}

// The link notice's OK and the update dialog's "Not Now": the keyboard goes back to the main
// window, to the field that had it, with no window manager to give it back.
TEST_F(SheetJourneyTest, TheKeyboardComesBackAfterADialogWindowCloses)
{
    JOURNEY_ON_OWN_X_SERVER("TheKeyboardComesBackAfterADialogWindowCloses")
    prepareSeenTour(Work::newNote);
    start();
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == m_window->windowHandle(); }, 8000))
        << "the window has the keyboard at start";
    QPointer<QWidget> field = arriveOn(Destination::home);
    ASSERT_TRUE(field);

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
    ASSERT_EQ(posted->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    posted->deleteLater();
    FeedUpdaterBackend::Settings feed;
    feed.feed = feedUrl;
    feed.version = QStringLiteral("0.1.0");
    feed.build = QStringLiteral("1");
    feed.rule.allowLoopbackHttp = true;
    FeedUpdaterBackend backend(feed, &network);
    UpdateCheckDialog::attach(&backend);

    for (const bool notice : {true, false}) {
        SCOPED_TRACE(notice ? "the link notice" : "the update dialog");
        QPointer<QDialog> dialog;
        QAbstractButton *close = nullptr;
        if (notice) {
            showLinkRefusal(QUrl(QStringLiteral("https://example.com/nowhere")));
            ASSERT_TRUE(waitUntil([&] {
                for (LinkRefusalNotice *shown : m_window->findChildren<LinkRefusalNotice *>()) {
                    if (shown->isVisible()) {
                        dialog = shown;
                        close = shown->okButton();
                    }
                }
                return dialog != nullptr;
            }));
        } else {
            backend.checkForUpdates();
            ASSERT_TRUE(waitUntil([&] {
                for (UpdateCheckDialog *shown : m_window->findChildren<UpdateCheckDialog *>()) {
                    if (shown->isVisible() && shown->downloadButton()->isVisible()) {
                        dialog = shown;
                        close = shown->closeButton();
                    }
                }
                return dialog != nullptr;
            }, 10000));
            EXPECT_EQ(close->text(), QStringLiteral("Not Now"));
        }
        // The dialog has the keyboard while it is up, as its window system gave it.
        ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == dialog->windowHandle(); }, 8000));
        screenShot(notice ? QStringLiteral("dialog-link-notice") : QStringLiteral("dialog-update"));
        QTest::mouseClick(close, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !dialog || !dialog->isVisible(); }));
        EXPECT_TRUE(waitUntil([&] {
            return QGuiApplication::focusWindow() == m_window->windowHandle() && field && field->hasFocus();
        }, 8000)) << "the keyboard is with "
                  << (QGuiApplication::focusWindow() ? QGuiApplication::focusWindow()->objectName().toStdString()
                                                     : std::string("no window"))
                  << ", " << describe(QApplication::focusWidget()).toStdString();
        typeThroughWindow(QStringLiteral("x"));
        EXPECT_EQ(textOf(field), QStringLiteral("x"));
        static_cast<QLineEdit *>(field.data())->clear();
    }
}

// The password reset sheet over the sign-in screen, a dialog window of its own: it holds the
// keyboard (Tab goes round its controls, keys for the window behind do nothing there), Escape
// from its field closes it, and the keyboard comes back to the sign-in field that had it.
TEST_F(SheetJourneyTest, ThePasswordResetSheetHoldsTheKeyboardAndGivesItBack)
{
    JOURNEY_ON_OWN_X_SERVER("ThePasswordResetSheetHoldsTheKeyboardAndGivesItBack")
    prepareSeenTour(Work::newNote);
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
    QPointer<QLineEdit> email = signIn->emailField();
    QTest::mouseClick(email, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return email->hasFocus(); }));
    typeThroughWindow(QStringLiteral("reader"));
    ASSERT_EQ(email->text(), QStringLiteral("reader"));

    QTest::mouseClick(signIn->forgotPasswordButton(), Qt::LeftButton);
    QPointer<PasswordResetSheet> sheet = signIn->resetSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == sheet->windowHandle(); }, 8000));
    screenShot(QStringLiteral("dialog-password-reset"));
    QWindow *sheetWindow = sheet->windowHandle();
    for (int step = 1; step <= 8; ++step) {
        QTest::keyClick(sheetWindow, Qt::Key_Tab, step % 2 ? Qt::NoModifier : Qt::ShiftModifier);
        EXPECT_TRUE(isWithin(sheet, QApplication::focusWidget())) << step << describe(QApplication::focusWidget()).toStdString();
    }
    // Keys for the window behind it go nowhere while it is up.
    typeThroughWindow(QStringLiteral("zz"));
    press(Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(email->text(), QStringLiteral("reader"));
    sheet->emailField()->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(sheetWindow, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !sheet || !sheet->isVisible(); })) << "Escape from the field closed it";
    EXPECT_TRUE(waitUntil([&] {
        return QGuiApplication::focusWindow() == m_window->windowHandle() && email && email->hasFocus();
    }, 8000)) << describe(QApplication::focusWidget()).toStdString();
    typeThroughWindow(QStringLiteral("@example.com"));
    EXPECT_EQ(email->text(), QStringLiteral("reader@example.com"));
}

// An alert over Settings (a question before a change) is the sheet in front: it has the
// keyboard, Tab goes round its buttons, and Escape answers it with its cancel and gives the
// keyboard back to Settings, which a second Escape closes.
TEST_F(SheetJourneyTest, AnAlertOverSettingsHoldsTheKeyboardUntilItCloses)
{
    JOURNEY_ON_OWN_X_SERVER("AnAlertOverSettingsHoldsTheKeyboardUntilItCloses")
    prepareSeenTour(Work::newNote);
    start();
    if (HasFatalFailure()) {
        return;
    }
    arriveOn(Destination::home);
    QPointer<QWidget> settings = open(SheetKind::settings);
    ASSERT_TRUE(settings);
    QWidget *anchor = shell()->settingsPanel()->tabView();
    bool cancelled = false;
    QPointer<SettingsAlert> alert = SettingsAlert::present(
        anchor, QStringLiteral("A question"), QStringLiteral("Asked over Settings."),
        {{QStringLiteral("Cancel"), SettingsAlert::Role::cancel, [&cancelled] { cancelled = true; }},
         {QStringLiteral("Go ahead"), SettingsAlert::Role::destructive, [] {}}});
    ASSERT_TRUE(alert);
    EXPECT_TRUE(waitUntil([&] { return isWithin(alert, QApplication::focusWidget()); }))
        << describe(QApplication::focusWidget()).toStdString();
    for (int step = 1; step <= 6; ++step) {
        press(Qt::Key_Tab, step % 2 ? Qt::NoModifier : Qt::ShiftModifier);
        EXPECT_TRUE(isWithin(alert, QApplication::focusWidget())) << step << describe(QApplication::focusWidget()).toStdString();
    }
    press(Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !alert || !alert->isVisible(); }));
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(shell()->settingsOpen());
    EXPECT_TRUE(waitUntil([&] { return isWithin(settings, QApplication::focusWidget()); }))
        << describe(QApplication::focusWidget()).toStdString();
    press(Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !shell()->settingsOpen(); }));
}

// An import running holds its sheet up, and nothing can close it. A request from outside the
// window meanwhile (a link, the tray panel's, a task notice's "Open") brings the window forward
// with the sheet and its progress as they were, and does nothing behind it: no note made, no
// page, Settings or chat opened; what is typed then goes nowhere behind the sheet. Once an
// import has ended, the same request acts.
TEST_F(SheetJourneyTest, RequestsFromOutsideWaitWhileAnImportRuns)
{
    JOURNEY_ON_OWN_X_SERVER("RequestsFromOutsideWaitWhileAnImportRuns")
    prepareSeenTour(Work::newNote);
    start();
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_FALSE(m_model->library().items().isEmpty());
    const QString itemId = m_model->library().items().first().userItemId;
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    // Each import brings notes of its own, new to the library.
    int imports = 0;
    auto import = [&]() -> QPointer<ImportSheet> {
        const QString database = files.filePath(QStringLiteral("NoteStore-%1.sqlite").arg(++imports));
        notes::Database notesOnDisk = notes::demoDatabase(3, 200, 600, quint32(imports));
        for (notes::NoteRow &note : notesOnDisk.notes) {
            note.identifier = QStringLiteral("import-%1-note-%2").arg(imports).arg(note.pk);
        }
        EXPECT_EQ(notes::writeDatabase(database, notesOnDisk), QString());
        QPointer<ImportSheet> sheet = qobject_cast<ImportSheet *>(open(SheetKind::import));
        if (!sheet) {
            return sheet;
        }
        sheet->importer()->setTemporaryRoot(files.path());
        sheet->stepAs<ImportAccessStep>()->chooseButton()->click();
        EXPECT_NE(sheet->fileDialog(), nullptr);
        if (!sheet->fileDialog()) {
            return nullptr;
        }
        sheet->fileDialog()->selectFile(database);
        static_cast<QDialog *>(sheet->fileDialog())->accept();
        EXPECT_TRUE(waitUntil([&] { return sheet->importer()->step() == AppleNotesImporter::Step::choose; }, 20000));
        if (!sheet->chooseStep() || !sheet->chooseStep()->importButton()->isEnabled()) {
            ADD_FAILURE() << "no notes to import";
            return nullptr;
        }
        sheet->chooseStep()->importButton()->click();
        return sheet;
    };
    // Another application's window, which has the keyboard when the request comes.
    QLineEdit elsewhere;
    elsewhere.setWindowTitle(QStringLiteral("Elsewhere"));
    elsewhere.setGeometry(40, 40, 200, 30);

    enum class Request { newNote, chat, usage, library, import, panelNote, panelSettings, panelItem, noticeOpen };
    struct Case {
        Request request;
        const char *name;
    };
    const QList<Case> cases{{Request::newNote, "quillarymac://new-note"},
                            {Request::chat, "quillarymac://chat"},
                            {Request::usage, "quillarymac://settings?tab=usage"},
                            {Request::library, "quillarymac://library"},
                            {Request::import, "quillarymac://import"},
                            {Request::panelNote, "the tray panel's New Note"},
                            {Request::panelSettings, "the tray panel's Settings"},
                            {Request::panelItem, "an item opened from the tray panel"},
                            {Request::noticeOpen, "a task notice's Open"}};
    QuickCaptureModel *panel = TrayController::shared().quickCapture();
    ASSERT_TRUE(panel && panel->host());
    const QString conversation = QStringLiteral("conversation-from-a-notice");
    auto ask = [&](const Case &one) {
        // Not one burst of links with an earlier one: a new-note link makes a note.
        m_clock.advance(60000);
        switch (one.request) {
        case Request::panelNote: panel->host()->openFromQuickCapture(QuickCaptureDestination::newNote); break;
        case Request::panelSettings: panel->host()->openSettings(); break;
        case Request::panelItem: panel->host()->openItem(itemId); break;
        case Request::noticeOpen: Q_EMIT BotDesktopNotifier::shared().openRequested(conversation); break;
        default: m_app->openURLs({QString::fromLatin1(one.name)}); break;
        }
    };

    // Every request while one import is under way, its first batch held at the service.
    {
        QPointer<QWidget> typing = arriveOn(Destination::home);
        ASSERT_TRUE(typing);
        const std::optional<QString> selected = m_model->library().selectedId();
        const qsizetype rows = m_model->library().items().size();
        const std::optional<QString> loaded = shell()->bot()->conversationId();
        const int logStart = service().requestLog().size();
        service().faults().hangNext("POST", "/api/import/apple-notes");
        QPointer<ImportSheet> sheet = import();
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(waitUntil([&] {
            return !service().requestLog().matching("POST", "/api/import/apple-notes").isEmpty();
        }, 20000)) << "the batch reached the service";
        ASSERT_EQ(sheet->importer()->step(), AppleNotesImporter::Step::importing);
        auto *progress = sheet->stepAs<ImportProgressStep>();
        ASSERT_NE(progress, nullptr);
        const QString heading = progress->heading()->text();
        for (const Case &one : cases) {
            SCOPED_TRACE(one.name);
            elsewhere.show();
            elsewhere.activateWindow();
            ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == elsewhere.windowHandle(); }, 8000));
            ask(one);
            QCoreApplication::processEvents();
            EXPECT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == m_window->windowHandle(); }, 8000))
                << "the window came forward";
            if (one.request == Request::newNote) {
                screenShot(QStringLiteral("link-while-importing"));
            }
            EXPECT_EQ(shell()->importPanel(), sheet.data()) << "the same sheet, its import going on";
            EXPECT_EQ(SheetLayer::holding(m_window), sheet.data());
            EXPECT_EQ(sheet->importer()->step(), AppleNotesImporter::Step::importing);
            EXPECT_EQ(sheet->stepAs<ImportProgressStep>(), progress);
            EXPECT_EQ(progress->heading()->text(), heading);
            EXPECT_TRUE(progress->isVisible());
            EXPECT_TRUE(isWithin(sheet, QApplication::focusWidget())) << describe(QApplication::focusWidget()).toStdString();
            EXPECT_EQ(m_model->navigation().destination(), Destination::home) << "a page opened behind the sheet";
            EXPECT_EQ(m_model->library().selectedId(), selected) << "a note made or opened behind the sheet";
            EXPECT_EQ(m_model->library().items().size(), rows);
            EXPECT_FALSE(shell()->settingsOpen()) << "Settings opened behind the sheet";
            EXPECT_EQ(shell()->bot()->conversationId(), loaded) << "a conversation loaded behind the sheet";
            // Words typed now stop at the sheet.
            typeThroughWindow(QStringLiteral("behind"));
            QCoreApplication::processEvents();
            EXPECT_EQ(textOf(typing), QString()) << "the words reached the page behind";
            EXPECT_EQ(sheet->importer()->step(), AppleNotesImporter::Step::importing);
            EXPECT_TRUE(isWithin(sheet, QApplication::focusWidget())) << describe(QApplication::focusWidget()).toStdString();
            elsewhere.hide();
        }
        // Nothing but the import's own requests changed anything at the service.
        QStringList writes = writesSince(logStart);
        writes.removeIf([](const QString &write) { return write.startsWith(QStringLiteral("POST /api/import/")); });
        EXPECT_TRUE(writes.isEmpty()) << writes.join(QStringLiteral(", ")).toStdString();
        progress->stopButton()->click();
        ASSERT_TRUE(waitUntil([&] { return sheet->importer()->step() == AppleNotesImporter::Step::done; }, 20000));
        press(Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return !SheetLayer::holding(m_window); })) << "the stopped import's sheet closed";
    }

    // Each request once an import has ended, its results on show: it acts.
    for (const Case &one : cases) {
        SCOPED_TRACE(one.name);
        arriveOn(Destination::home);
        const std::optional<QString> selected = m_model->library().selectedId();
        QPointer<ImportSheet> sheet = import();
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(waitUntil([&] {
            return sheet->importer()->step() == AppleNotesImporter::Step::done && !sheet->importer()->isBusy();
        }, 20000));
        ASSERT_NE(sheet->stepAs<ImportResultsStep>(), nullptr);
        ask(one);
        switch (one.request) {
        case Request::newNote:
        case Request::panelNote:
            expectTheNewNoteTakesTyping(selected, QStringLiteral("After the import %1").arg(int(one.request)));
            break;
        case Request::chat:
            expectTheComposerTakesTyping();
            break;
        case Request::usage:
        case Request::panelSettings:
            EXPECT_TRUE(waitUntil([&] {
                SettingsModal *settings = shell()->settingsPanel();
                return settings && settings->isVisible() && SheetLayer::holding(m_window) == settings &&
                       settings->selectedTab() ==
                           (one.request == Request::usage ? SettingsModal::Tab::usage : SettingsModal::Tab::general);
            }, 8000));
            break;
        case Request::library:
            EXPECT_TRUE(waitUntil([&] { return m_model->navigation().destination() == Destination::library; }, 8000));
            break;
        case Request::panelItem:
            EXPECT_TRUE(waitUntil([&] {
                return m_model->navigation().destination() == Destination::library &&
                       m_model->library().selectedId() == itemId;
            }, 8000));
            break;
        case Request::noticeOpen:
            EXPECT_TRUE(waitUntil([&] {
                return m_model->navigation().destination() == Destination::chat &&
                       shell()->bot()->conversationId() == conversation;
            }, 8000));
            break;
        case Request::import:
            // Asked for, the sheet stays, with its results.
            QCoreApplication::processEvents();
            EXPECT_EQ(shell()->importPanel(), sheet.data());
            EXPECT_NE(sheet->stepAs<ImportResultsStep>(), nullptr);
            break;
        }
        if (HasFatalFailure()) {
            return;
        }
        if (one.request != Request::import) {
            EXPECT_TRUE(waitUntil([&] { return !shell()->importOpen(); })) << "the ended import's sheet gave way";
        }
        for (int left = 0; left < 4 && SheetLayer::holding(m_window); ++left) {
            press(Qt::Key_Escape);
        }
        ASSERT_TRUE(waitUntil([&] { return !SheetLayer::holding(m_window); })) << "the sheets closed";
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
} // namespace
} // namespace quillary::test
