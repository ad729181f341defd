// Selecting and copying read-only text through the real window and the X server's own pointer
// and keys (xdotool): a drag across two pieces of a long text item's Source page, of a trashed
// long text and of a trashed note copies what lies between its ends; Ctrl+A then Ctrl+C copies
// the whole text; the Edit menu's Copy and Select All do the same on these pages.
#include "LibraryJourney.h"

#include "app/ui/UiShots.h"

#include "item/SourceTab.h"
#include "item/TranscriptBlocksView.h"
#include "library/FolderRow.h"
#include "library/FoldersPanel.h"
#include "library/LibraryListHeader.h"
#include "library/TrashedItemPage.h"
#include "library/TrashedPlainText.h"
#include "markdown/ScrolledMarkdownText.h"
#include "markdown/SelectableText.h"

#include <QAbstractScrollArea>
#include <QClipboard>
#include <QMenuBar>
#include <QScrollBar>
#include <QStandardPaths>

namespace quillary::test {
namespace {

QString numberedLines(int count, const QString &words)
{
    QString text;
    for (int i = 0; i < count; ++i) {
        text += QStringLiteral("Line %1 %2\n").arg(i).arg(words);
    }
    return text.trimmed();
}

class SelectingJourney : public LibraryJourney {
protected:
    // Saves the text as the user's pasted text; the item at the service.
    dev::DevItem &saveText(const QString &text)
    {
        QStringList before;
        for (const dev::DevItem &item : service().state().items) {
            before.append(item.userItemId);
        }
        runTask(client().analyzeText(text, false));
        for (dev::DevItem &item : service().state().items) {
            if (!before.contains(item.userItemId)) {
                return item;
            }
        }
        ADD_FAILURE() << "the text was not saved";
        return service().state().items.front();
    }

    // The X server's keys and pointer; false where there is no xdotool.
    bool xdo(const QStringList &arguments)
    {
        static const QString program = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (program.isEmpty()) {
            return false;
        }
        QProcess tool;
        tool.start(program, arguments);
        // Events go on while it runs: the window takes what it sends as it comes.
        return tool.waitForStarted(10000) && waitUntil([&] { return tool.state() == QProcess::NotRunning; }, 20000)
               && tool.exitCode() == 0;
    }
    bool pointerTo(QPoint global) { return xdo({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())}); }

