// Find in page through the real window: a word typed into the bar over a 1 MB note while the
// window's thread is watched, Ctrl+F with the next keys arriving at once, and the bar following
// the note it searches when another note takes its place.
#include "LibraryJourney.h"

#include "app/model/FindController.h"
#include "app/ui/UiShots.h"
#include "editor/EditorDocumentLayout.h"
#include "editor/EditorTextView.h"
#include "window/FindBar.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTimer>

#include <iostream>

#include <time.h>

#include <random>

namespace quillary::test {
namespace {

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The window's thread watched from its own event loop: a timer that fires at every turn of the
// loop it can get. What the thread did between two firings is one pass (an event and what it
// set off, or a key the test handed over); the CPU time the thread spent in it is the pass's
// own cost, however loaded the machine is.
class LoopWatchdog : public QObject {
public:
    LoopWatchdog()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }

    void start()
    {
        m_longestCpuMs = 0;
        m_longestWallMs = 0;
        m_lastCpuMs = threadCpuMs();
        m_wall.start();
        m_lastWallMs = 0;
        m_timer.start();
    }

    // The longest pass so far, the one running now included.
    double longestCpuMs()
    {
        tick();
        return m_longestCpuMs;
    }
    double longestWallMs() const { return m_longestWallMs; }

private:
    void tick()
    {
        const double cpu = threadCpuMs();
        const double wall = double(m_wall.nsecsElapsed()) / 1e6;
        m_longestCpuMs = std::max(m_longestCpuMs, cpu - m_lastCpuMs);
        m_longestWallMs = std::max(m_longestWallMs, wall - m_lastWallMs);
        m_lastCpuMs = cpu;
        m_lastWallMs = wall;
    }

    QTimer m_timer;
    QElapsedTimer m_wall;
    double m_lastCpuMs = 0;
    double m_lastWallMs = 0;
    double m_longestCpuMs = 0;
    double m_longestWallMs = 0;
};

// About 1 MB of prose in paragraphs, where the word "evening" comes only in the second half: a
// search for it has every "e" of the note to pass through first and a match far below the
// note's top to show.
QString longNote()
{
    static const char *const words[] = {"the",   "tree",    "needle", "seventeen", "fence",  "green",  "letter",
                                        "river", "between", "people", "several",   "never",  "keeper", "cheese",
                                        "a",     "of",      "and",    "garden",    "stone",  "window", "morning"};
    constexpr int wordCount = int(sizeof(words) / sizeof(words[0]));
    std::mt19937 random(20261217);
    QString note;
    int paragraph = 0;
    while (note.size() < 1024 * 1024) {
        const bool secondHalf = note.size() > 512 * 1024;
        QString text;
        for (int w = 0; w < 70; ++w) {
            const bool evening = secondHalf && random() % 40 == 0;
            text += (w ? QStringLiteral(" ") : QString()) +
                    (evening ? QStringLiteral("evening") : QString::fromLatin1(words[random() % wordCount]));
        }
        note += QStringLiteral("Paragraph %1: ").arg(++paragraph) + text + QStringLiteral(".\n\n");
    }
    return note;
}

class FindJourneyTest : public LibraryJourney {
protected:
    QString addNote(const QString &markdown)
    {
        const QString id = runTask(client().createNote(std::nullopt, std::nullopt));
        runTask(client().saveNote(id, markdown, true, false, QDateTime::currentDateTimeUtc()));
        return id;
    }

    // The note's page on show with its text in the editor.
    EditorTextView *openNote(const QString &id, const QString &startsWith)
    {
        openLibraryItem(id);
        EditorTextView *editor = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            editor = visibleEditor();
            return frame() && frame()->detailKey() == id && editor && editor->toPlainText().startsWith(startsWith);
        }, 30000)) << id.toStdString();
        return editor;
    }

    FindBar *bar() const { return shell() ? shell()->findChild<FindBar *>() : nullptr; }
    FindController &find() const { return FindController::shared(); }

    // Keys handed to the window as the window system does, with no turn of the loop between them.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString &text = QString())
    {
        QWindow *window = m_window->windowHandle();
        qt_handleKeyEvent(window, QEvent::KeyPress, key, modifiers, text);
        qt_handleKeyEvent(window, QEvent::KeyRelease, key, modifiers, text);
    }
    void typeLetters(const QString &letters)
    {
        for (const QChar letter : letters) {
            press(Qt::Key_A + (letter.toUpper().unicode() - u'A'), Qt::NoModifier, QString(letter));
        }
    }

    // The text the editor marks as the current match, with its place.
    static std::optional<std::pair<QString, int>> currentMark(EditorTextView *editor)
    {
        for (const QTextEdit::ExtraSelection &mark : editor->extraSelections()) {
            if (mark.format.foreground() == QBrush(Qt::white)) {
                return std::pair{mark.cursor.selectedText(), mark.cursor.selectionStart()};
            }
        }
        return std::nullopt;
    }

    void TearDown() override
    {
        find().close();
        find().setQuery(QString());
        LibraryJourney::TearDown();
    }
};

