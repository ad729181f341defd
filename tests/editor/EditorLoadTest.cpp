// What loading a note leaves behind: the baseline the flush compares with is the note as
// loaded, written while the editor shows it, whatever is typed before it is written.
#include "EditorHarness.h"

#include "editor/EditorDocumentLayout.h"
#include "markdown/MarkdownTextDocumentBridge.h"
#include "platform/Clock.h"
#include "platform/ProcessMemory.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTextBlock>
#include <QThreadPool>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <cstdlib>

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

// A long note's editor takes tens of megabytes, amid which later allocations stay: a moment
// after it is gone, what it freed goes back to the system, on a thread of the pool (the kernel
// takes long over it), never on the window's thread.
TEST(EditorLoadTest, ALongNotesEditorGivesItsMemoryBackAwayFromTheWindowsThreadOnceItIsGone)
{
    // The allocator as the app's main sets it; the sanitizers' own keeps freed blocks in a
    // quarantine instead.
    if (!limitFreedMemoryKept()) {
        GTEST_SKIP() << "this allocator does not take the setting";
    }
    ManualClock processClock;
    Clock::setShared(&processClock);
    const auto restore = qScopeGuard([] { Clock::setShared(nullptr); });
    const QString note = longNote() + longNote();
    EditorHarness h;
    h.open(note.left(4096));
    h.editor.reset();
    QThreadPool *pool = QThreadPool::globalInstance();
    pool->waitForDone();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    // What earlier work left free goes first, so that the note takes memory of its own.
    returnFreedMemory();
    const long before = residentKilobytes();
    h.open(note);
    const long open = residentKilobytes();
    ASSERT_GT(open - before, 8 * 1024);
    pool->waitForDone();
    finishStartedWork(longTextThread());
    // Every thread of the pool held: whatever the window's thread gives back on its own shows.
    QSemaphore held;
    QSemaphore go;
    const int threads = pool->maxThreadCount();
    for (int i = 0; i < threads; ++i) {
        pool->start([&held, &go] {
            held.release();
            go.acquire();
        });
    }
    held.acquire(threads);
    h.editor.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    processClock.advance(60 * 1000);
    QCoreApplication::processEvents();
    // Large blocks have gone back as they were freed; what lies amid the heap is still held,
    // as nothing handed it back on this thread.
    const long kept = residentKilobytes();
    go.release(threads);
    EXPECT_TRUE(waitUntil([&] { return kept - residentKilobytes() > (open - before) / 6; }, 20000))
        << "nothing went back after the pool was free: " << (kept - before) << " KB more than before the note, "
        << (residentKilobytes() - before) << " KB now, " << (open - before) << " KB with it open";
    pool->waitForDone();
    // What the long text thread's heap kept goes back there, after the pass.
    finishStartedWork(longTextThread());
    EXPECT_LT(residentKilobytes() - before, (open - before) / 4);
}