    // The window in front with the keyboard, as the user finds it.
    void focusWindow()
    {
        m_window->activateWindow();
        ASSERT_TRUE(xdo({QStringLiteral("windowfocus"), QString::number(m_window->winId())}));
        ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == m_window->windowHandle(); }));
    }

    // The library's Trash, chosen from the folders panel, with the item's page open in it.
    void openInTrash(const QString &id)
    {
        m_model->navigation().navigate(Destination::library);
        LibraryFrame *library = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (library = frame()) != nullptr && library->isVisible(); }, 8000));
        if (!library->foldersOpen()) {
            QTest::mouseClick(library->list()->header()->titleButton(), Qt::LeftButton);
        }
        ASSERT_TRUE(library->foldersOpen());
        QTest::mouseClick(library->foldersPanel()->trashRow(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return m_model->library().scope() == AppModel::Scope::trash(); }));
        clickRow(id);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitUntil([&] { return frame()->detailKey() == "trash:" + id; }, 8000)) << frame()->detailKey().toStdString();
    }

    // Scrolls the page so that a point of the view stands in the middle of the page's view.
    static void centre(QAbstractScrollArea *page, QWidget *view, int y)
    {
        QScrollBar *bar = page->verticalScrollBar();
        const int at = view->mapTo(page->viewport(), QPoint(0, y)).y();
        bar->setValue(bar->value() + at - page->viewport()->height() / 2);
    }

    // The clipboard's text after keys (or a menu's action); the clipboard is emptied first.
    QString copiedBy(const std::function<void()> &copy)
    {
        QGuiApplication::clipboard()->clear();
        copy();
        waitUntil([&] { return !QGuiApplication::clipboard()->text().isEmpty(); });
        return QGuiApplication::clipboard()->text();
    }
    QString copiedByKeys()
    {
        return copiedBy([&] { EXPECT_TRUE(xdo({QStringLiteral("key"), QStringLiteral("ctrl+c")})); });
    }
    // The Edit menu's item, offered (enabled) and chosen.
    void chooseEdit(const QString &text)
    {
        // The menu is brought up to date as it opens.
        QMenu *edit = nullptr;
        for (QAction *entry : m_window->menuBar()->actions()) {
            edit = entry->menu() && entry->text().remove(u'&') == QStringLiteral("Edit") ? entry->menu() : edit;
        }
        ASSERT_NE(edit, nullptr);
        Q_EMIT edit->aboutToShow();
        QAction *action = m_window->menus()->action(text);
        ASSERT_NE(action, nullptr);
        ASSERT_TRUE(action->isEnabled()) << text.toStdString() << " is offered";
        action->trigger();
    }

    // A drag with the X server's pointer from one point of the view to another: the text between
    // them is copied by Ctrl+C and by the Edit menu's Copy; Ctrl+A, Ctrl+C and the menu's Select
    // All then Copy copy the whole text.
    void dragCopyAndSelectAll(QWidget *view, QPoint from, QPoint to, const QString &between, const QString &whole)
    {
        const QString shot = QStringLiteral("selecting-%1.png").arg(QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        ASSERT_GT(between.size(), 0);
        ASSERT_TRUE(pointerTo(view->mapToGlobal(from)));
        ASSERT_TRUE(xdo({QStringLiteral("mousedown"), QStringLiteral("1")}));
        ASSERT_TRUE(waitUntil([&] { return QGuiApplication::mouseButtons() & Qt::LeftButton; }));
        ASSERT_TRUE(pointerTo(view->mapToGlobal((from * 2 + to) / 3)));
        ASSERT_TRUE(pointerTo(view->mapToGlobal(to)));
        ASSERT_TRUE(xdo({QStringLiteral("mouseup"), QStringLiteral("1")}));
        ASSERT_TRUE(waitUntil([&] { return !(QGuiApplication::mouseButtons() & Qt::LeftButton); }));
        EXPECT_TRUE(view->hasFocus()) << "the view took the keyboard";
        saveUiShot(m_window->grab().toImage(), shot);
        EXPECT_EQ(copiedByKeys(), between) << "Ctrl+C after the drag";
        EXPECT_EQ(copiedBy([&] { chooseEdit(QStringLiteral("Copy")); }), between) << "Edit > Copy after the drag";

        ASSERT_TRUE(xdo({QStringLiteral("key"), QStringLiteral("ctrl+a")}));
        const QString all = copiedByKeys();
        EXPECT_EQ(all.size(), whole.size()) << "Ctrl+A, Ctrl+C";
        EXPECT_TRUE(all == whole) << "Ctrl+A, Ctrl+C: " << all.left(200).toStdString();

        // A click puts the selection away (Copy is no longer offered); the menu selects
        // everything again.
        ASSERT_TRUE(xdo({QStringLiteral("click"), QStringLiteral("1")}));
        ASSERT_TRUE(waitUntil([&] { return !m_window->menus()->action(QStringLiteral("Copy"))->isEnabled(); }));
        chooseEdit(QStringLiteral("Select All"));
        const QString menuAll = copiedBy([&] { chooseEdit(QStringLiteral("Copy")); });
        EXPECT_TRUE(menuAll == whole) << "Edit > Select All, Edit > Copy: " << menuAll.left(200).toStdString();
    }
};

// A long pasted text's Source page: a drag from the end of one run of lines into the next.
TEST_F(SelectingJourney, ASourcePageIsSelectedAndCopiedAcrossItsRows)
{
    JOURNEY_ON_OWN_X_SERVER("ASourcePageIsSelectedAndCopiedAcrossItsRows")
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        GTEST_SKIP() << "no xdotool here";
    }
    signInDemo();
    const QString text = numberedLines(6000, QStringLiteral("of the pasted interview, said plainly."));
    const QString id = saveText(text).userItemId;
    start();
    ASSERT_FALSE(HasFatalFailure());
    openLibraryItem(id);
    TranscriptBlocksView *view = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (ItemDetail *page : shell()->findChildren<ItemDetail *>()) {
            if (page->isVisible() && page->sourceTab() && page->sourceTab()->transcriptView()->isVisible()) {
                view = page->sourceTab()->transcriptView();
            }
        }
        return view && view->rows()->complete() && view->rows()->rowCount() > 10;
    }, 20000));
    focusWindow();
    ASSERT_FALSE(HasFatalFailure());
    QAbstractScrollArea *page = nullptr;
    for (QWidget *up = view->parentWidget(); up && !page; up = up->parentWidget()) {
        page = qobject_cast<QAbstractScrollArea *>(up);
    }
    ASSERT_NE(page, nullptr);
    centre(page, view, view->rowOffsets().at(1));
    ASSERT_TRUE(waitUntil([&] {
        const int boundary = view->mapTo(page->viewport(), QPoint(0, view->rowOffsets().at(1))).y();
        return boundary > 100 && boundary < page->viewport()->height() - 100;
    }));
    const QPoint from(80, view->rowOffsets().at(1) - 40);
    const QPoint to(120, view->rowOffsets().at(1) + 30);
    const TranscriptBlocksView::TextPoint start = view->textPointAt(from);
    const TranscriptBlocksView::TextPoint end = view->textPointAt(to);
    ASSERT_EQ(start.row, 0);
    ASSERT_EQ(end.row, 1);
    const QString between = view->rows()->index(0).data().toString().mid(start.offset) + u'\n'
                            + view->rows()->index(1).data().toString().left(end.offset);
    ASSERT_TRUE(text.contains(between));
    dragCopyAndSelectAll(view, from, to, between, text);
}

