// The slash menu as the user drives it: "/" typed in a shown editor, filtered by what follows,
// steered by the keys and a click, and applied to the line.
#include "../../app/ui/UiShots.h"
#include "../EditorHarness.h"

#include "editor/SlashMenuController.h"

#include <QApplication>
#include <QPainter>

#include <gtest/gtest.h>

namespace quillary::test {
namespace {

struct SlashEditor {
    EditorHarness h;
    QStringList images;

    explicit SlashEditor(const QString &markdown)
    {
        h.open(markdown);
        h.editor->show();
        QApplication::setActiveWindow(h.editor.get());
        h.view().setFocus();
        h.coordinator().onInsertImage = [this] { images << h.markdown(); };
        h.placeCaret(h.text().size());
    }
    SlashMenuController &menu() { return h.coordinator().slashMenu(); }
    QStringList chips()
    {
        QStringList titles;
        if (menu().isActive()) {
            for (const SlashMenuItem &item : menu().filtered()) {
                titles << item.title;
            }
        }
        return titles;
    }
};

TEST(SlashMenuStrip, OpensOnlyAfterWhitespaceOrAtTheStartAndClosesAtASpace)
{
    const QStringList all = [] {
        QStringList titles;
        for (const SlashMenuItem &item : slashMenuAllItems()) {
            titles << item.title;
        }
        return titles;
    }();
    struct Case {
        const char *name;
        QString markdown;
        QString typed;
        QStringList chips; // empty: closed
    };
    const Case cases[] = {
        {"at the start of the text", QString(), QStringLiteral("/"), all},
        {"after a space", QStringLiteral("Milk"), QStringLiteral(" /"), all},
        {"on a new line", QStringLiteral("Milk"), QStringLiteral("\n/"), all},
        {"inside a word", QStringLiteral("Milk"), QStringLiteral("/"), {}},
        {"filtered", QStringLiteral("Milk"), QStringLiteral(" /head"),
         {QStringLiteral("Heading 1"), QStringLiteral("Heading 2"), QStringLiteral("Heading 3")}},
        {"filtered ignoring case", QString(), QStringLiteral("/Q"), {QStringLiteral("Quote")}},
        {"a space ends it", QString(), QStringLiteral("/ab c"), {}},
        {"nothing matches", QString(), QStringLiteral("/zzz"), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SlashEditor e(c.markdown);
        for (const QChar ch : c.typed) {
            if (ch == u'\n') {
                e.h.key(Qt::Key_Return);
            } else {
                e.h.type(QString(ch));
            }
        }
        EXPECT_EQ(e.chips(), c.chips);
        EXPECT_EQ(e.menu().window() != nullptr, !c.chips.isEmpty());
        if (!c.chips.isEmpty()) {
            EXPECT_EQ(e.menu().selectedIndex(), 0);
        }
    }
}

TEST(SlashMenuStrip, KeysSteerTheStripAndApplyTheChosenCommand)
{
    struct Case {
        const char *name;
        QString typed;
        QList<Qt::Key> keys;
        QString expected;
    };
    const Case cases[] = {
        {"Return applies the first match", QStringLiteral(" /hea"), {Qt::Key_Return}, QStringLiteral("# Milk ")},
        {"Tab applies too", QStringLiteral(" /list"), {Qt::Key_Tab}, QStringLiteral("- Milk ")},
        {"right and down move on", QStringLiteral(" /"), {Qt::Key_Right, Qt::Key_Down, Qt::Key_Return},
         QStringLiteral("## Milk ")},
        {"left on the first wraps to the last", QStringLiteral(" /head"), {Qt::Key_Left, Qt::Key_Return},
         QStringLiteral("### Milk ")},
        {"up on the first wraps to the last", QStringLiteral(" /list"), {Qt::Key_Up, Qt::Key_Return},
         QStringLiteral("- [ ] Milk ")},
        {"Escape closes and keeps the text", QStringLiteral(" /h"), {Qt::Key_Escape}, QStringLiteral("Milk /h")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SlashEditor e(QStringLiteral("Milk"));
        e.h.type(c.typed);
        ASSERT_TRUE(e.menu().isActive());
        for (const Qt::Key key : c.keys) {
            e.h.key(key);
        }
        EXPECT_EQ(e.h.markdown(), c.expected);
        EXPECT_FALSE(e.menu().isActive());
        EXPECT_EQ(e.menu().window(), nullptr);
        // Arrow keys move the caret again once the strip is gone.
        const qsizetype caret = e.h.view().selectionStart();
        e.h.key(Qt::Key_Left);
        EXPECT_EQ(e.h.view().selectionStart(), std::max<qsizetype>(caret - 1, 0));
    }
}

TEST(SlashMenuStrip, ApplyingIsOneUndoStepAndTheImageChipAsksOnce)
{
    SlashEditor e(QStringLiteral("Milk"));
    e.h.type(QStringLiteral(" /pict"));
    e.h.key(Qt::Key_Return);
    // The query went before the image command asked for a file; the space before it stays.
    EXPECT_EQ(e.images, QStringList{QStringLiteral("Milk ")});

    e.h.type(QStringLiteral("/h2"));
    e.h.key(Qt::Key_Return);
    EXPECT_EQ(e.h.markdown(), QStringLiteral("## Milk "));
    e.h.undo();
    EXPECT_EQ(e.h.markdown(), QStringLiteral("Milk /h2"));
}

TEST(SlashMenuStrip, TheSelectionIsKeptWhenTheFilterNarrowsAndResetByANewStrip)
{
    SlashEditor e{QString()};
    e.h.type(QStringLiteral("/"));
    for (int i = 0; i < 3; ++i) {
        e.h.key(Qt::Key_Right);
    }
    EXPECT_EQ(e.menu().selectedIndex(), 3);
    e.h.type(QStringLiteral("l")); // "Heading 1", "Bulleted list"... down to a few
    EXPECT_EQ(e.menu().selectedIndex(), std::min<int>(3, int(e.menu().filtered().size()) - 1));
    e.h.type(QStringLiteral("zz"));
    EXPECT_FALSE(e.menu().isActive());
    e.h.key(Qt::Key_Backspace);
    e.h.key(Qt::Key_Backspace);
    EXPECT_TRUE(e.menu().isActive());
    EXPECT_EQ(e.menu().selectedIndex(), 0);
}

TEST(SlashMenuStrip, MovingTheCaretAwayClosesIt)
{
    SlashEditor e(QStringLiteral("Milk"));
    e.h.type(QStringLiteral(" /he"));
    ASSERT_TRUE(e.menu().isActive());
    e.h.placeCaret(1);
    EXPECT_FALSE(e.menu().isActive());
    EXPECT_EQ(e.h.markdown(), QStringLiteral("Milk /he"));
    // Back in the query, it stays closed until a new "/" is typed.
    e.h.placeCaret(e.h.text().size());
    e.h.type(QStringLiteral("a"));
    EXPECT_FALSE(e.menu().isActive());
}

TEST(SlashMenuStrip, AClickOnAChipAppliesItWhateverIsSelected)
{
    SlashEditor e(QStringLiteral("Milk"));
    e.h.type(QStringLiteral(" /"));
    SlashMenuView *strip = e.menu().window();
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->size(), QSize(SlashMenuView::kWidth, SlashMenuView::kHeight));
    saveUiShot(strip->grab().toImage(), QStringLiteral("slash-menu-all.png"));
    e.h.key(Qt::Key_Right);
    e.h.key(Qt::Key_Right);
    saveUiShot(strip->grab().toImage(), QStringLiteral("slash-menu-third-selected.png"));
    e.h.type(QStringLiteral("lis"));
    saveUiShot(strip->grab().toImage(), QStringLiteral("slash-menu-filtered.png"));
    ASSERT_EQ(e.menu().filtered().size(), 3);
    QTest::mouseClick(strip, Qt::LeftButton, {}, strip->chipRect(1).center());
    EXPECT_EQ(e.h.markdown(), QStringLiteral("1. Milk "));
    EXPECT_FALSE(e.menu().isActive());
}

TEST(SlashMenuStrip, TheSelectedChipIsScrolledIntoViewOnlyAsFarAsNeeded)
{
    SlashMenuView strip;
    strip.setItems(slashMenuAllItems(), 14, false);
    const QRect last = strip.chipRect(14);
    EXPECT_EQ(last.right() + 1 + 6, SlashMenuView::kWidth); // its far edge at the strip's inset
    EXPECT_LT(strip.chipRect(0).left(), 0);
    saveUiShot(strip.grab().toImage(), QStringLiteral("slash-menu-last-selected.png"));
    // A chip already in view does not scroll the row.
    const qreal offset = strip.scrollOffset();
    strip.setItems(slashMenuAllItems(), 13, false);
    EXPECT_EQ(strip.scrollOffset(), offset);
    strip.setItems(slashMenuAllItems(), 0, false);
    EXPECT_EQ(strip.chipRect(0).left(), 6);
}

TEST(SlashMenuStrip, TheStripSitsBelowTheSlashInsideTheVisibleScreen)
{
    const QRect screen(0, 0, 1440, 900);
    // 6 below the "/", at its left edge.
    EXPECT_EQ(SlashMenuController::stripFrame(QRect(100, 200, 8, 20), screen), QRect(100, 226, 420, 42));
    // Near the right edge it moves left to keep 8 from it.
    EXPECT_EQ(SlashMenuController::stripFrame(QRect(1300, 200, 8, 20), screen), QRect(1440 - 420 - 8, 226, 420, 42));
    // In a shown editor the strip's top is just below the "/".
    SlashEditor e(QStringLiteral("Milk"));
    e.h.type(QStringLiteral(" /"));
    QTextCursor slash(e.h.view().document());
    slash.setPosition(int(e.h.text().indexOf(u'/')));
    const QPoint below = e.h.view().viewport()->mapToGlobal(e.h.view().cursorRect(slash).bottomLeft());
    ASSERT_NE(e.menu().window(), nullptr);
    EXPECT_EQ(e.menu().window()->geometry().top(), below.y() + 1 + SlashMenuController::kGap);

    // The strip in place over the note, for a person to look at.
    QImage picture = e.h.editor->grab().toImage();
    QPainter painter(&picture);
    painter.drawImage(e.menu().window()->geometry().topLeft() - e.h.editor->mapToGlobal(QPoint(0, 0)),
                      e.menu().window()->grab().toImage());
    painter.end();
    saveUiShot(picture, QStringLiteral("slash-menu-in-editor.png"));
}

// A row longer than the strip fades into the panel at an edge where it goes on, so no chip is
// shown cut off mid-word ("Nu" of "Numbered list"); a row that fits is drawn whole.
TEST(SlashMenuStrip, ChipsFadeIntoThePanelWhereTheRowGoesOn)
{
    const QList<SlashMenuItem> all = slashMenuAllItems();
    QList<SlashMenuItem> headings;
    for (const SlashMenuItem &item : all) {
        if (item.title.startsWith(QStringLiteral("Heading"))) {
            headings << item;
        }
    }
    // Whether the chip band between columns from and to holds anything but the panel colour.
    const auto inked = [](const QImage &image, int from, int to) {
        const QColor panel(0x16, 0x16, 0x13);
        for (int x = from; x < to; ++x) {
            for (int y = SlashMenuView::kHeight / 2 - 8; y < SlashMenuView::kHeight / 2 + 8; ++y) {
                const QColor c = image.pixelColor(x, y);
                if (std::abs(c.red() - panel.red()) + std::abs(c.green() - panel.green()) + std::abs(c.blue() - panel.blue()) > 12) {
                    return true;
                }
            }
        }
        return false;
    };
    struct Case {
        const char *name;
        QList<SlashMenuItem> items;
        int selected;
        int wholeChip; // besides the selected one
    };
    const Case cases[] = {
        {"scrolled to the start", all, 0, 1},
        {"scrolled to the end", all, int(all.size()) - 1, int(all.size()) - 2},
        {"a row that fits", headings, 0, int(headings.size()) - 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SlashMenuView strip;
        strip.setItems(c.items, c.selected, false);
        const QImage image = strip.grab().toImage();
        // Inside the border, the outermost columns show the panel alone.
        EXPECT_FALSE(inked(image, 2, 6));
        EXPECT_FALSE(inked(image, SlashMenuView::kWidth - 6, SlashMenuView::kWidth - 2));
        // Chips away from a faded edge are drawn whole.
        for (const int chip : {c.selected, c.wholeChip}) {
            const QRect box = strip.chipRect(chip);
            EXPECT_TRUE(inked(image, box.left() + 10, box.left() + 16)) << chip;
            EXPECT_TRUE(inked(image, box.right() - 15, box.right() - 9)) << chip;
        }
    }
}

} // namespace
} // namespace quillary::test
