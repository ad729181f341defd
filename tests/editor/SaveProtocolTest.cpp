/*
 * Checks what the host of an editor hears and when: each edit at once, a save after a quiet
 * second, and one last flush when the editor is dismantled or the application quits. The harness
 * collects these calls in lists, and its clock moves only when a test advances it, so pauses are
 * exact to the millisecond. Other tests cover undo steps, which are also divided by pauses, and
 * texts that arrive from outside while the editor is clean, edited and saved, or edited and not
 * yet saved. The last two compare whole documents after long runs of edits, undo and redo.
 */
#include "EditorHarness.h"

#include "support/TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QTimer>

#include <gtest/gtest.h>

using namespace quillary;
using namespace quillary::test;

TEST(EditorSaveTest, KeystrokesAreAnnouncedAtOnceAndSavedAfterOneQuietSecond)
{
    EditorHarness h;
    h.open(QStringLiteral("Start"));
    h.placeCaret(5);
    for (const char *c : {"a", "b", "c"}) {
        h.type(QString::fromLatin1(c));
        h.clock.advance(200);
    }
    // Each letter restarts the wait. "c" came 400 ms after "a", so by the check at 999 ms after
    // "c" a wait counted from "a" would have run out long before.
    EXPECT_EQ(h.localChanges, (QStringList{"Starta", "Startab", "Startabc"}));
    EXPECT_TRUE(h.saves.isEmpty());
    h.clock.advance(799); // 999 ms after "c"
    EXPECT_TRUE(h.saves.isEmpty());
    h.clock.advance(1);
    EXPECT_EQ(h.saves, QStringList{"Startabc"});
    // With nothing typed since, no second save follows.
    h.clock.advance(5000);
    EXPECT_EQ(h.saves.size(), 1);

    // The three keystrokes were one burst: one undo step back to the text before "a".
    EXPECT_EQ(h.coordinator().undoDepth(), 1);
    h.undo();
    EXPECT_EQ(h.markdown(), QStringLiteral("Start"));
    // With no step left, undo leaves the text alone.
    h.undo();
    EXPECT_EQ(h.markdown(), QStringLiteral("Start"));
    h.redo();
    EXPECT_EQ(h.markdown(), QStringLiteral("Startabc"));
}

TEST(EditorSaveTest, UndoStepsFollowPausesAndLineBreaks)
{
    struct Case {
        const char *name;
        // A "\r" stands for the Return key, which is pressed and not typed as text.
        std::vector<std::pair<QString, qint64>> steps; // text typed, then the pause after it
        int undoSteps;
    };
    // The pause that ends a burst lies above 600 ms and at most at 800. The line break needs none:
    // with only 10 ms on either side it still parts "a" from "b", which makes three steps.
    const std::vector<Case> cases = {
        {"pause of 0.8 s splits", {{"a", 800}, {"b", 0}}, 2},
        {"pause of 0.6 s keeps one burst", {{"a", 600}, {"b", 0}}, 1},
        {"a line break is a step of its own", {{"a", 10}, {"\r", 10}, {"b", 0}}, 3},
    };
    for (const Case &c : cases) {
        EditorHarness h;
        h.open(QString());
        for (const auto &[text, pause] : c.steps) {
            if (text == u"\r") {
                h.key(Qt::Key_Return);
            } else {
                h.type(text);
            }
            h.clock.advance(pause);
        }
        EXPECT_EQ(h.coordinator().undoDepth(), c.undoSteps) << c.name;
        // Undoing exactly the counted steps has to lead back to the empty note, so the count is
        // checked against what the steps hold.
        for (int i = 0; i < c.undoSteps; ++i) {
            h.undo();
        }
        EXPECT_EQ(h.markdown(), QString()) << c.name;
    }
}