// The Markdown a long note's editor writes as it loads is written on the long text thread, and
// once the editor is gone that thread's heap keeps none of it: spread over the shared pool's
// threads, each heap it passed through kept it at its top, out of any trim pass's reach.
TEST(EditorLoadTest, ALongNotesMarkdownIsWrittenOnOneThreadWhoseHeapGivesItBack)
{
    if (!limitFreedMemoryKept()) {
        GTEST_SKIP() << "this allocator does not take the setting";
    }
    ManualClock processClock;
    Clock::setShared(&processClock);
    const auto restore = qScopeGuard([] { Clock::setShared(nullptr); });
    const QString note = longNote() + longNote();
    QThreadPool *pool = QThreadPool::globalInstance();
    const auto settle = [pool] {
        // The shared pool's threads stay, as they do in the app (waitForDone would end them).
        ASSERT_TRUE(waitUntil([pool] { return pool->activeThreadCount() == 0; }, 20000));
        finishStartedWork(longTextThread());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    };
    // A block of the long text thread's own heap, to tell that heap by.
    void *mark = nullptr;
    longTextThread()->start([&mark] { mark = std::malloc(64); });
    finishStartedWork(longTextThread());
    const auto gone = qScopeGuard([mark] { std::free(mark); });
    EditorHarness h;
    const long markdownKilobytes = long(written(note).size()) * 2 / 1024;
    for (int round = 0; round < 2; ++round) {
        const long before = threadHeapsResidentKilobytes(mark);
        ASSERT_GE(before, 0);
        h.open(note);
        // The Markdown written on its own, not taken early on the window's thread.
        settle();
        EXPECT_GT(threadHeapsResidentKilobytes(mark) - before, markdownKilobytes / 2) << "round " << round;
        h.editor.reset();
        settle();
        processClock.advance(60 * 1000);
        QCoreApplication::processEvents();
        EXPECT_TRUE(waitUntil([&] { return threadHeapsResidentKilobytes(mark) - before < markdownKilobytes / 4; }, 20000))
            << "round " << round << ": " << (threadHeapsResidentKilobytes(mark) - before)
            << " KB held in the thread's heap, against a Markdown of " << markdownKilobytes << " KB";
    }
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

// A note taller than its view, in the hosts that give the editor one: a view of its own that
// scrolls (the create pane's preview, the benchmarks) and one grown to its text inside a page
// that scrolls. The layout completes, and once it has, idle time lays out nothing more: a view
// whose scroll bar came and went with each slice of the layout started it again for ever.
TEST(EditorLoadTest, ALongNoteIsLaidOutOnceInEveryHost)
{
    QString paragraphs;
    for (int i = 0; i < 900; ++i) {
        paragraphs += QStringLiteral("Paragraph %1 of plain words that fit on one line.\n\n").arg(i);
    }
    for (const bool inlineMode : {false, true}) {
        EditorHarness h;
        DocumentEditor::Inputs in = h.inputs(paragraphs);
        in.inlineMode = inlineMode;
        h.open(std::move(in));
        h.editor->resize(900, 1200);
        h.editor->show();
        EditorDocumentLayout &layout = h.view().textLayout();
        ASSERT_TRUE(waitUntil([&] { return layout.isComplete(); }, 20000)) << "inline " << inlineMode;
        // What the last slice left (a size report, the scroll bar it brings) runs out.
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
        }
        layout.resetBlocksLaidOut();
        for (int i = 0; i < 50; ++i) {
            QCoreApplication::processEvents();
        }
        EXPECT_TRUE(layout.isComplete()) << "inline " << inlineMode;
        EXPECT_EQ(layout.blocksLaidOut(), 0) << "inline " << inlineMode;
        h.editor->dismantle();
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

// A new text replaces the one shown from the first paragraph where the two differ: the
// document reports no change before it (the "\n" before that paragraph holds its format), and
// ends up as a first load of the new text makes it, block formats and the formats empty lines
// take included.
TEST(EditorLoadTest, AReloadBuildsOnlyWhatDiffersFromTheTextShown)
{
    struct Case {
        const char *name;
        QString before;
        QString after;
        int changedFrom; // -1: no change at all
    };
    const Case cases[] = {
        {"text added to the last paragraph", QStringLiteral("One\n\nTwo"), QStringLiteral("One\n\nTwo and more"), 3},
        {"paragraphs added", QStringLiteral("One\n\nTwo\n\n"), QStringLiteral("One\n\nTwo\n\n- three\n\n## Four"), 7},
        {"bold closed further on", QStringLiteral("One\n\nsome **bo"), QStringLiteral("One\n\nsome **bold** text"), 3},
        {"a paragraph becomes a heading", QStringLiteral("One\n\nTwo\n\nThree"), QStringLiteral("One\n\n## Two\n\nThree"), 3},
        {"a change in the middle", QStringLiteral("One\n\nTwo\n\nThree"), QStringLiteral("One\n\nTwo, changed\n\nThree"), 3},
        {"shorter", QStringLiteral("One\n\nTwo\n\nThree"), QStringLiteral("One\n\nTwo"), 3},
        {"a list item no longer the last", QStringLiteral("- a\n- b"), QStringLiteral("- a\n- b\n\n\nafter"), 3},
        {"all different", QStringLiteral("Alpha\n\nBeta"), QStringLiteral("Gamma"), 0},
        {"the same", QStringLiteral("One\n\nTwo"), QStringLiteral("One\n\nTwo"), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EditorHarness h;
        h.open(c.before);
        QTextDocument *document = h.view().document();
        int changedFrom = -1;
        const auto watch = QObject::connect(document, &QTextDocument::contentsChange, [&](int from, int, int) {
            changedFrom = changedFrom < 0 ? from : std::min(changedFrom, from);
        });
        h.editor->update(c.after, 1, 0);
        QObject::disconnect(watch);
        EXPECT_EQ(changedFrom, c.changedFrom);

        EditorHarness fresh;
        fresh.open(c.after);
        QTextDocument *expected = fresh.view().document();
        EXPECT_TRUE(h.view().storage().text() == MarkdownTextDocumentBridge::read(expected));
        EXPECT_TRUE(MarkdownTextDocumentBridge::read(document) == MarkdownTextDocumentBridge::read(expected));
        ASSERT_EQ(document->blockCount(), expected->blockCount());
        int n = 0;
        for (QTextBlock b = document->begin(), e = expected->begin(); b.isValid(); b = b.next(), e = e.next(), ++n) {
            EXPECT_EQ(b.text(), e.text()) << n;
            EXPECT_TRUE(b.blockFormat() == e.blockFormat()) << n;
            EXPECT_TRUE(b.charFormat() == e.charFormat()) << n;
        }
    }
}

} // namespace
} // namespace quillary::test
