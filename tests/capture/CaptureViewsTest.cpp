/*
 * Exercises the capture surfaces as real widgets: the placing of the tray panel, the home page
 * with its save bar, the tray controller, and the quick capture view. Tests on the library fixture
 * share its model, service, command bus and a clock that they move by hand, while the quick
 * capture view runs on a fake host that gives prepared or later answers. Input arrives as key
 * presses, clicks, posted commands or sent events; then the event loop is pumped and texts, model
 * state and recorded requests are compared. Pictures of the widgets are saved on the way.
 */
#include "FakeCaptureHost.h"
#include "GateSender.h"

#include "../app/LibraryModelFixture.h"
#include "../app/ui/UiShots.h"
#include "../support/DesktopWords.h"

#include "api/APIError.h"
#include "app/model/WindowCommands.h"
#include "app/ui/Theme.h"
#include "window/HomeView.h"
#include "window/TrayController.h"
#include "capture/SaveBar.h"
#include "capture/PanelPlacement.h"
#include "capture/QuickCaptureView.h"
#include "capture/TypingPlaceholder.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace quillary {
namespace {

using test::saveUiShot;

// topLeft() takes the icon's rectangle, the icon's screen, the pointer's screen and the panel's
// size. The first two may be absent, and then the pointer's screen decides.
TEST(PanelPlacementTest, UnderTheIconInsideTheScreenElseInThePointersCorner)
{
    const QRect screen(0, 0, 1920, 1080);
    const QSize panel(400, 300);
    struct Row {
        const char *name;
        std::optional<QRect> icon;
        QPoint topLeft;
    };
    // In the first row the icon's centre is 1000 + 12 = 1012, and half the panel less gives 812; y
    // is the icon's height of 24 plus a gap of 6. At the right edge centring would give 1890 + 12
    // - 200 = 1702 and end at 2102, so x is held at 1512, which leaves a margin of 8. At the left
    // edge it would give -186, so x is 8. Under the bottom icon the panel would end at 1050 + 24 +
    // 6 + 300 = 1380, past the screen's 1080, and it sits above instead.
    const Row rows[] = {
        {"centred under a top tray icon", QRect(1000, 0, 24, 24), QPoint(812, 30)},
        {"pushed left at the right edge", QRect(1890, 0, 24, 24), QPoint(1920 - 400 - 8, 30)},
        {"pushed right at the left edge", QRect(2, 0, 24, 24), QPoint(8, 30)},
        {"above a bottom tray icon", QRect(1000, 1050, 24, 24), QPoint(812, 1050 - 6 - 300)},
        {"no geometry: the pointer screen's corner", std::nullopt, QPoint(1920 - 400 - 12, 6)},
        {"an empty geometry counts as none", QRect(), QPoint(1920 - 400 - 12, 6)},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(PanelPlacement::topLeft(row.icon, screen, screen, panel), row.topLeft) << row.name;
    }
    // Wider than the screen less both margins: the right margin wins.
    EXPECT_EQ(PanelPlacement::topLeft(QRect(100, 0, 24, 24), QRect(0, 0, 410, 800), screen, panel).x(), 410 - 400 - 8);
    // The pointer's screen of a second monitor.
    EXPECT_EQ(PanelPlacement::topLeft(std::nullopt, std::nullopt, QRect(1920, 40, 1280, 1000), panel), QPoint(1920 + 1280 - 412, 46));
}

class CaptureViewsTest : public test::LibraryModelTest {
protected:
    // Goes round several times because handling one event can post others, such as layout requests
    // and repaints. It does not wait for answers from the service; waitUntil() is for those.
    void settle()
    {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }
};

TEST_F(CaptureViewsTest, HomePageGreetsAndHostsTheSaveBar)
{
    HomeView home(&model(), false);
    home.resize(1200, 820);
    home.show();
    settle();
    // An ASSERT, since the bar is dereferenced from here on.
    ASSERT_NE(home.saveBar(), nullptr);
    EXPECT_EQ(home.greeting()->text(), QStringLiteral("Welcome back."));
    EXPECT_EQ(home.saveBar()->saveButton()->text(), QStringLiteral("Save"));
    EXPECT_FALSE(home.saveBar()->saveButton()->isEnabled());
    m_clock.advance(1000);
    settle();
    // The hint is typed by the clock, so after a second it is some beginning of the first example.
    // An empty string would pass as a beginning too, which is why the next check is needed.
    EXPECT_TRUE(TypingPlaceholder::examples()[0].startsWith(home.saveBar()->linkField()->placeholderText()));
    EXPECT_FALSE(home.saveBar()->linkField()->placeholderText().isEmpty());
    QImage shot = home.grab().toImage();
    saveUiShot(shot, "home-empty.png");
    // An entry narrower than its layout's size hint would squeeze or cut its contents.
    EXPECT_GE(home.recordEntry()->width(), home.recordEntry()->layout()->sizeHint().width());
    EXPECT_EQ(shot.pixelColor(20, 20), Theme::canvas);

    // Typing a link and Return in the real field saves it through the service.
    home.saveBar()->linkField()->setFocus();
    QTest::keyClicks(home.saveBar()->linkField(), QStringLiteral("https://example.com/typed"));
    EXPECT_TRUE(home.saveBar()->saveButton()->isEnabled());
    QTest::keyClick(home.saveBar()->linkField(), Qt::Key_Return);
    // Read straight after the key press, so the press itself must put the bar to work, before any
    // answer.
    EXPECT_EQ(home.saveBar()->saveButton()->text(), QStringLiteral("Working…"));
    // The move to the library is the sign that the save went through.
    ASSERT_TRUE(test::waitUntil([&] { return model().navigation().destination() == AppModel::Destination::library; }));
    EXPECT_EQ(requestCount("POST", "/api/analyze"), 1);

    // The studio comes and goes; the bar starts afresh.
    home.startRecording();
    EXPECT_TRUE(home.recordingOpen());
    // saveBar() is null while the studio is open, so the bar has to be fetched again after
    // closeStudio() and not kept in a pointer across it.
    EXPECT_EQ(home.saveBar(), nullptr);
    home.closeStudio();
    ASSERT_NE(home.saveBar(), nullptr);
    EXPECT_EQ(home.saveBar()->linkField()->text(), QString());

    // Narrow: the entries stack.
    home.resize(300, 820);
    settle();
    saveUiShot(home.grab().toImage(), "home-narrow.png");
    // Stacked means that the two entries overlap sideways while the note entry starts further
    // down.
    EXPECT_LT(home.newNoteEntry()->geometry().x() + 1, home.recordEntry()->geometry().right());
    EXPECT_GT(home.newNoteEntry()->geometry().y(), home.recordEntry()->geometry().y());
}

// Counts the paint events of a widget and its children, and the area each covered.
class PaintCounter : public QObject {
public:
    // Watches the root and the children it has at this moment; widgets added later are not
    // counted. Qt drops the filter by itself when the counter is destroyed.
    explicit PaintCounter(QWidget *root)
    {
        root->installEventFilter(this);
        for (QWidget *child : root->findChildren<QWidget *>()) {
            child->installEventFilter(this);
        }
    }
    // A widget that was never painted has no entry, and value() then gives 0.
    QHash<QObject *, int> paints;
    // What was painted, in the coordinates of the given widget.
    QRegion painted(QWidget *in) const
    {
        QRegion all;
        for (const auto &[widget, region] : regions) {
            // A paint region is in its own widget's coordinates, so it is shifted by where that
            // widget sits: a child at (10, 8) that repaints (0, 0, 50, 20) adds (10, 8, 50, 20).
            // mapTo() needs the given widget to be the child itself or one of its ancestors, and
            // the painted widgets must still exist.
            all += region.translated(widget->mapTo(in, QPoint(0, 0)));
        }
        return all;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints[watched];
            // The casts hold because the filter is installed on widgets only and the event's type
            // has just been checked.
            regions.append({static_cast<QWidget *>(watched), static_cast<QPaintEvent *>(event)->region()});
        }
        // Returning true would swallow the event, and the watched widget would stay unpainted.
        return false;
    }

private:
    QList<std::pair<QWidget *, QRegion>> regions;
};

