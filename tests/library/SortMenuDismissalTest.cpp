/*
 * Runs SortMenuDismissal against real, shown Qt windows and checks which input closes the panel
 * and which passes by it. The fixture builds both windows, waits until the library window is
 * active and only then creates the watcher, whose callback counts dismissals. Tests send input to
 * a QWindow, so Qt itself finds the receiving widget. Counters on the row, the buttons, the
 * shortcut and the other window then tell a swallowed event from one that was let through.
 */
#include "library/SortMenuDismissal.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quillary::test {
namespace {

// Counts the presses and context menu requests that reach a widget.
class PressRecorder : public QObject {
public:
    int presses = 0;
    int contextMenus = 0;

protected:
    // Returning false lets the event go on to the widget, so recording does not alter what is
    // tested. An event swallowed earlier never gets here and leaves the counts at 0.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress) {
            ++presses;
        } else if (event->type() == QEvent::ContextMenu) {
            ++contextMenus;
        }
        return false;
    }
};

// A library window with a row under everything, a search field, and the sort panel with one
// entry over the row; and a second window of the application.
class SortMenuDismissalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        library = std::make_unique<QWidget>();
        library->resize(400, 300);
        row = new QWidget(library.get());
        row->setGeometry(0, 40, 400, 260);
        row->setContextMenuPolicy(Qt::DefaultContextMenu);
        row->installEventFilter(&rowPresses);
        field = new QLineEdit(library.get());
        field->setGeometry(0, 0, 200, 30);
        sortButton = new QPushButton(QStringLiteral("Sort"), library.get());
        sortButton->setGeometry(220, 0, 80, 30);
        QObject::connect(sortButton, &QPushButton::clicked, [this] { ++sortClicks; });
        panel = new QWidget(library.get());
        panel->setGeometry(200, 40, 150, 100);
        entry = new QPushButton(QStringLiteral("Title"), panel);
        entry->setGeometry(10, 10, 130, 30);
        QObject::connect(entry, &QPushButton::clicked, [this] { ++entryClicks; });
        escapeShortcut = new QShortcut(QKeySequence(Qt::Key_Escape), library.get());
        QObject::connect(escapeShortcut, &QShortcut::activated, [this] { ++shortcutHits; });

        other = std::make_unique<QWidget>();
        other->resize(200, 200);
        other->move(600, 0);
        other->installEventFilter(&otherPresses);

        other->show();
        library->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(other.get()));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(library.get()));
        activate(library.get());
        field->setFocus();

        // Created last: a window losing activation closes the panel, so the activation changes of
        // the set-up must be over before a watcher can count them.
        dismissal = std::make_unique<SortMenuDismissal>(panel, [this] { ++dismissals; });
    }

    // Call this only after show(), which creates the native window; before that windowHandle() can
    // be null.
    static void activate(QWidget *window)
    {
        window->activateWindow();
        window->windowHandle()->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }

    QWindow *libraryWindow() const { return library->windowHandle(); }
    // Input goes to the window, so widget positions must be in its coordinates. The centre of
    // entry, (64, 14), gains (10, 10) in the panel and (200, 40) in the library, giving (274, 64).
    QPoint inLibrary(QWidget *widget, QPoint at) const { return widget->mapTo(library.get(), at); }

    std::unique_ptr<QWidget> library;
    std::unique_ptr<QWidget> other;
    QWidget *row = nullptr;
    QLineEdit *field = nullptr;
    QPushButton *sortButton = nullptr;
    QWidget *panel = nullptr;
    QPushButton *entry = nullptr;
    QShortcut *escapeShortcut = nullptr;
    PressRecorder rowPresses;
    PressRecorder otherPresses;
    int dismissals = 0;
    int entryClicks = 0;
    int sortClicks = 0;
    int shortcutHits = 0;
    // Declared last and so destroyed first, while the panel it was given, a child of library,
    // still exists.
    std::unique_ptr<SortMenuDismissal> dismissal;
};