TEST(EditorSaveTest, TypingAfterUndoDropsRedoAndHistoryKeepsTheLast200Steps)
{
    EditorHarness h;
    h.open(QString());
    h.type(QStringLiteral("a"));
    // Long enough for "b" to become a step of its own, so that the undo takes back only "b".
    h.clock.advance(800);
    h.type(QStringLiteral("b"));
    h.undo();
    EXPECT_EQ(h.markdown(), QStringLiteral("a"));
    EXPECT_EQ(h.coordinator().redoDepth(), 1);
    h.type(QStringLiteral("c"));
    EXPECT_EQ(h.coordinator().redoDepth(), 0);
    // The typed "c" has dropped the undone "b", so this redo has nothing to bring back.
    h.redo();
    EXPECT_EQ(h.markdown(), QStringLiteral("ac"));

    EditorHarness many;
    many.open(QString());
    // The pause makes every letter a step, 250 in all. The oldest 50 are dropped, so their letters
    // can no longer be undone.
    for (int i = 0; i < 250; ++i) {
        many.type(QStringLiteral("x"));
        many.clock.advance(800);
    }
    EXPECT_EQ(many.coordinator().undoDepth(), 200);
    // More undos than there are steps: the first 200 each take a letter and the other 60 do
    // nothing.
    for (int i = 0; i < 260; ++i) {
        many.undo();
    }
    EXPECT_EQ(many.markdown(), QString(50, u'x'));
}

TEST(EditorSaveTest, ASaveOfTheTextLastSavedCallsNothing)
{
    EditorHarness h;
    h.open(QStringLiteral("Same"));
    h.placeCaret(4);
    h.type(QStringLiteral("x"));
    h.key(Qt::Key_Backspace);
    // When the quiet second ends, the text is again the one the editor was opened with, so there
    // is nothing to save although both edits were announced.
    h.clock.advance(1000);
    EXPECT_TRUE(h.saves.isEmpty());
    EXPECT_EQ(h.localChanges, (QStringList{"Samex", "Same"}));
}

TEST(EditorSaveTest, TheFlushSaysWhetherTheTextChanged)
{
    struct Case {
        const char *name;
        QString initial;
        std::function<void(EditorHarness &)> act;
        // Whether the user has edited since the text was last set, not whether the flushed text
        // differs from the one given. Undone edits therefore still count, while text that is
        // merely written back differently does not.
        bool changed;
    };
    // Trailing spaces and "*" emphasis are written back differently from how they came.
    const QString lossy = QStringLiteral("Title  \n\n*soft*   \n\n\n");
    // The cases below prove something only if this text really changes when it is written back.
    ASSERT_NE(written(lossy), lossy);
    const std::vector<Case> cases = {
        {"never edited", QStringLiteral("Hello"), [](EditorHarness &) {}, false},
        {"edited", QStringLiteral("Hello"), [](EditorHarness &h) { h.type(QStringLiteral("!")); }, true},
        {"edited and undone", QStringLiteral("Hello"),
         [](EditorHarness &h) {
             h.type(QStringLiteral("!"));
             h.undo();
         },
         true},
        {"opened with text that does not round-trip", lossy, [](EditorHarness &) {}, false},
        {"replaced through revision with text that does not round-trip", QStringLiteral("Hello"),
         [lossy](EditorHarness &h) { h.editor->update(lossy, 1, 0); }, false},
        {"replaced, then edited", QStringLiteral("Hello"),
         [lossy](EditorHarness &h) {
             h.editor->update(lossy, 1, 0);
             h.type(QStringLiteral("!"));
         },
         true},
    };
    for (const Case &c : cases) {
        EditorHarness h;
        h.open(c.initial);
        c.act(h);
        // Taken before dismantle(), which has to hand over this same text.
        const QString text = h.markdown();
        h.editor->dismantle();
        ASSERT_EQ(h.flushes.size(), 1) << c.name;
        EXPECT_EQ(h.flushes[0].first, text) << c.name;
        EXPECT_EQ(h.flushes[0].second, c.changed) << c.name;
        // The destructor runs after dismantle() here and must not flush a second time.
        h.editor.reset();
        EXPECT_EQ(h.flushes.size(), 1) << c.name << ": dismantled twice";
    }
}

TEST(EditorSaveTest, QuittingWithAnEditorOpenFlushesOnce)
{
    EditorHarness h;
    h.open(QStringLiteral("Note"));
    h.placeCaret(4);
    h.type(QStringLiteral("s"));
    // The application quits through its event loop; the window goes afterwards.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    // The harness clock has not moved, so no save was due and the flush alone carries the typed
    // "s".
    ASSERT_EQ(h.flushes.size(), 1);
    EXPECT_EQ(h.flushes[0], (std::pair<QString, bool>{QStringLiteral("Notes"), true}));
    h.editor.reset();
    EXPECT_EQ(h.flushes.size(), 1);
}