// The typed hint redraws its own field alone, and only while someone can watch it: a window
// in the background or a hidden bar does not wake to type, and the hint goes on where it stood.
TEST_F(CaptureViewsTest, TheTypedHintRedrawsItsFieldAloneAndRestsInTheBackground)
{
    HomeView home(&model(), false);
    home.resize(1200, 820);
    home.show();
    home.activateWindow();
    // The hint types only in an active window, and the window system grants activation in its own
    // time, so the test waits for it.
    ASSERT_TRUE(test::waitUntil([&] { return home.isActiveWindow(); }));
    settle();
    SaveBar *bar = home.saveBar();
    ASSERT_NE(bar, nullptr);
    QLineEdit *field = bar->linkField();
    // Made after the window has settled, so the paints of its first showing are not counted.
    PaintCounter counter(bar);
    const QString hintBefore = field->placeholderText();
    // Three seconds of typing, in steps of one character.
    for (int step = 0; step < 3000 / TypingPlaceholder::kCharacterMs; ++step) {
        // Moving on by one character at a time and delivering posted events after each step lets
        // the updates be handled as they come, and not merged into one at the end.
        m_clock.advance(TypingPlaceholder::kCharacterMs);
        QCoreApplication::sendPostedEvents();
    }
    settle();
    EXPECT_NE(field->placeholderText(), hintBefore) << "the hint typed on";
    EXPECT_GT(counter.paints.value(field), 0);
    for (QPushButton *button : bar->findChildren<QPushButton *>()) {
        // A button repainted here would mean that a change of the hint reaches beyond the field.
        EXPECT_EQ(counter.paints.value(button), 0) << button->text().toStdString();
    }
    const QRect fieldArea(field->mapTo(bar, QPoint(0, 0)), field->size());
    EXPECT_TRUE(QRegion(fieldArea).contains(counter.painted(bar).boundingRect()))
        << "painted " << counter.painted(bar).boundingRect().width() << "x" << counter.painted(bar).boundingRect().height();

    // Another window takes the focus: no more typing, however long it waits.
    QWidget other;
    other.resize(200, 200);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(test::waitUntil([&] { return !bar->isActiveWindow(); }));
    const QString resting = field->placeholderText();
    // A fresh counter, since the first one already holds the paints of the typing.
    PaintCounter restingCounter(bar);
    // 100 steps of 600 ms make a minute on the test's clock, ample time for a hint that was still
    // running to show itself.
    for (int step = 0; step < 100; ++step) {
        m_clock.advance(600);
        QCoreApplication::sendPostedEvents();
    }
    settle();
    EXPECT_EQ(field->placeholderText(), resting);
    // The unchanged text alone would not reveal a field that keeps redrawing the same hint, so the
    // paints are checked as well.
    EXPECT_EQ(restingCounter.paints.value(field), 0);

    // Back in front, it goes on from where it stood.
    home.activateWindow();
    ASSERT_TRUE(test::waitUntil([&] { return bar->isActiveWindow(); }));
    m_clock.advance(3000);
    settle();
    EXPECT_NE(field->placeholderText(), resting);
}