TEST_F(SortMenuDismissalTest, PressesInsideTheWindowCloseAndAreSwallowedUnlessOnThePanel)
{
    struct Case {
        const char *name;
        Qt::MouseButton button;
        QWidget *target;
        bool dismissed;
        int rowPresses;
        int entryClicks;
        int sortClicks;
    };
    // Only the middle press reaches the row. For the sort button, sortClicks staying at 0 shows
    // that the press was withheld, since a full click on it would emit clicked.
    const std::vector<Case> cases{
        {"an entry of the panel acts and the panel stays", Qt::LeftButton, entry, false, 0, 1, 0},
        {"a left press on a row closes, the row sees nothing", Qt::LeftButton, row, true, 0, 0, 0},
        {"a right press on a row closes, no context menu", Qt::RightButton, row, true, 0, 0, 0},
        {"the sort button itself closes and does not act", Qt::LeftButton, sortButton, true, 0, 0, 0},
        {"a middle press is not a menu press", Qt::MiddleButton, row, false, 1, 0, 0},
    };
    for (const Case &c : cases) {
        // Each case needs a watcher of its own, because one that has dismissed stops watching.
        dismissal = std::make_unique<SortMenuDismissal>(panel, [this] { ++dismissals; });
        dismissals = entryClicks = sortClicks = rowPresses.presses = rowPresses.contextMenus = 0;
        QWidget *target = c.target;
        // The row's middle stays clear of the panel, which lies over its right part.
        const QPoint at = target == row ? QPoint(50, 150) : target->rect().center();
        QTest::mouseClick(libraryWindow(), c.button, {}, inLibrary(target, at));
        EXPECT_EQ(dismissals, c.dismissed ? 1 : 0) << c.name;
        EXPECT_EQ(rowPresses.presses, c.rowPresses) << c.name;
        EXPECT_EQ(rowPresses.contextMenus, 0) << c.name;
        EXPECT_EQ(entryClicks, c.entryClicks) << c.name;
        EXPECT_EQ(sortClicks, c.sortClicks) << c.name;
        EXPECT_EQ(dismissal->isWatching(), !c.dismissed) << c.name;
    }
}

TEST_F(SortMenuDismissalTest, APressInAnotherWindowClosesAndActsThere)
{
    QTest::mouseClick(other->windowHandle(), Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(otherPresses.presses, 1);
}

TEST_F(SortMenuDismissalTest, EscapeClosesAndReachesNothingElseOtherKeysPass)
{
    // The field took the focus in SetUp, so a key that passes the watcher shows up as its text.
    QTest::keyClick(libraryWindow(), Qt::Key_A);
    EXPECT_EQ(dismissals, 0);
    EXPECT_EQ(field->text(), "a");

    QTest::keyClick(libraryWindow(), Qt::Key_Escape);
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(shortcutHits, 0) << "the window's own Escape must not fire";

    // Closed: the watcher is gone, so the next Escape and press behave as usual.
    QTest::keyClick(libraryWindow(), Qt::Key_Escape);
    EXPECT_EQ(shortcutHits, 1);
    // The dismissal object itself still exists here; it has only stopped reacting, so the press
    // lands on the row and the count stays at 1.
    QTest::mouseClick(libraryWindow(), Qt::LeftButton, {}, inLibrary(row, QPoint(50, 150)));
    EXPECT_EQ(rowPresses.presses, 1);
    EXPECT_EQ(dismissals, 1);
}

TEST_F(SortMenuDismissalTest, TheWindowLosingActivationCloses)
{
    activate(other.get());
    EXPECT_EQ(dismissals, 1);
    EXPECT_FALSE(dismissal->isWatching());
}

TEST_F(SortMenuDismissalTest, DismissMayDestroyTheWatcher)
{
    // The count goes up before the reset, since destroying the watcher may destroy the very
    // closure that is running. The watcher must not touch its own members once the callback
    // returns, yet the press still has to be swallowed, which rowPresses checks.
    dismissal = std::make_unique<SortMenuDismissal>(panel, [this] {
        ++dismissals;
        dismissal.reset();
    });
    QTest::mouseClick(libraryWindow(), Qt::LeftButton, {}, inLibrary(row, QPoint(50, 150)));
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(dismissal, nullptr);
    EXPECT_EQ(rowPresses.presses, 0);
}

} // namespace
} // namespace quillary::test
