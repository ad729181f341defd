// Find in page over real editor text views in a window: marks, stepping, re-search on edits,
// closing onto the current match, and the hand-over to the library search.
#include "../EditorHarness.h"

#include "app/model/FindController.h"
#include "app/model/WindowCommands.h"
#include "editor/EditorDocumentLayout.h"
#include "editor/EditorFindSurface.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>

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
        for (EditorHarness *h : {&top, &bottom}) {
            if (h->editor) {
                h->editor->setParent(nullptr);
            }
        }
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

TEST_F(FindInPageTest, TheSearchClosesWhenATextItSearchedLeavesTheScreen)
{
    find.setQuery(QStringLiteral("cafe"));
    find.open();
    find.step(-1); // the current match in the lower editor
    bottom.editor->hide();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !find.isOpen(); }));
    EXPECT_TRUE(marks(top).isEmpty());
    // Closed because its text went, not by the user: the caret stays where it was.
    EXPECT_EQ(bottom.view().selectionLength(), 0);
    EXPECT_EQ(find.query(), QStringLiteral("cafe"));

    find.open(); // over the upper editor alone
    ASSERT_EQ(find.statusText(), QStringLiteral("1 of 3"));
    top.editor.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !find.isOpen(); }));

    // A window hidden whole (minimised) takes nothing off its own screen.
    bottom.editor->show();
    find.open();
    window.hide();
    window.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(find.isOpen());
}

// A long note on a page that scrolls by itself, its editor as tall as its text, as the note page
// shows it: searched on the worker thread, marked only around what the page shows.
class LongNoteFindTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int n = 1; text.size() < 2 * FindController::kSearchAtOnceUnits; ++n) {
            text += QStringLiteral("Paragraph %1 of the cafe by the river, where the evening is quiet.\n\n").arg(n);
        }
        window.resize(700, 500);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        area = new QScrollArea(&window);
        area->setWidgetResizable(true);
        layout->addWidget(area);
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        DocumentEditor::Inputs in = note.inputs(text);
        in.inlineMode = true;
        in.onHeight = [this](qreal height) {
            if (note.editor) {
                note.editor->setFixedHeight(int(std::ceil(height)));
            }
        };
        note.open(std::move(in));
        column->addWidget(note.editor.get());
        column->addStretch(1);
        area->setWidget(content);
        window.show();
        QApplication::setActiveWindow(&window);
        find.setSurface(editorFindSurface());
        plain = note.view().storage().text().string();
        // Laid out to its end, so the page can scroll there.
        ASSERT_TRUE(QTest::qWaitFor([&] { return note.view().textLayout().isComplete(); }, 20000));
        QCoreApplication::processEvents();
    }
    void TearDown() override { note.editor->setParent(nullptr); }

    // Waits for the running search to show its matches.
    bool searched() { return QTest::qWaitFor([&] { return !find.searching(); }, 20000); }
    QList<int> markedStarts()
    {
        QList<int> starts;
        for (const auto &mark : note.view().extraSelections()) {
            starts.append(mark.cursor.selectionStart());
        }
        return starts;
    }

    NotificationBus bus;
    FindController find{bus};
    QWidget window;
    QScrollArea *area = nullptr;
    EditorHarness note;
    QString text;
    QString plain;
};

TEST_F(LongNoteFindTest, EachKeySearchesOffTheWindowsThreadAndOnlyTheLastOneShows)
{
    find.open();
    for (const QString &typed : {QStringLiteral("e"), QStringLiteral("ev"), QStringLiteral("eve"), QStringLiteral("even")}) {
        find.setQuery(typed);
        EXPECT_TRUE(find.searching()) << typed.toStdString();
    }
    EXPECT_EQ(find.statusText(), QString()) << "nothing is shown before a search has finished";
    ASSERT_TRUE(searched());
    const QList<FindRange> expected = findInPageMatches(plain, QStringLiteral("even"));
    ASSERT_GT(expected.size(), 1000);
    EXPECT_EQ(find.matchCount(), expected.size());
    EXPECT_EQ(find.statusText(), QStringLiteral("1 of %1").arg(expected.size()));
    EXPECT_EQ(find.matchAt(expected.size() - 1).range, expected.last());

    // Marked: the matches around what the page shows (the current one among them), not all.
    const QList<int> starts = markedStarts();
    ASSERT_FALSE(starts.isEmpty());
    EXPECT_LT(starts.size(), expected.size() / 10);
    EXPECT_EQ(starts.first(), expected.first().location);
    // A scroll of the page to its end marks the matches it brings into view.
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    EXPECT_TRUE(markedStarts().contains(int(expected.last().location)));
    EXPECT_LT(markedStarts().size(), expected.size() / 10);
    EXPECT_TRUE(note.localChanges.isEmpty());
}

TEST_F(LongNoteFindTest, AStepOrACloseWhileASearchRunsActsOnItsMatches)
{
    find.open();
    find.setQuery(QStringLiteral("river"));
    find.step(1);
    find.step(1);
    ASSERT_TRUE(find.searching());
    ASSERT_TRUE(searched());
    EXPECT_EQ(find.current(), 2);
    EXPECT_EQ(find.statusText().left(5), QStringLiteral("3 of "));
    // A new query drops the steps asked for before it.
    find.setQuery(QStringLiteral("paragraph 12 "));
    find.step(-1);
    find.setQuery(QStringLiteral("paragraph 12 of"));
    ASSERT_TRUE(searched());
    EXPECT_EQ(find.current(), 0);

    // Closed before its search finished: the caret goes to the first match of what was typed last.
    find.setQuery(QStringLiteral("paragraph 30 "));
    ASSERT_TRUE(find.searching());
    find.close();
    EXPECT_FALSE(find.isOpen());
    EXPECT_FALSE(find.searching());
    EXPECT_EQ(note.view().selectionStart(), plain.indexOf(QStringLiteral("Paragraph 30 ")));
    EXPECT_EQ(note.view().selectionLength(), 13);
    EXPECT_TRUE(note.view().extraSelections().isEmpty());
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