// A word typed letter by letter into the bar over a 1 MB note: the window's thread never spends
// long on one pass, however many matches a letter has (the first, "e", has a hundred thousand),
// and the count and the first match, far down the note, are shown once the word is typed.
TEST_F(FindJourneyTest, TypingAWordOverALongNoteKeepsTheWindowAnswering)
{
    JOURNEY_ON_OWN_X_SERVER("TypingAWordOverALongNoteKeepsTheWindowAnswering")
    signInDemo();
    const QString note = longNote();
    const QString id = addNote(note);
    start();
    ASSERT_FALSE(HasFatalFailure());
    EditorTextView *editor = openNote(id, QStringLiteral("Paragraph 1:"));
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(waitUntil([&] { return editor->textLayout().isComplete(); }, 60000)) << "the note was laid out";
    const QString text = editor->toPlainText();
    const QString word = QStringLiteral("evening");
    const qsizetype count = text.count(word, Qt::CaseInsensitive);
    const int first = int(text.indexOf(word, 0, Qt::CaseInsensitive));
    ASSERT_GT(first, text.size() / 3);

    LoopWatchdog watchdog;
    watchdog.start();
    press(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return bar() && bar()->isVisible() && bar()->field()->hasFocus(); }));
    // A pass that takes a large share of a second is felt as a frozen window; before, one letter
    // took seconds.
    constexpr double kLongestPassMs = 250;
    for (const QChar letter : word) {
        typeLetters(QString(letter));
        // The loop turns between keys, as it does while a person types.
        QCoreApplication::processEvents();
        ASSERT_LT(watchdog.longestCpuMs(), kLongestPassMs) << "after the letter " << QString(letter).toStdString();
    }
    EXPECT_EQ(bar()->field()->text(), word);
    const QString expected = QStringLiteral("1 of %1").arg(count);
    EXPECT_TRUE(waitUntil([&] { return bar()->status()->text() == expected; }, 20000)) << bar()->status()->text().toStdString();
    EXPECT_TRUE(waitUntil([&] { return currentMark(editor) == std::pair{word, first}; }, 20000));
    // The first match is brought into the page's view.
    auto *page = qobject_cast<QScrollArea *>(editor->parentWidget());
    for (QWidget *up = editor->parentWidget(); up && !page; up = up->parentWidget()) {
        page = qobject_cast<QScrollArea *>(up);
    }
    QTextCursor at(editor->document());
    at.setPosition(first);
    const QPoint centre = editor->cursorRect(at).center();
    QWidget *shownBy = page ? page->viewport() : editor->viewport();
    EXPECT_TRUE(shownBy->rect().contains(editor->viewport()->mapTo(shownBy, centre)));
    EXPECT_LT(watchdog.longestCpuMs(), kLongestPassMs);
    std::cout << "longest pass of the window's thread while typing: " << watchdog.longestCpuMs() << " ms CPU, "
              << watchdog.longestWallMs() << " ms wall\n";
    saveUiShot(m_window->grab().toImage(), QStringLiteral("find-long-note.png"));

    // Return steps on to the second match, over the long note as over a short one.
    press(Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return bar()->status()->text() == QStringLiteral("2 of %1").arg(count); }));
    EXPECT_LT(watchdog.longestCpuMs(), kLongestPassMs);
    EXPECT_EQ(editor->toPlainText().size(), text.size()) << "finding never edits the note";
}

