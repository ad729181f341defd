// Find in page over real editor text views in a window: marks, stepping, re-search on edits,
// closing onto the current match, and the hand-over to the library search.
#include "../EditorHarness.h"

#include "app/model/FindController.h"
#include "app/model/WindowCommands.h"
#include "editor/EditorFindSurface.h"

#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace quillary::test {
namespace {

// Two editors stacked in one shown window, with the find state wired to that screen.
class FindInPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto *layout = new QVBoxLayout(&window);
        top.open(QStringLiteral("Café au lait\n\ncafe CAFE"));
        bottom.open(QStringLiteral("one more cafe"));
        layout->addWidget(top.editor.get());
        layout->addWidget(bottom.editor.get());
        window.resize(700, 900);
        window.show();
        window.activateWindow();
        find.setSurface(editorFindSurface());
        QObject::connect(&bus, &NotificationBus::posted, &window, [this](const QString &name, const QVariantMap &) {
            searchFocus += name == QLatin1String(WindowCommands::kSearchFocus);
            findFocus += name == QLatin1String(WindowCommands::kFindFocus);
        });
    }
    void TearDown() override
    {
        top.editor->setParent(nullptr);
        bottom.editor->setParent(nullptr);
    }

    QList<QTextEdit::ExtraSelection> marks(EditorHarness &h) { return h.view().extraSelections(); }
    QString currentMark(EditorHarness &h)
    {
        for (const auto &mark : marks(h)) {
            if (mark.format.foreground() == QBrush(Qt::white)) {
                return mark.cursor.selectedText() + QString::number(mark.cursor.selectionStart());
            }
        }
        return {};
    }

    NotificationBus bus;
    FindController find{bus};
    QWidget window;
    EditorHarness top;
    EditorHarness bottom;
    int searchFocus = 0;
    int findFocus = 0;
};

TEST_F(FindInPageTest, MarksEveryMatchTopToBottomAndStepsWithWrap)
{
    find.setQuery(QStringLiteral("cafe"));
    find.open();
    ASSERT_TRUE(find.isOpen());
    EXPECT_EQ(findFocus, 1);
    ASSERT_EQ(find.matchCount(), 4);
    EXPECT_EQ(find.statusText(), QStringLiteral("1 of 4"));
    EXPECT_EQ(marks(top).size(), 3);
    EXPECT_EQ(marks(bottom).size(), 1);
    EXPECT_EQ(currentMark(top), QStringLiteral("Café0"));

    find.step(-1); // first -> last, in the lower editor
    EXPECT_EQ(find.statusText(), QStringLiteral("4 of 4"));
    EXPECT_EQ(currentMark(top), QString());
    EXPECT_EQ(currentMark(bottom), QStringLiteral("cafe9"));
    find.step(1);
    EXPECT_EQ(find.current(), 0);

    // The document is never touched by marking.
    EXPECT_TRUE(top.localChanges.isEmpty());

    find.setQuery(QStringLiteral("zebra"));
    EXPECT_EQ(find.statusText(), QStringLiteral("No matches"));
    EXPECT_TRUE(marks(top).isEmpty());
    find.step(1); // nothing to step through
    EXPECT_EQ(find.current(), -1);
}

TEST_F(FindInPageTest, AnEditWhileOpenSearchesAgainKeepingTheCurrentIndex)
{
    find.setQuery(QStringLiteral("cafe"));
    find.open();
    find.step(1);
    find.step(1); // third match
    top.placeCaret(0);
    top.type(QStringLiteral("cafe "));
    QCoreApplication::processEvents();
    EXPECT_EQ(find.matchCount(), 5);
    EXPECT_EQ(find.current(), 2);

    find.step(1);
    find.step(1); // fifth, the last
    top.placeCaret(0, 5);
    top.key(Qt::Key_Backspace);
    QCoreApplication::processEvents();
    ASSERT_EQ(top.text().left(6), QStringLiteral("Café a")) << top.text().toStdString();
    EXPECT_EQ(find.matchCount(), 4);
    EXPECT_EQ(find.current(), 0); // out of range again: back to the first
}