TEST_F(CaptureViewsTest, TheGreetingNamesTheUserOnceTheUsageAnswerDoes)
{
    HomeView home(&model(), false);
    home.resize(1200, 820);
    home.show();
    settle();
    // Fixes the starting point: without a name the greeting is the general one, so the change
    // below must come from the usage answer.
    ASSERT_EQ(home.greeting()->text(), QStringLiteral("Welcome back."));
    // The service's usage answer carries the account's name: the page on screen takes it up
    // without being left and rebuilt.
    test::runTask(model().sessionFlow().refreshUsage());
    ASSERT_EQ(model().session().accountName(), std::optional<QString>(QStringLiteral("Demo User")));
    settle();
    EXPECT_TRUE(home.greeting()->text().contains(QStringLiteral("Demo"))) << home.greeting()->text().toStdString();
    // Of "Demo User" only the first word is taken into the greeting.
    EXPECT_FALSE(home.greeting()->text().contains(QStringLiteral("User")));
}

TEST_F(CaptureViewsTest, ARecordRequestOpensTheStudioOnce)
{
    // The request is made before the page exists, so the constructor has to find it. It must also
    // clear it, or the next home page would open the studio again.
    model().navigation().setRecordStudioRequested(true);
    HomeView home(&model(), false);
    EXPECT_TRUE(home.recordingOpen());
    EXPECT_FALSE(model().navigation().recordStudioRequested());
}