TEST(EditorSaveTest, NoCallbackReachesAHostThatWentAway)
{
    EditorHarness h;
    auto host = std::make_unique<QObject>();
    auto in = h.inputs(QStringLiteral("Note"));
    // Ties the editor's callbacks to the life of this object.
    in.callbackContext = host.get();
    h.open(std::move(in));
    h.type(QStringLiteral("x"));
    EXPECT_EQ(h.localChanges.size(), 1);
    // The host goes while the save of "x" is still waiting, so the save comes due with nobody to
    // receive it.
    host.reset();
    h.clock.advance(1000);
    EXPECT_TRUE(h.saves.isEmpty());

    // An editor that goes while its save waits leaves nothing behind on the clock, and its
    // destructor sends nothing: the final flush is the host's dismantle(), made before.
    EditorHarness gone;
    gone.open(QStringLiteral("Note"));
    gone.type(QStringLiteral("x"));
    gone.editor.reset();
    EXPECT_TRUE(gone.flushes.isEmpty());
    gone.clock.advance(2000);
    EXPECT_TRUE(gone.saves.isEmpty());
    EXPECT_EQ(gone.clock.pendingCount(), 0);
}

TEST(EditorReplacementTest, ReplacementsFollowTheirKindAndTheEditorsState)
{
    // "saved" means typed and then written out by a quiet second; "unsaved" adds more typing after
    // that save.
    enum class Edits { none, saved, unsaved };
    // A quiet replacement needs an untouched editor: a pending draft or any edit, even a saved
    // one, stops it, and the host is not told. The others are stopped only by unsaved edits, and
    // the host is told either way. A notice other than "combined" counts as a change made
    // elsewhere.
    struct Case {
        const char *name;
        QVariantMap extra; // quiet, notice
        Edits edits;
        bool pendingDraft;
        bool replaces;
        std::optional<DocumentReplacement> told;
    };
    const QVariantMap quiet{{QStringLiteral("quiet"), true}};
    const QVariantMap combined{{QStringLiteral("notice"), QStringLiteral("combined")}};
    const QVariantMap elsewhere{{QStringLiteral("notice"), QStringLiteral("other")}};
    const std::vector<Case> cases = {
        {"quiet, clean", quiet, Edits::none, false, true, std::nullopt},
        {"quiet, pending local draft", quiet, Edits::none, true, false, std::nullopt},
        {"quiet, edited and saved", quiet, Edits::saved, false, false, std::nullopt},
        {"quiet, unsaved edits", quiet, Edits::unsaved, false, false, std::nullopt},
        {"changed elsewhere, clean", {}, Edits::none, false, true, DocumentReplacement::changedElsewhere},
        {"changed elsewhere, other notice", elsewhere, Edits::none, true, true, DocumentReplacement::changedElsewhere},
        {"changed elsewhere, edits saved", {}, Edits::saved, false, true, DocumentReplacement::changedElsewhere},
        {"changed elsewhere, unsaved edits", {}, Edits::unsaved, false, false, DocumentReplacement::changedElsewhere},
        {"combined, clean", combined, Edits::none, false, true, DocumentReplacement::combined},
        {"combined, edits saved", combined, Edits::saved, false, true, DocumentReplacement::combined},
        {"combined, unsaved edits", combined, Edits::unsaved, false, false, DocumentReplacement::combined},
    };
    const QString server = QStringLiteral("Server text");
    for (const Case &c : cases) {
        EditorHarness h;
        h.store->pendingDraft = c.pendingDraft;
        h.open(QStringLiteral("Local"));
        h.placeCaret(5);
        // The text is "Local one" once saved. For unsaved edits " two" follows and the clock
        // stands still, so the last save and the text differ when the replacement arrives.
        if (c.edits != Edits::none) {
            h.type(QStringLiteral(" one"));
            h.clock.advance(1000);
            ASSERT_EQ(h.saves, QStringList{"Local one"}) << c.name;
            if (c.edits == Edits::unsaved) {
                h.type(QStringLiteral(" two"));
            }
        }
        // What has to remain if the replacement is refused.
        const QString before = h.markdown();
        const int savesBefore = int(h.saves.size());
        QVariantMap info = c.extra;
        info[QStringLiteral("docId")] = QStringLiteral("doc-1");
        info[QStringLiteral("markdown")] = server;
        h.replaced(info);

        EXPECT_EQ(h.markdown(), c.replaces ? server : before) << c.name;
        // The harness list holds every notice to the host, also those for a text that was
        // replaced.
        EXPECT_EQ(h.refusals, c.told ? QList<DocumentReplacement>{*c.told} : QList<DocumentReplacement>{}) << c.name;
        // A replaced text starts afresh: no undo step leads back to the old one, the editor counts
        // as never edited, and the store has the server's text as the base.
        if (c.replaces) {
            EXPECT_EQ(h.coordinator().undoDepth(), 0) << c.name;
            EXPECT_FALSE(h.coordinator().everDirty()) << c.name;
            EXPECT_TRUE(h.store->bases.contains(QStringLiteral("doc-1:") + server)) << c.name;
            h.clock.advance(2000);
            // Only the cases with unsaved edits come here. The baseline moves to the server's text
            // while the typed text stays, so the two differ and the quiet second brings one more
            // save.
            EXPECT_EQ(h.saves.size(), savesBefore) << c.name << ": a replaced text is not saved back";
        } else if (!c.extra.contains(QStringLiteral("quiet"))) {
            // The kept keystrokes are saved, on the server's text as their base.
            EXPECT_EQ(h.coordinator().baseline(), server) << c.name;
            EXPECT_TRUE(h.store->bases.contains(QStringLiteral("doc-1:") + server)) << c.name;
            h.clock.advance(1000);
            EXPECT_EQ(h.saves.size(), savesBefore + 1) << c.name;
            EXPECT_EQ(h.saves.last(), QStringLiteral("Local one two")) << c.name;
        }
    }
}

