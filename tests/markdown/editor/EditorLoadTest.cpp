// What loading a note leaves behind: the baseline the flush compares with is the note as
// loaded, written while the editor shows it, whatever is typed before it is written.
#include "EditorHarness.h"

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

} // namespace
} // namespace quillary::test