TEST_F(CaptureViewsTest, SaveBarCommandsAndABulkRunPicture)
{
    // The gate leaves every link of the run open until the test answers or fails it by its
    // address, so the bar can be looked at halfway.
    auto gate = std::make_shared<test::GateSender>();
    SaveBar bar(&model(), m_clock, gate);
    bar.resize(780, 420);
    bar.show();
    // The command acts during post(): the rows are read right after it, with no event loop in
    // between. Four links separated by spaces give four rows, the one without a scheme included.
    WindowCommands::post(m_bus, WindowCommands::kSavebarPaste,
                         QStringLiteral("https://example.com/one https://example.com/two www.example.org/three "
                                        "https://example.com/a-very-long-path/that/keeps/going/and/going/for/ever"));
    EXPECT_EQ(bar.state().bulkRows().size(), 4);
    EXPECT_EQ(bar.saveButton()->text(), QStringLiteral("Save 4"));
    WindowCommands::post(m_bus, WindowCommands::kSavebarSave);
    EXPECT_TRUE(bar.state().bulkRunning());
    gate->answer(QStringLiteral("https://example.com/one"), QStringLiteral("id-1"));
    gate->fail(QStringLiteral("https://example.com/two"), APIError::http(422, QStringLiteral("That page is private.")));
    settle();
    // One link is saved and one refused by now, and the label reads 1 of 4, so the refusal does
    // not add to the count.
    EXPECT_EQ(bar.saveButton()->text(), QStringLiteral("Saving 1/4…"));
    saveUiShot(bar.grab().toImage(), "savebar-bulk-running.png");
    gate->answer(QStringLiteral("https://www.example.org/three"), QStringLiteral("id-3"));
    gate->answer(QStringLiteral("https://example.com/a-very-long-path/that/keeps/going/and/going/for/ever"), QStringLiteral("id-4"));
    ASSERT_TRUE(test::waitUntil([&] { return bar.state().bulkSummary().has_value(); }));
    settle();
    // Three of the four are saved; the refused one stays in the bar, and the button offers to save
    // that one.
    EXPECT_EQ(bar.saveButton()->text(), QStringLiteral("Save 1"));
    saveUiShot(bar.grab().toImage(), "savebar-bulk-summary.png");

    // File mode with the list kept, and the folder popover.
    bar.state().selectMode(SaveBarModel::Mode::file);
    model().library().setFolders({Folder{QStringLiteral("a"), QStringLiteral("Reading"), std::nullopt, 0},
                                  Folder{QStringLiteral("b"), QStringLiteral("Papers"), QStringLiteral("a"), 0}});
    bar.state().toggleFolderPicker();
    settle();
    ASSERT_NE(bar.folderPopover(), nullptr);
    EXPECT_TRUE(bar.folderPopover()->isVisible());
    saveUiShot(bar.grab().toImage(), "savebar-file-mode.png");
    saveUiShot(bar.folderPopover()->grab().toImage(), "savebar-folder-popover.png");
    bar.state().chooseFolder(model().library().folders()[1]);
    settle();
    // Choosing a folder hides the popover but keeps the object, so it can still be asked here.
    EXPECT_FALSE(bar.folderPopover()->isVisible());
}