TEST(EditorReplacementTest, MalformedOrForeignNoticesChangeNothing)
{
    // The notices lack the id, lack the text, name another document, give the id as a number, or
    // give the text as bytes. QVariant could turn those bytes into a string, so the type itself
    // has to be checked.
    EditorHarness h;
    h.open(QStringLiteral("Local"));
    const std::vector<QVariantMap> notices = {
        {{"markdown", "x"}},
        {{"docId", "doc-1"}},
        {{"docId", "doc-2"}, {"markdown", "x"}},
        {{"docId", 1}, {"markdown", "x"}},
        {{"docId", "doc-1"}, {"markdown", QByteArray("x")}},
    };
    for (const QVariantMap &info : notices) {
        h.replaced(info);
    }
    EXPECT_EQ(h.markdown(), QStringLiteral("Local"));
    EXPECT_TRUE(h.refusals.isEmpty());

    // A failing store counts as no pending draft; the quiet replacement goes ahead.
    h.store->failing = true;
    h.replaced({{"docId", "doc-1"}, {"markdown", "Fresh"}, {"quiet", true}});
    EXPECT_EQ(h.markdown(), QStringLiteral("Fresh"));
}

TEST(EditorSaveTest, ALongHistoryWalksBackAndForthExactly)
{
    EditorHarness h;
    const QString start = QStringLiteral("# Plan\n\n- one\n- two\n\n![](https://img.test/a.png)\n\n---\n\nEnd");
    h.open(start);
    // states[0] is the note as opened and states[i] the note after i edits, 25 entries in the end.
    QStringList states{h.markdown()};
    const QString words[] = {QStringLiteral("alpha"), QStringLiteral("\r"), QStringLiteral("beta"), QStringLiteral("gamma")};
    // Three places and four inputs go round together, so each of the twelve pairs comes up twice
    // in 24 steps. "two" is looked up every time because earlier edits move it.
    for (int i = 0; i < 24; ++i) {
        // Each step somewhere else: the heading, a list item, the end.
        const qsizetype at = i % 3 == 0 ? 2 : i % 3 == 1 ? h.text().indexOf(QStringLiteral("two")) : h.view().storage().length();
        h.placeCaret(at);
        if (words[i % 4] == u"\r") {
            h.key(Qt::Key_Return);
        } else {
            h.type(words[i % 4]);
        }
        h.clock.advance(800);
        states << h.markdown();
    }
    ASSERT_EQ(h.coordinator().undoDepth(), 24);
    // The first undo leads from the 24th state to states[23], the last one to states[0]; the redos
    // then climb from states[1] to states[24].
    for (int i = 23; i >= 0; --i) {
        h.undo();
        ASSERT_EQ(h.markdown(), states[i]) << i;
    }
    for (int i = 1; i <= 24; ++i) {
        h.redo();
        ASSERT_EQ(h.markdown(), states[i]) << i;
    }
}

