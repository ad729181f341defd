// The find bar over real editors in a shown window, driven by key events on its field: typing
// searches, Return and Shift+Return step with wrap-around, Escape closes, the arrows and the
// status follow the matches.
#include "editor/EditorHarness.h"
#include "app/ui/UiShots.h"

#include "app/model/FindController.h"
#include "app/model/WindowCommands.h"
#include "app/ui/Theme.h"
#include "window/FindBar.h"
#include "editor/EditorFindSurface.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace quillary::test {
namespace {

class FindBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto *layout = new QVBoxLayout(&window);
        bar = new FindBar(find, bus, &window);
        layout->addWidget(bar, 0, Qt::AlignHCenter);
        note.open(QStringLiteral("# Café list\n\nCafe au lait, CAFE noir\n\n- one more café"));
        layout->addWidget(note.editor.get());
        window.resize(720, 420);
        window.show();
        QApplication::setActiveWindow(&window);
        find.setSurface(editorFindSurface());
    }
    void TearDown() override { note.editor->setParent(nullptr); }

    QLineEdit &field() { return *bar->field(); }
    QString status() { return bar->status()->text(); }
    // The text of the current match as the editor marks it.
    QString currentMark()
    {
        for (const auto &mark : note.view().extraSelections()) {
            if (mark.format.foreground() == QBrush(Qt::white)) {
                return mark.cursor.selectedText();
            }
        }
        return {};
    }

    NotificationBus bus;
    FindController find{bus};
    QWidget window;
    EditorHarness note;
    FindBar *bar = nullptr;
};

TEST_F(FindBarTest, TypingSearchesAndReturnStepsThroughTheMatches)
{
    find.open();
    ASSERT_TRUE(find.isOpen());
    EXPECT_TRUE(field().hasFocus()); // "quillary.mac.find.focus"
    EXPECT_EQ(status(), QString());
    EXPECT_FALSE(bar->nextButton()->isEnabled());

    QTest::keyClicks(&field(), QStringLiteral("cafe"));
    EXPECT_EQ(find.query(), QStringLiteral("cafe"));
    EXPECT_EQ(status(), QStringLiteral("1 of 4"));
    EXPECT_EQ(currentMark(), QStringLiteral("Café"));
    EXPECT_TRUE(bar->previousButton()->isEnabled());
    EXPECT_TRUE(bar->nextButton()->isEnabled());

    QTest::keyClick(&field(), Qt::Key_Return);
    EXPECT_EQ(status(), QStringLiteral("2 of 4"));
    EXPECT_EQ(currentMark(), QStringLiteral("Cafe"));
    QTest::keyClick(&field(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(&field(), Qt::Key_Return, Qt::ShiftModifier); // first -> last
    EXPECT_EQ(status(), QStringLiteral("4 of 4"));
    EXPECT_EQ(currentMark(), QStringLiteral("café"));
    QTest::keyClick(&field(), Qt::Key_Enter); // last -> first
    EXPECT_EQ(status(), QStringLiteral("1 of 4"));
    QTest::mouseClick(bar->previousButton(), Qt::LeftButton);
    EXPECT_EQ(status(), QStringLiteral("4 of 4"));
    QTest::mouseClick(bar->nextButton(), Qt::LeftButton);
    EXPECT_EQ(status(), QStringLiteral("1 of 4"));
    EXPECT_TRUE(note.localChanges.isEmpty()); // finding never edits the note

    // Each keystroke searches again from the first match.
    QTest::keyClick(&field(), Qt::Key_Return);
    QTest::keyClicks(&field(), QStringLiteral(" noir"));
    EXPECT_EQ(status(), QStringLiteral("1 of 1"));
    QTest::keyClicks(&field(), QStringLiteral("zz"));
    EXPECT_EQ(status(), QStringLiteral("No matches"));
    EXPECT_FALSE(bar->previousButton()->isEnabled());
    EXPECT_FALSE(bar->nextButton()->isEnabled());
    QTest::keyClick(&field(), Qt::Key_Return); // nothing to step through
    EXPECT_EQ(find.current(), -1);
    EXPECT_TRUE(note.view().extraSelections().isEmpty());
}

TEST_F(FindBarTest, EscapeClosesOntoTheCurrentMatchAndTheQueryStays)
{
    find.open();
    QTest::keyClicks(&field(), QStringLiteral("noir"));
    ASSERT_EQ(status(), QStringLiteral("1 of 1"));
    QTest::keyClick(&field(), Qt::Key_Escape);
    EXPECT_FALSE(find.isOpen());
    EXPECT_TRUE(note.view().extraSelections().isEmpty());
    EXPECT_EQ(note.view().textCursor().selectedText(), QStringLiteral("noir"));
    EXPECT_EQ(find.query(), QStringLiteral("noir"));

    // Reopened with nothing selected, the bar shows and searches the previous query.
    note.placeCaret(0);
    find.open();
    EXPECT_EQ(field().text(), QStringLiteral("noir"));
    EXPECT_EQ(status(), QStringLiteral("1 of 1"));
    EXPECT_TRUE(field().hasFocus());
    // Selected whole: what is typed next is a new query.
    EXPECT_EQ(field().selectedText(), QStringLiteral("noir"));
    QTest::keyClicks(&field(), QStringLiteral("lait"));
    EXPECT_EQ(find.query(), QStringLiteral("lait"));
    EXPECT_EQ(status(), QStringLiteral("1 of 1"));
    // Escape anywhere in the bar closes it, and Done does too.
    QTest::keyClick(bar, Qt::Key_Escape);
    EXPECT_FALSE(find.isOpen());
    find.open();
    QPushButton *done = nullptr;
    for (QPushButton *button : bar->findChildren<QPushButton *>()) {
        done = button->text() == QStringLiteral("Done") ? button : done;
    }
    ASSERT_NE(done, nullptr);
    QTest::mouseClick(done, Qt::LeftButton);
    EXPECT_FALSE(find.isOpen());
}

// Pictures of the bar empty, with matches and with none, and of the marked note.
TEST_F(FindBarTest, Pictures)
{
    find.open();
    saveUiShot(bar->grab().toImage(), QStringLiteral("find-bar-empty.png"));
    QTest::keyClicks(&field(), QStringLiteral("cafe"));
    QTest::keyClick(&field(), Qt::Key_Return);
    const QImage matches = bar->grab().toImage();
    saveUiShot(matches, QStringLiteral("find-bar-matches.png"));
    // The panel colour inside its padding, the border colour on its edge.
    EXPECT_EQ(matches.pixelColor(6, matches.height() / 2), Theme::surface);
    EXPECT_EQ(matches.pixelColor(matches.width() / 2, 0), Theme::lineStrong);
    const QImage marked = window.grab().toImage();
    saveUiShot(marked, QStringLiteral("find-bar-window.png"));
    // The current match ("Cafe" at the start of the second line) on the accent blue.
    QTextCursor start(note.view().document());
    start.setPosition(int(find.matchAt(find.current()).range.location));
    const QPoint corner = note.view().viewport()->mapTo(&window, note.view().cursorRect(start).topLeft() + QPoint(2, 1));
    EXPECT_EQ(marked.pixelColor(corner), QColor(0x1D, 0x4E, 0xD8));
    QTest::keyClicks(&field(), QStringLiteral("zz"));
    saveUiShot(bar->grab().toImage(), QStringLiteral("find-bar-no-matches.png"));
}

} // namespace
} // namespace quillary::test