TEST_F(CaptureViewsTest, TrayPanelKeysReopenGuardAndMenuBarChoice)
{
    Clock::setShared(&m_clock);
    // Takes the shared clock back on every way out, an early return by ASSERT included; otherwise
    // later tests would be left with a pointer to this fixture's destroyed clock. Declared before
    // the controller, it is destroyed after it, so the controller has this clock for its whole
    // life.
    struct RestoreClock {
        ~RestoreClock() { Clock::setShared(nullptr); }
    } restore;
    model().session().setPhase(AppModel::Phase::signedIn);
    TrayController controller;
    controller.installStatusItem(&model());
    ASSERT_NE(controller.quickCapture(), nullptr);
    QuickCaptureModel &capture = *controller.quickCapture();
    EXPECT_TRUE(capture.showInMenuBar());
    EXPECT_NE(controller.statusItem(), nullptr);

    controller.togglePanel();
    ASSERT_NE(controller.panel(), nullptr);
    ASSERT_TRUE(controller.panel()->isVisible());
    // A counter that goes up with each opening: 1 here and 2 after the reopening below, while the
    // toggles refused in between add nothing.
    EXPECT_EQ(capture.focusRequest(), 1);
    saveUiShot(controller.panel()->grab().toImage(), "quickcapture-panel-window.png");

    // Ctrl-Return saves from anywhere in the panel; the link arrives in the library.
    capture.setText(QStringLiteral("https://example.com/from-the-panel"));
    // Qt sends ShortcutOverride ahead of a key press so that a widget can claim the key before
    // shortcuts see it. Accepting the event shows that the panel took it.
    QKeyEvent submit(QEvent::ShortcutOverride, Qt::Key_Return, Qt::ControlModifier);
    QApplication::sendEvent(controller.panel(), &submit);
    EXPECT_TRUE(submit.isAccepted());
    ASSERT_TRUE(test::waitUntil([&] { return !capture.busy(); }));
    EXPECT_EQ(capture.text(), QString());
    EXPECT_EQ(requestCount("POST", "/api/analyze"), 1);

    // Escape hides; a click within 250 ms of closing does not reopen it, a later one does.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(controller.panel(), &escape);
    EXPECT_FALSE(controller.panel()->isVisible());
    // The bound belongs to the guard: 250 ms after closing the panel stays shut, at 251 it opens.
    // The refused toggle must not start the guard again, or the one extra millisecond would not be
    // enough.
    m_clock.advance(TrayController::kReopenGuardMs);
    controller.togglePanel();
    EXPECT_FALSE(controller.panel()->isVisible());
    m_clock.advance(1);
    controller.togglePanel();
    EXPECT_TRUE(controller.panel()->isVisible());
    EXPECT_EQ(capture.focusRequest(), 2);

    // "Save Something" from anywhere brings up the home page's save bar, focused.
    model().navigation().navigate(AppModel::Destination::library);
    WindowCommands::post(m_bus, WindowCommands::kCapture);
    EXPECT_EQ(model().navigation().destination(), AppModel::Destination::home);
    // This test has no home page to take up the request, so it is still standing in the navigation
    // state.
    EXPECT_TRUE(model().navigation().saveBarFocusRequested());

    // Turning the menu-bar choice off hides the panel and removes the icon.
    capture.setShowInMenuBar(false);
    EXPECT_FALSE(controller.panel()->isVisible());
    EXPECT_EQ(controller.statusItem(), nullptr);
    // The quick capture model outlives the icon, which is how the choice can be turned on again
    // through the same reference.
    capture.setShowInMenuBar(true);
    EXPECT_NE(controller.statusItem(), nullptr);
}

// Runs the quick capture view on its own, without service or controller. dir must stay declared
// before defaults, which takes its path from it, and the settings land in a temporary directory
// instead of the user's own. The host and the login item are shared pointers, so a test can go on
// changing them after the model has been built.
class QuickCaptureViewTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.ini"))};
    std::shared_ptr<test::FakeCaptureHost> host = std::make_shared<test::FakeCaptureHost>();
    std::shared_ptr<test::FakeLoginItem> login = std::make_shared<test::FakeLoginItem>();
    int picks = 0;
};