// Ctrl+F gives the bar the keyboard at once: the letters typed right after it, before the loop
// has turned, are the query, and none reaches the note; also when the bar comes back with the
// query of the last search, which the new letters replace.
TEST_F(FindJourneyTest, LettersTypedRightAfterCtrlFGoIntoTheBar)
{
    JOURNEY_ON_OWN_X_SERVER("LettersTypedRightAfterCtrlFGoIntoTheBar")
    signInDemo();
    const QString text = QStringLiteral("Herons wade at dawn; a heron waits.");
    const QString id = addNote(text);
    start();
    ASSERT_FALSE(HasFatalFailure());
    EditorTextView *editor = openNote(id, QStringLiteral("Herons"));
    ASSERT_NE(editor, nullptr);
    const struct {
        const char *name;
        QString letters;
        QString status;
    } cases[] = {
        {"a first search", QStringLiteral("heron"), QStringLiteral("1 of 2")},
        {"again after Escape", QStringLiteral("dawn"), QStringLiteral("1 of 1")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        editor->setFocus();
        ASSERT_TRUE(waitUntil([&] { return editor->hasFocus(); }));
        press(Qt::Key_F, Qt::ControlModifier);
        typeLetters(c.letters);
        EXPECT_TRUE(waitUntil([&] { return bar() && bar()->field()->text() == c.letters; }))
            << (bar() ? bar()->field()->text().toStdString() : std::string("no bar"));
        EXPECT_TRUE(waitUntil([&] { return bar()->status()->text() == c.status; }));
        EXPECT_TRUE(bar()->field()->hasFocus());
        EXPECT_EQ(editor->toPlainText(), text);
        saveUiShot(m_window->grab().toImage(), QStringLiteral("find-ctrl-f-%1.png").arg(c.letters));
        press(Qt::Key_Escape);
        EXPECT_TRUE(waitUntil([&] { return !find().isOpen(); }));
    }
}

// The bar searches the note it was opened over: when another note takes the page (chosen in the
// list, or made by a link), the bar closes and the new note shows no marks of the old query.
TEST_F(FindJourneyTest, TheBarClosesWhenAnotherNoteTakesThePage)
{
    JOURNEY_ON_OWN_X_SERVER("TheBarClosesWhenAnotherNoteTakesThePage")
    signInDemo();
    const QString herons = addNote(QStringLiteral("Herons wade at dawn; a heron waits."));
    const QString egrets = addNote(QStringLiteral("Egrets and one heron share the marsh."));
    start();
    ASSERT_FALSE(HasFatalFailure());
    enum class Switch { row, newNoteLink };
    for (const Switch how : {Switch::row, Switch::newNoteLink}) {
        SCOPED_TRACE(how == Switch::row ? "another note chosen in the list" : "a note made by a link");
        ASSERT_NE(openNote(herons, QStringLiteral("Herons")), nullptr);
        press(Qt::Key_F, Qt::ControlModifier);
        ASSERT_TRUE(waitUntil([&] { return bar() && bar()->isVisible() && bar()->field()->hasFocus(); }));
        QTest::keyClicks(bar()->field(), QStringLiteral("heron"));
        ASSERT_TRUE(waitUntil([&] { return bar()->status()->text() == QStringLiteral("1 of 2"); }));
        const std::optional<QString> before = m_model->library().selectedId();
        if (how == Switch::row) {
            clickRow(egrets);
        } else {
            m_app->openURLs({QStringLiteral("quillarymac://new-note")});
        }
        ASSERT_FALSE(HasFatalFailure());
        EditorTextView *next = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            next = visibleEditor();
            return m_model->library().selectedId() != before && frame()->detailKey() == m_model->library().selectedId() &&
                   next && (how == Switch::newNoteLink || next->toPlainText().startsWith(QStringLiteral("Egrets")));
        }, 8000));
        EXPECT_TRUE(waitUntil([&] { return !find().isOpen() && !bar()->isVisible(); }));
        QCoreApplication::processEvents();
        EXPECT_TRUE(next->extraSelections().isEmpty());
        EXPECT_EQ(find().matchCount(), 0);
        saveUiShot(m_window->grab().toImage(), how == Switch::row ? QStringLiteral("find-other-note.png") : QStringLiteral("find-new-note.png"));
        // The query stays for the next search, as after any close.
        EXPECT_EQ(find().query(), QStringLiteral("heron"));
        find().setQuery(QString());
    }
}

} // namespace
} // namespace quillary::test