// A trashed long text: a drag from the end of one of its pieces into the next.
TEST_F(SelectingJourney, ATrashedLongTextIsSelectedAndCopiedAcrossItsPieces)
{
    JOURNEY_ON_OWN_X_SERVER("ATrashedLongTextIsSelectedAndCopiedAcrossItsPieces")
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        GTEST_SKIP() << "no xdotool here";
    }
    signInDemo();
    const QString text = numberedLines(6000, QStringLiteral("of the saved file, said plainly."));
    dev::DevItem &saved = saveText(text);
    saved.deletedAt = QDateTime::currentDateTimeUtc();
    const QString id = saved.userItemId;
    start();
    ASSERT_FALSE(HasFatalFailure());
    openInTrash(id);
    ASSERT_FALSE(HasFatalFailure());
    auto *page = qobject_cast<TrashedItemPage *>(frame()->detail());
    ASSERT_NE(page, nullptr);
    TrashedPlainTextView *view = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        view = page->findChild<TrashedPlainTextView *>();
        return view && view->pieceCount() > 2 && !view->madePieces().empty();
    }, 20000));
    focusWindow();
    ASSERT_FALSE(HasFatalFailure());
    centre(page, view, view->pieceOffsets().at(1));
    ASSERT_TRUE(waitUntil([&] { return view->madePieces().count(0) && view->madePieces().count(1) && view->madePieces().at(1)->isVisible(); }));
    const QPoint from(80, view->pieceOffsets().at(1) - 40);
    const QPoint to(120, view->pieceOffsets().at(1) + 30);
    const ScrolledPieceColumn::TextPoint start = view->textPointAt(from);
    const ScrolledPieceColumn::TextPoint end = view->textPointAt(to);
    ASSERT_EQ(start.piece, 0);
    ASSERT_EQ(end.piece, 1);
    const QString between = view->pieces().at(0).mid(start.offset) + u'\n' + view->pieces().at(1).left(end.offset);
    ASSERT_TRUE(text.contains(between));
    dragCopyAndSelectAll(view, from, to, between, text);
}

// A trashed note: a drag from its first paragraph into the list below it; the whole note's text
// copied holds its blocks never made.
TEST_F(SelectingJourney, ATrashedNoteIsSelectedAndCopiedAcrossItsBlocks)
{
    JOURNEY_ON_OWN_X_SERVER("ATrashedNoteIsSelectedAndCopiedAcrossItsBlocks")
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        GTEST_SKIP() << "no xdotool here";
    }
    signInDemo();
    QString note = QStringLiteral("Opening words of the note.\n\n- first point\n- second point\n\n1. one\n2. two\n\n");
    QString whole = QStringLiteral("Opening words of the note.\n\nfirst point\nsecond point\n\none\ntwo");
    for (int i = 0; i < 2000; ++i) {
        note += QStringLiteral("Paragraph %1 goes on for a while.\n\n").arg(i);
        whole += QStringLiteral("\n\nParagraph %1 goes on for a while.").arg(i);
    }
    note += QStringLiteral("The **last** words.");
    whole += QStringLiteral("\n\nThe last words.");
    const QString id = runTask(client().createNote(std::nullopt, std::nullopt));
    runTask(client().saveNote(id, note, true, false, QDateTime::currentDateTimeUtc()));
    ASSERT_NE(serviceItem(id), nullptr);
    for (dev::DevItem &item : service().state().items) {
        if (item.userItemId == id) {
            item.deletedAt = QDateTime::currentDateTimeUtc();
        }
    }
    start();
    ASSERT_FALSE(HasFatalFailure());
    openInTrash(id);
    ASSERT_FALSE(HasFatalFailure());
    auto *page = qobject_cast<TrashedItemPage *>(frame()->detail());
    ASSERT_NE(page, nullptr);
    ScrolledMarkdownText *view = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        view = page->findChild<ScrolledMarkdownText *>();
        return view && view->madePieces().size() >= 2 && view->madePieces().at(1)->isVisible();
    }, 20000));
    focusWindow();
    ASSERT_FALSE(HasFatalFailure());
    const QList<SelectableText *> items = view->madePieces().at(1)->findChildren<SelectableText *>();
    ASSERT_EQ(items.size(), 2);
    const QPoint from = view->madePieces().at(0)->mapTo(view, QPoint(1, 4));
    const QPoint to = items[1]->mapTo(view, QPoint(items[1]->width() - 2, 4));
    dragCopyAndSelectAll(view, from, to, QStringLiteral("Opening words of the note.\n\nfirst point\nsecond point"), whole);
}

} // namespace
} // namespace quillary::test