TEST_F(FindInPageTest, CloseSelectsTheCurrentMatchOnlyInAnEditableView)
{
    find.setQuery(QStringLiteral("more"));
    find.open();
    find.close();
    EXPECT_FALSE(find.isOpen());
    EXPECT_TRUE(marks(bottom).isEmpty());
    EXPECT_EQ(bottom.view().selectionStart(), 4);
    EXPECT_EQ(bottom.view().selectionLength(), 4);
    EXPECT_EQ(find.query(), QStringLiteral("more")); // survives closing

    bottom.placeCaret(0);
    bottom.view().setReadOnly(true);
    find.open(); // reopening searches the previous query
    EXPECT_EQ(find.statusText(), QStringLiteral("1 of 1"));
    find.close();
    EXPECT_EQ(bottom.view().selectionStart(), 0);
    EXPECT_EQ(bottom.view().selectionLength(), 0);
}

TEST_F(FindInPageTest, SelectionSeedsTheQueryOnlyWhenShortAndOnOneLine)
{
    find.setQuery(QStringLiteral("more"));
    struct Case {
        const char *name;
        qsizetype start;
        qsizetype length;
        QString expected;
    };
    const Case cases[] = {
        {"one word", 0, 4, QStringLiteral("Café")},
        {"across a line break keeps the query", 0, 16, QStringLiteral("Café")},
        {"nothing selected keeps the query", 2, 0, QStringLiteral("Café")},
    };
    for (const Case &c : cases) {
        top.view().setFocus();
        QApplication::setActiveWindow(&window);
        top.placeCaret(c.start, c.length);
        find.open();
        EXPECT_EQ(find.query(), c.expected) << c.name;
        find.close();
    }
}

TEST_F(FindInPageTest, NothingToSearchHandsOverToTheLibrarySearch)
{
    top.editor->hide();
    bottom.editor->hide();
    find.open();
    EXPECT_FALSE(find.isOpen());
    EXPECT_EQ(searchFocus, 1);
    EXPECT_EQ(findFocus, 0);
}

// Characters that fold to no unit or to several (marks, Hangul syllables, surrogate pairs) move every
// later folded unit away from its character; matches must still land on the text's offsets,
// however many such characters come before them.
TEST(FindInPageFolding, MatchesLandOnTheTextAfterUnevenFolds)
{
    struct Case {
        const char *name;
        QString text;
        QString query;
        QList<FindRange> expected;
    };
    const auto at = [](std::initializer_list<std::pair<qsizetype, qsizetype>> list) {
        QList<FindRange> out;
        for (const auto &[location, length] : list) {
            out.append(FindRange{location, length});
        }
        return out;
    };
    const QString manyMarks = QStringLiteral("e\u0301x").repeated(1000) + QStringLiteral("Target");
    const Case cases[] = {
        // A Hangul syllable decomposes into three letters.
        {"a syllable spelled out", QStringLiteral("\uD55Ca \uD55C"), QStringLiteral("A"), at({{1, 1}})},
        {"a letter inside a syllable takes the syllable", QStringLiteral("\uD55C\uD55C"), QStringLiteral("\u1161"), at({{0, 1}, {1, 1}})},
        {"after a dropped mark and a syllable", QStringLiteral("e\u0301\uD55Ca"), QStringLiteral("A"), at({{3, 1}})},
        {"marks at the very end belong to the match", QStringLiteral("cafe\u0301"), QStringLiteral("cafe"), at({{0, 5}})},
        {"after a thousand dropped marks", manyMarks, QStringLiteral("target"), at({{3000, 6}})},
        {"a surrogate pair between matches", QStringLiteral("ab\U0001F600AB"), QStringLiteral("ab"), at({{0, 2}, {4, 2}})},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(findInPageMatches(c.text, c.query), c.expected) << c.name;
    }
}

} // namespace
} // namespace quillary::test