// What the host hears after each edit is the whole text written afresh, byte for byte.
TEST(EditorSaveTest, AnnouncedMarkdownIsThatOfAWholeWrite)
{
    EditorHarness h;
    h.open(QStringLiteral("# Title\n\nIntro text\n\n1. one\n2. two\n    1. nested\n3. three\n\n```cpp\nint x;\n```\n\n"
                          "> quoted\n\n![a](b.png)\n\n- [ ] task\n- item\n\n***\n\nAfter\n"));
    // Compares the last announcement and the editor's current Markdown with a fresh write of the
    // whole stored text. The emptiness check comes first because last() needs an entry; being an
    // ASSERT inside a lambda, it ends only this check and not the test.
    const auto check = [&h](const char *step) {
        const QString whole = MarkdownDocument::attributedToMarkdown(h.view().storage().text());
        ASSERT_FALSE(h.localChanges.isEmpty()) << step;
        EXPECT_EQ(h.localChanges.last(), whole) << step;
        EXPECT_EQ(h.markdown(), whole) << step;
    };
    // Searches the text as the editor holds it, without Markdown marks. Positions are looked up
    // again for each step because the edits before it have moved them.
    const auto find = [&h](const QString &text) { return h.view().storage().text().string().indexOf(text); };

    h.placeCaret(find(QStringLiteral("Intro")) + 5);
    h.type(QStringLiteral(" more"));
    check("typing");
    h.placeCaret(find(QStringLiteral("two")) + 3);
    h.key(Qt::Key_Return);
    h.type(QStringLiteral("inserted"));
    check("a new numbered item renumbers the list");
    h.placeCaret(find(QStringLiteral("three")));
    h.key(Qt::Key_Backspace);
    check("Backspace at a line start");
    // The selection runs from "x;" in the code block to two characters into "quoted", so deleting
    // it joins the code with the quote.
    h.placeCaret(find(QStringLiteral("x;")), find(QStringLiteral("quoted")) - find(QStringLiteral("x;")) + 2);
    h.key(Qt::Key_Backspace);
    check("Backspace across blocks");
    const qsizetype attachment = h.view().storage().text().string().indexOf(QChar(kAttachmentCharacter));
    ASSERT_GE(attachment, 0);
    // Takes the attachment and the character after it. The cut puts them on the clipboard for the
    // paste at the start of the note.
    h.placeCaret(attachment, 2);
    h.key(Qt::Key_X, Qt::ControlModifier);
    check("cutting an attachment");
    h.placeCaret(0);
    h.key(Qt::Key_V, Qt::ControlModifier);
    check("pasting it");
    // Replaces the editor's own cut on the clipboard with plain text, which has to be read as
    // Markdown when pasted.
    QApplication::clipboard()->setText(QStringLiteral("pasted\n\n1. a\n2. b\n\n```\ncode\n```"));
    h.placeCaret(find(QStringLiteral("After")));
    h.key(Qt::Key_V, Qt::ControlModifier);
    check("pasting Markdown");
    h.clock.advance(800);
    // Four steps back and three forward leave one step undone, so the typing at the end also
    // happens with a redo still waiting.
    for (int i = 0; i < 4; ++i) {
        h.undo();
        check("undo");
    }
    for (int i = 0; i < 3; ++i) {
        h.redo();
        check("redo");
    }
    h.placeCaret(h.view().storage().length());
    h.type(QStringLiteral("end"));
    check("typing at the end");
}