TEST_F(QuickCaptureViewTest, PanelStatesPictured)
{
    QuickCaptureModel model(host, QuickCapturePreferences(defaults), login);
    QuickCaptureView view(&model, [] {}, [this] { ++picks; });
    view.show();
    QCoreApplication::processEvents();
    saveUiShot(view.grab().toImage(), "quickcapture-empty.png");
    EXPECT_EQ(test::foreignDesktopWords(&view), QStringList()) << "the login suggestion speaks of the system tray";
    EXPECT_FALSE(view.saveButton()->isEnabled());

    // Typing enables Save; Ctrl-Return is the panel's (tested with the controller).
    QTest::keyClicks(view.field(), QStringLiteral("https://example.com/article"));
    EXPECT_EQ(model.text(), QStringLiteral("https://example.com/article"));
    EXPECT_TRUE(view.saveButton()->isEnabled());
    // No answer is prepared for this link, so the save stays open at the saving label until
    // host->answer() names the link and resumes it.
    view.saveButton()->click();
    EXPECT_EQ(view.saveButton()->text(), QStringLiteral("Saving…"));
    host->answer(QStringLiteral("https://example.com/article"), test::FakeCaptureHost::savedLink(QStringLiteral("item-1")));
    LibraryItem item;
    item.userItemId = QStringLiteral("item-1");
    item.title = QStringLiteral("The long read about capture");
    item.transcriptionStatus = QStringLiteral("processing");
    host->rows.insert(item.userItemId, item);
    // These two answers come before their links are dropped, so they are stored and the saves do
    // not have to wait.
    host->answer(QStringLiteral("https://example.com/queued"), test::FakeCaptureHost::queuedLink());
    host->answer(QStringLiteral("https://example.com/broken"), test::FakeCaptureHost::refused(APIError::http(500)));
    model.receiveDrop({}, QStringLiteral("https://example.com/queued\nhttps://example.com/broken"));
    model.setText(QStringLiteral("A thought worth keeping"));
    model.submit();
    host->usage = TranscriptionMinutes{12, 60, std::nullopt, TranscriptionMinutes::Window::month};
    model.refreshLoginState();
    QCoreApplication::processEvents();
    // The article, the queued link, the refused link and the note make four; a refusal keeps its
    // entry in the list.
    EXPECT_EQ(model.recents().size(), 4);
    EXPECT_TRUE(model.loginSuggestionVisible());
    QImage shot = view.grab().toImage();
    saveUiShot(shot, "quickcapture-full.png");
    EXPECT_EQ(shot.width(), QuickCaptureView::kWidth);

    // A drop of a file with a text saves the file alone; web links become lines of one text.
    const int sentBefore = static_cast<int>(host->sent.size());
    // Plays a whole drag as Qt delivers it, entering, moving and dropping, straight to the view.
    // The mime data lives on this lambda's stack, so it is valid only until the events have been
    // handled.
    auto drop = [&](QList<QUrl> urls, const QString &text) {
        QMimeData data;
        data.setUrls(urls);
        if (!text.isEmpty()) {
            data.setText(text);
        }
        QDragEnterEvent enter(QPoint(200, 60), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &enter);
        QDragMoveEvent move(QPoint(200, 60), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &move);
        QDropEvent event(QPointF(200, 60), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &event);
    };
    // The host knows a file by its name alone, so the answer's key leaves out the directory.
    host->answer(QStringLiteral("dropped.pdf"), test::FakeCaptureHost::uploaded(QStringLiteral("item-9")));
    drop({QUrl::fromLocalFile(QStringLiteral("/tmp/dropped.pdf"))}, QStringLiteral("ignored words"));
    host->answer(QStringLiteral("https://a.example/"), test::FakeCaptureHost::savedLink(QStringLiteral("item-a")));
    host->answer(QStringLiteral("https://b.example/"), test::FakeCaptureHost::savedLink(QStringLiteral("item-b")));
    drop({QUrl(QStringLiteral("https://a.example/")), QUrl(QStringLiteral("https://b.example/"))}, QString());
    // The list is in calling order, so this also fixes that dropped links are sent in the order of
    // their URLs.
    EXPECT_EQ(host->sent.mid(sentBefore), QStringList({"dropped.pdf", "https://a.example/", "https://b.example/"}));

    host->tag.reset();
    // The tag is a plain field whose change notifies nobody; refresh() makes the model look at the
    // host again.
    model.refresh();
    QCoreApplication::processEvents();
    saveUiShot(view.grab().toImage(), "quickcapture-signed-out.png");
    EXPECT_FALSE(view.saveButton()->isVisible());
}

} // namespace
} // namespace quillary
