// What loading a note leaves behind: the baseline the flush compares with is the note as
// loaded, written while the editor shows it, whatever is typed before it is written.
#include "EditorHarness.h"

#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace quillary::test {
namespace {

QString longNote()
{
    QString note;
    for (int i = 0; note.size() < 200 * 1024; ++i) {
        note += QStringLiteral("# Part %1\n\n+ item with **bold** %1\n\nProse line %1.\n\n").arg(i);
    }
    return note;
}

TEST(EditorLoadTest, TheBaselineIsTheNoteAsLoadedWhateverIsTypedFirst)
{
    struct Case {
        const char *name;
        QString initial;
    };
    const Case cases[] = {
        {"round trip", QStringLiteral("Notes\n\nmore")},
        {"written otherwise", QStringLiteral("+ item\n\nend")},
        {"long", longNote()},
    };
    for (const Case &c : cases) {
        EditorHarness h;
        h.open(c.initial);
        h.placeCaret(h.view().storage().length());
        h.type(QStringLiteral("Z")); // before anything asked for the baseline
        ASSERT_EQ(h.localChanges.size(), 1) << c.name;
        EXPECT_EQ(h.coordinator().baseline(), written(c.initial)) << c.name;
        // The write that follows starts from the loaded text and still writes all of it.
        EXPECT_EQ(h.localChanges.value(0), MarkdownDocument::attributedToMarkdown(h.view().storage().text())) << c.name;
        h.editor->dismantle();
        ASSERT_EQ(h.flushes.size(), 1) << c.name;
        EXPECT_TRUE(h.flushes[0].second) << c.name;
    }
}

TEST(EditorLoadTest, AReplacementIsTheNewBaselineAndAnUntouchedNoteFlushesUnchanged)
{
    EditorHarness h;
    h.open(QStringLiteral("First"));
    h.editor->update(QStringLiteral("+ Second"), 1, 0);
    h.placeCaret(h.view().storage().length());
    h.type(QStringLiteral("!"));
    EXPECT_EQ(h.coordinator().baseline(), written(QStringLiteral("+ Second")));

    EditorHarness untouched;
    untouched.open(QStringLiteral("+ item"));
    untouched.editor->dismantle();
    ASSERT_EQ(untouched.flushes.size(), 1);
    EXPECT_EQ(untouched.flushes[0], (std::pair<QString, bool>{QStringLiteral("- item"), false}));
}

// A note is laid out left to right as a whole only while it holds no right-to-left letter;
// letters beyond U+FFFF count as well as those of the first plane.
TEST(EditorLoadTest, ALoadedNoteReadsInTheDirectionOfItsLetters)
{
    struct Case {
        const char *name;
        QString second;
        Qt::LayoutDirection expected;
    };
    const Case cases[] = {
        {"Hebrew", QStringLiteral("\u05E9\u05DC\u05D5\u05DD"), Qt::RightToLeft},
        {"Phoenician, beyond the first plane", QStringLiteral("\U00010900\U00010901"), Qt::RightToLeft},
        {"Han and emoji read left to right", QStringLiteral("\u6F22\u5B57 \U0001F600"), Qt::LeftToRight},
    };
    for (const Case &c : cases) {
        EditorHarness h;
        h.open(QStringLiteral("Hello\n\n") + c.second);
        const QTextBlock last = h.view().document()->lastBlock();
        EXPECT_EQ(h.view().document()->firstBlock().textDirection(), Qt::LeftToRight) << c.name;
        EXPECT_EQ(last.textDirection(), c.expected) << c.name;
    }
}

} // namespace
} // namespace quillary::test
