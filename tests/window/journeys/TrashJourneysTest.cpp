// The Trash over an open item, through the real window: choosing the Trash with an item open,
// then each way an item is made or opened while the library shows the Trash. A live item is
// never shown as trashed, never deleted forever, and what is made or opened is live.
#include "LibraryJourney.h"

#include "library/FolderRow.h"
#include "library/FoldersPanel.h"
#include "library/LibraryFrame.h"
#include "library/LibraryList.h"
#include "library/LibraryListHeader.h"
#include "library/LibraryListModel.h"
#include "library/LibraryListView.h"
#include "library/TrashedItemPage.h"

#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>

namespace quillary::test {
namespace {

const QString kTrashLiveItem = QStringLiteral("trash-journey-live");
const QString kTrashGoneItem = QStringLiteral("trash-journey-gone");

class TrashJourneyTest : public LibraryJourney {
protected:
    // The demo account with a note and an item of its own in the library, and one in the Trash.
    void prepareTrash()
    {
        signInDemo();
        // The library chat answers with sources: the account has no agent.
        service().state().agents.set(demoId(), false);
        m_liveNote = runTask(client().createNote(std::nullopt, std::nullopt));
        runTask(client().saveNote(m_liveNote, QStringLiteral("Heron notes kept live"), true, false,
                                  QDateTime::currentDateTimeUtc()));
        addItem(kTrashLiveItem, QStringLiteral("Quokka migration talk"));
        addItem(kTrashGoneItem, QStringLiteral("Old shopping list")).deletedAt = QDateTime::currentDateTimeUtc().addDays(-1);
    }

    bool showsTrash() const
    {
        return m_model->library().scope() == AppModel::Scope::trash() && listedIds().contains(kTrashGoneItem);
    }

    void openItem(const QString &id)
    {
        openLibraryItem(id);
        ASSERT_TRUE(waitUntil([&] { return frame() && frame()->detailKey() == id; }, 8000)) << id.toStdString();
    }

    // The Trash from the folders panel, as the user chooses it, whatever is open.
    void chooseTrash(bool waitForItsPage = true)
    {
        QTest::keyClick(keyTarget(), Qt::Key_2, Qt::ControlModifier);
        LibraryFrame *library = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (library = frame()) != nullptr && library->isVisible(); }));
        if (!library->foldersOpen()) {
            QTest::mouseClick(library->list()->header()->titleButton(), Qt::LeftButton);
        }
        ASSERT_TRUE(library->foldersOpen());
        QTest::mouseClick(library->foldersPanel()->trashRow(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return m_model->library().scope() == AppModel::Scope::trash(); }));
        if (waitForItsPage) {
            ASSERT_TRUE(waitUntil([&] { return showsTrash(); }, 8000))
                << "the Trash's rows; listed: " << listedIds().join(", ").toStdString();
        }
    }

    // The Trash chosen while its first page is held up, then the item chosen in it once it is
    // listed: its page in Trash is shown.
    void chooseInHeldUpTrash(const QString &id)
    {
        service().faults().delay("GET", "/api/library/items", 1500, 1, dev::FaultInjector::PathMatch::Prefix);
        chooseTrash(false);
        ASSERT_FALSE(HasFatalFailure());
        clickRow(id);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitUntil([&] { return frame()->detailKey() == "trash:" + id; }, 8000))
            << "shown: " << frame()->detailKey().toStdString();
    }

    // A live item that the user asked for: on its own page, in the whole library.
    void expectShownLive(const QString &id)
    {
        EXPECT_TRUE(waitUntil([&] { return frame() && frame()->detailKey() == id; }, 8000))
            << "shown: " << (frame() ? frame()->detailKey().toStdString() : std::string("no library page"));
        EXPECT_EQ(m_model->library().scope(), AppModel::Scope::all()) << "the library, not the Trash";
        if (frame()) {
            EXPECT_EQ(qobject_cast<TrashedItemPage *>(frame()->detail()), nullptr);
            EXPECT_EQ(frame()->list()->header()->titleText(), "Library");
        }
    }

    bool atService(const QString &id)
    {
        for (const dev::DevItem &candidate : service().state().items) {
            if (candidate.userItemId == id) {
                return true;
            }
        }
        return false;
    }

    // The item is at the service and not in its Trash.
    void expectLiveAtService(const QString &id)
    {
        const dev::DevItem *item = nullptr;
        for (const dev::DevItem &candidate : service().state().items) {
            if (candidate.userItemId == id) {
                item = &candidate;
            }
        }
        ASSERT_NE(item, nullptr) << id.toStdString() << " was deleted forever";
        EXPECT_FALSE(item->isInTrash()) << id.toStdString();
    }

    // Confirms the delete dialog that is open, as the user does.
    bool confirmDeleteForever(const char *dialogName)
    {
        QMessageBox *confirm = nullptr;
        if (!waitUntil([&] { return (confirm = m_window->findChild<QMessageBox *>(QLatin1String(dialogName))) != nullptr; })) {
            return false;
        }
        for (QAbstractButton *button : confirm->buttons()) {
            if (button->text() == QStringLiteral("Delete Forever")) {
                button->click();
                return true;
            }
        }
        return false;
    }

    QString m_liveNote;
};

// Trash chosen with a note or an item open: the live item is not shown under "In Trash", and
// nothing the window offers then deletes it forever; while the Trash's first page is still on
// its way, the list shows none of the library's rows.
TEST_F(TrashJourneyTest, TrashChosenWithAnItemOpenNeverDeletesItForever)
{
    JOURNEY_ON_OWN_X_SERVER("TrashChosenWithAnItemOpenNeverDeletesItForever")
    prepareTrash();
    start();
    ASSERT_FALSE(HasFatalFailure());
    for (const QString &id : {m_liveNote, kTrashLiveItem}) {
        SCOPED_TRACE(id.toStdString());
        openItem(id);
        ASSERT_FALSE(HasFatalFailure());
        chooseTrash();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_NE(frame()->detailKey(), "trash:" + id) << "the live item under \"In Trash\"";
        EXPECT_NE(m_model->library().selectedId(), id) << "choosing the Trash lets go of the live item";
        // Whatever offers "Delete forever" for the live item is pressed, as the user did.
        auto *page = qobject_cast<TrashedItemPage *>(frame()->detail());
        if (page && page->item().userItemId == id) {
            QTest::mouseClick(page->deleteButton(), Qt::LeftButton);
            if (confirmDeleteForever("TrashedPurgeConfirmation")) {
                waitUntil([&] { return !atService(id); }, 10000);
            }
        }
        expectLiveAtService(id);
        QTest::keyClick(keyTarget(), Qt::Key_1, Qt::ControlModifier);
    }

    // The Trash chosen while its first page is held up: the library's rows go at once, and the
    // list's placeholder stands until the Trash's own page is there; where the library's rows
    // stood, a click selects nothing and a right click offers nothing.
    openItem(kTrashLiveItem);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil([&] { return listedIds().contains(kTrashLiveItem); }, 8000)) << "the library's rows";
    LibraryFrame *library = frame();
    LibraryListView *view = library->list()->view();
    const QRect liveRow = view->rowRect(shownRow(view, kTrashLiveItem));
    ASSERT_TRUE(liveRow.isValid());
    service().faults().hangNext("GET", "/api/library/items", 1, dev::FaultInjector::PathMatch::Prefix);
    chooseTrash(false);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(frame(), library);
    EXPECT_EQ(library->list()->header()->titleText(), "Trash");
    int placeholders = 0;
    QStringList shownItems;
    for (int i = 0; i < view->rows()->rowCount(); ++i) {
        const LibraryListRow &candidate = view->rows()->rowAt(i);
        if (candidate.kind == LibraryListRowKind::item) {
            shownItems.append(candidate.item->userItemId);
        }
        placeholders += candidate.kind == LibraryListRowKind::placeholder ? 1 : 0;
    }
    EXPECT_TRUE(shownItems.isEmpty()) << "rows of the library under the Trash: " << shownItems.join(", ").toStdString();
    EXPECT_EQ(placeholders, kLibraryPlaceholderRows);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, liveRow.center());
    EXPECT_NE(m_model->library().selectedId(), kTrashLiveItem) << "a click there chose the live item";
    EXPECT_NE(frame()->detailKey(), kTrashLiveItem) << "the live item's page under the Trash";
    QContextMenuEvent request(QContextMenuEvent::Mouse, liveRow.center(), view->viewport()->mapToGlobal(liveRow.center()));
    QApplication::sendEvent(view->viewport(), &request);
    auto *menu = view->findChild<QMenu *>(QStringLiteral("LibraryRowMenu"));
    EXPECT_EQ(menu, nullptr) << "a row menu where no row of the Trash is";
    if (menu) {
        menu->close();
    }
    // Chosen again, the Trash's page comes.
    QTest::mouseClick(library->foldersPanel()->trashRow(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return showsTrash(); }, 15000)) << "the Trash's page arrives";
    expectLiveAtService(kTrashLiveItem);
    expectLiveAtService(m_liveNote);
}

// After a Trash visit the library keeps showing the Trash when the user comes back to it (the
// rail, Ctrl+2, Home and back), with nothing live under "In Trash". What is made or opened from
// there is live and leaves the Trash for the whole library: New Note, a link, a search, a chat
// answer's source.
TEST_F(TrashJourneyTest, WhatIsMadeOrOpenedFromTheTrashIsLive)
{
    JOURNEY_ON_OWN_X_SERVER("WhatIsMadeOrOpenedFromTheTrashIsLive")
    // The chat talks through the process's own client: pointed at this test's service, signed
    // in, the tour seen (before the client is made, which reads the address once).
    qputenv("QUILLARY_BASE_URL", service().baseUrl().toString().toUtf8());
    prepareTrash();
    runTask(APIClient::shared().signIn(service().options().demoEmail, service().options().demoPassword));
    runTask(APIClient::shared().completeTour(QStringLiteral("mac"), QStringLiteral("skipped")));
    start();
    ASSERT_FALSE(HasFatalFailure());

    // Coming back to the library after a Trash visit.
    openItem(m_liveNote);
    ASSERT_FALSE(HasFatalFailure());
    chooseTrash();
    ASSERT_FALSE(HasFatalFailure());
    for (const Qt::Key key : {Qt::Key_1, Qt::Key_2}) {
        QTest::keyClick(keyTarget(), key, Qt::ControlModifier);
    }
    // The rail's Home, then its Library.
    for (const int entry : {0, 1}) {
        QTest::mouseClick(shell()->rail()->entryButtons().at(entry), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return m_model->navigation().destination() == Rail::nav().at(entry).destination; }));
    }
    ASSERT_TRUE(waitUntil([&] { return frame() != nullptr; }));
    EXPECT_TRUE(waitUntil([&] { return showsTrash(); })) << "the library shows the Trash it was left on";
    const QString shown = frame()->detailKey();
    EXPECT_TRUE(shown == "empty:trash" || (shown.startsWith("trash:") && listedIds().contains(shown.mid(6))))
        << "shown: " << shown.toStdString();

    {
        SCOPED_TRACE("New Note");
        const std::optional<QString> before = m_model->library().selectedId();
        QTest::keyClick(keyTarget(), Qt::Key_N, Qt::ControlModifier);
        ASSERT_TRUE(waitUntil([&] {
            return m_model->library().selectedId().has_value() && m_model->library().selectedId() != before;
        }));
        const QString note = *m_model->library().selectedId();
        expectShownLive(note);
        const QString words = QStringLiteral("Typed after the Trash");
        QTest::keyClicks(keyTarget(), words);
        EXPECT_TRUE(waitUntil([&] { return visibleEditor() && visibleEditor()->toPlainText().contains(words); }, 8000))
            << "the words are in the note";
        EXPECT_TRUE(frame()->list()->header()->searchField()->text().isEmpty()) << "the words went into the search";
        // Left for Home: the note's page finishes with its final save; the note is kept and goes
        // to the service (its creation may still wait in the queue).
        QTest::keyClick(keyTarget(), Qt::Key_1, Qt::ControlModifier);
        EXPECT_TRUE(waitUntil([&] { return storedNoteText(note).contains(words); }, 8000))
            << "in the store: " << storedNoteText(note).toStdString();
        EXPECT_TRUE(waitUntil([&] {
            QCoreApplication::sendPostedEvents();
            return serviceNoteText(note).contains(words) || m_queue->hasPendingCreateNote(note);
        }, 10000)) << "at the service: " << serviceNoteText(note).toStdString();
    }
    {
        SCOPED_TRACE("a link");
        openItem(m_liveNote);
        chooseTrash();
        ASSERT_FALSE(HasFatalFailure());
        m_app->openURLs({QStringLiteral("quillarymac://library?select=") + kTrashLiveItem});
        expectShownLive(kTrashLiveItem);
    }
    {
        SCOPED_TRACE("a link for a new note");
        chooseTrash();
        ASSERT_FALSE(HasFatalFailure());
        const std::optional<QString> before = m_model->library().selectedId();
        m_app->openURLs({QStringLiteral("quillarymac://new-note")});
        ASSERT_TRUE(waitUntil([&] {
            return m_model->library().selectedId().has_value() && m_model->library().selectedId() != before;
        }));
        expectShownLive(*m_model->library().selectedId());
    }
    {
        SCOPED_TRACE("a search result");
        openItem(m_liveNote);
        chooseTrash();
        ASSERT_FALSE(HasFatalFailure());
        QLineEdit *search = frame()->list()->header()->searchField();
        QTest::mouseClick(search, Qt::LeftButton);
        QTest::keyClicks(search, QStringLiteral("Quokka"));
        QTest::keyClick(search, Qt::Key_Return);
        LibraryListView *view = frame()->list()->view();
        int row = -1;
        EXPECT_TRUE(waitUntil([&] {
            for (int i = 0; i < view->rows()->rowCount(); ++i) {
                const LibraryListRow &candidate = view->rows()->rowAt(i);
                if (candidate.kind == LibraryListRowKind::item && candidate.item->userItemId == kTrashLiveItem) {
                    row = i;
                }
            }
            return row >= 0;
        }, 8000)) << "the search found the live item";
        if (row >= 0) {
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->rowRect(row).center());
            expectShownLive(kTrashLiveItem);
        }
    }
    {
        SCOPED_TRACE("a chat answer's source");
        openItem(m_liveNote);
        chooseTrash();
        ASSERT_FALSE(HasFatalFailure());
        QTest::keyClick(keyTarget(), Qt::Key_3, Qt::ControlModifier);
        QPlainTextEdit *composer = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            composer = shell()->page()->findChild<QPlainTextEdit *>(QStringLiteral("chatDraft"));
            return composer && composer->isVisible() && composer->isEnabled();
        }, 8000)) << "the library chat's composer";
        composer->setFocus();
        QTest::keyClicks(composer, QStringLiteral("What about the quokka migration"));
        QTest::keyClick(composer, Qt::Key_Return);
        QAbstractButton *chip = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            for (QAbstractButton *candidate : shell()->page()->findChildren<QAbstractButton *>(QStringLiteral("chatSourceChip"))) {
                if (candidate->isVisible() && candidate->text() == QStringLiteral("Quokka migration talk")) {
                    chip = candidate;
                }
            }
            return chip != nullptr;
        }, 10000)) << "the answer's source";
        QTest::mouseClick(chip, Qt::LeftButton);
        expectShownLive(kTrashLiveItem);
    }
    expectLiveAtService(kTrashLiveItem);
    expectLiveAtService(m_liveNote);
    APIClient::shared().shutDown();
}

// Search Library from the Trash: the list becomes the library's, and the trashed note chosen in
// the Trash does not stay in the detail pane as a live, editable note (also a note this run
// restored once and moved to the Trash again): nothing typed reaches it.
TEST_F(TrashJourneyTest, SearchFromTheTrashNeverShowsATrashedNoteAsLive)
{
    JOURNEY_ON_OWN_X_SERVER("SearchFromTheTrashNeverShowsATrashedNoteAsLive")
    prepareTrash();
    const QString note = runTask(client().createNote(std::nullopt, std::nullopt));
    runTask(client().saveNote(note, QStringLiteral("Binned plans"), true, false, QDateTime::currentDateTimeUtc()));
    runTask(client().deleteItem(note, false, false, std::nullopt));
    start();
    ASSERT_FALSE(HasFatalFailure());

    // Restored from the Trash, then moved to it again from the library's list.
    m_model->navigation().navigate(Destination::library);
    chooseInHeldUpTrash(note);
    ASSERT_FALSE(HasFatalFailure());
    auto *page = qobject_cast<TrashedItemPage *>(frame()->detail());
    ASSERT_NE(page, nullptr);
    QTest::mouseClick(page->restoreButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !inTrashAtService(note); }, 10000)) << "restored";
    QTest::mouseClick(frame()->foldersPanel()->allRow(), Qt::LeftButton);
    chooseRowMenuEntry(note, QStringLiteral("Move to Trash"));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil([&] { return inTrashAtService(note); }, 10000)) << "in the Trash again";

    // In the Trash, the note chosen, then Search Library.
    chooseInHeldUpTrash(note);
    ASSERT_FALSE(HasFatalFailure());
    const int sent = countRequestsStartingWith("PATCH", "/api/notes/" + note.toUtf8()) +
                     countRequestsStartingWith("PATCH", "/api/items/" + note.toUtf8());
    QTest::keyClick(keyTarget(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    QLineEdit *search = frame()->list()->header()->searchField();
    ASSERT_TRUE(waitUntil([&] { return search->hasFocus(); })) << "Search Library";
    // The search's page held up too: what the pane shows before and after it arrives.
    service().faults().delay("GET", "/api/library/items", 1500, 1, dev::FaultInjector::PathMatch::Prefix);
    QTest::keyClicks(search, QStringLiteral("Quokka"));
    QTest::keyClick(search, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return m_model->library().scope() == AppModel::Scope::all(); }));
    EXPECT_NE(frame()->detailKey(), note) << "the trashed note as a live one, before the search's page";
    ASSERT_TRUE(waitUntil([&] { return listedIds().contains(kTrashLiveItem); }, 10000)) << "the search's page";
    const QString shown = frame()->detailKey();
    EXPECT_NE(shown, note) << "the trashed note as a live one";
    EXPECT_TRUE(shown == "trash:" + note || !shown.contains(note)) << "shown: " << shown.toStdString();
    if (EditorTextView *editor = visibleEditor()) {
        QTest::mouseClick(editor->viewport(), Qt::LeftButton);
        QTest::keyClicks(editor, QStringLiteral(" and typed words"));
    }
    for (int i = 0; i < 2; ++i) {
        QTest::keyClick(keyTarget(), Qt::Key_1, Qt::ControlModifier);
        QTest::keyClick(keyTarget(), Qt::Key_2, Qt::ControlModifier);
    }
    EXPECT_TRUE(inTrashAtService(note));
    EXPECT_EQ(serviceNoteText(note), "Binned plans");
    EXPECT_EQ(countRequestsStartingWith("PATCH", "/api/notes/" + note.toUtf8()) +
                  countRequestsStartingWith("PATCH", "/api/items/" + note.toUtf8()),
              sent)
        << "a write to the trashed note";
}

// A note moved to the Trash and restored, in turn, in one run of the app, then opened from a
// link handed to the running app: its page shows it as the service holds it at the end. In Trash:
// no editor, its Restore and Delete Forever, and nothing typed reaches the service. Live: its
// editor, and what is typed is saved.
TEST_F(TrashJourneyTest, ALinkOpensANoteAsItsLastMoveInOrOutOfTheTrashLeftIt)
{
    JOURNEY_ON_OWN_X_SERVER("ALinkOpensANoteAsItsLastMoveInOrOutOfTheTrashLeftIt")
    // Moved to the Trash here, restored here, moved to the Trash on another device.
    enum class Step { trash, restore, trashElsewhere };
    struct Sequence {
        const char *name;
        // In the Trash at the service before the app starts.
        bool startsInTrash;
        QList<Step> steps;
    };
    const QList<Sequence> sequences{
        {"in Trash, restored, trashed again", true, {Step::restore, Step::trash}},
        {"live, trashed, restored, trashed again", false, {Step::trash, Step::restore, Step::trash}},
        {"in Trash, restored", true, {Step::restore}},
        {"live, trashed, restored", false, {Step::trash, Step::restore}},
        {"in Trash, restored, trashed, restored", true, {Step::restore, Step::trash, Step::restore}},
        {"in Trash, restored, trashed on another device", true, {Step::restore, Step::trashElsewhere}},
    };
    prepareTrash();
    QStringList notes;
    for (const Sequence &sequence : sequences) {
        const QString note = runTask(client().createNote(std::nullopt, std::nullopt));
        runTask(client().saveNote(note, QStringLiteral("Plans of %1").arg(QLatin1String(sequence.name)), true, false,
                                  QDateTime::currentDateTimeUtc()));
        if (sequence.startsInTrash) {
            runTask(client().deleteItem(note, false, false, std::nullopt));
        }
        notes.append(note);
    }
    start();
    ASSERT_FALSE(HasFatalFailure());
    m_model->navigation().navigate(Destination::library);

    for (qsizetype i = 0; i < sequences.size(); ++i) {
        const Sequence &sequence = sequences[i];
        const QString &note = notes[i];
        SCOPED_TRACE(sequence.name);
        for (const Step step : sequence.steps) {
            if (step == Step::trashElsewhere) {
                for (dev::DevItem &item : service().state().items) {
                    if (item.userItemId == note) {
                        item.deletedAt = QDateTime::currentDateTimeUtc();
                    }
                }
                continue;
            }
            QTest::keyClick(keyTarget(), Qt::Key_2, Qt::ControlModifier);
            if (step == Step::restore) {
                chooseTrash();
                ASSERT_FALSE(HasFatalFailure());
                clickRow(note);
                ASSERT_FALSE(HasFatalFailure());
                TrashedItemPage *page = nullptr;
                ASSERT_TRUE(waitUntil([&] {
                    page = qobject_cast<TrashedItemPage *>(frame()->detail());
                    return page && page->item().userItemId == note;
                }, 8000));
                const LibraryItem restored = page->item();
                QTest::mouseClick(page->restoreButton(), Qt::LeftButton);
                ASSERT_TRUE(waitUntil([&] {
                    return !inTrashAtService(note) && !m_model->library().isInTrash(restored);
                }, 10000)) << "restored";
            } else {
                ASSERT_TRUE(waitUntil([&] { return frame() != nullptr; }));
                if (m_model->library().scope() != AppModel::Scope::all()) {
                    QTest::mouseClick(frame()->foldersPanel()->allRow(), Qt::LeftButton);
                }
                chooseRowMenuEntry(note, QStringLiteral("Move to Trash"));
                ASSERT_FALSE(HasFatalFailure());
                ASSERT_TRUE(waitUntil([&] { return inTrashAtService(note); }, 10000)) << "moved to the Trash";
            }
        }
        const bool trashed = inTrashAtService(note);
        const QString text = serviceNoteText(note);

        // Home, then the link, as another program hands it to the running app.
        QTest::keyClick(keyTarget(), Qt::Key_1, Qt::ControlModifier);
        ASSERT_TRUE(waitUntil([&] { return m_model->navigation().destination() == Destination::home; }));
        const int writes = countRequestsStartingWith("PATCH", "/api/notes/" + note.toUtf8()) +
                           countRequestsStartingWith("PATCH", "/api/items/" + note.toUtf8());
        m_app->openURLs({QStringLiteral("quillarymac://library?select=") + note});
        // Settled once the selection holds the service's word on the note.
        ASSERT_TRUE(waitUntil([&] {
            const std::optional<LibraryItem> shown = m_model->library().lookupSelectedItem();
            return frame() && shown && shown->userItemId == note && shown->deletedAt.has_value() == trashed;
        }, 10000)) << "the note from the link; listed: " << listedIds().join(", ").toStdString();
        const QString key = frame()->detailKey();
        const QString words = QStringLiteral(" typed after the link");
        if (trashed) {
            EXPECT_EQ(key, "trash:" + note) << "shown as live";
            auto *page = qobject_cast<TrashedItemPage *>(frame()->detail());
            EXPECT_NE(page, nullptr);
            if (page) {
                EXPECT_TRUE(page->restoreButton()->isVisible());
                EXPECT_TRUE(page->deleteButton()->isVisible());
            }
            EXPECT_EQ(visibleEditor(), nullptr) << "an editor on a note in Trash";
            if (EditorTextView *editor = visibleEditor()) {
                QTest::mouseClick(editor->viewport(), Qt::LeftButton);
            }
            QTest::keyClicks(keyTarget(), words);
            // Leaving the page sends what it would save.
            QTest::keyClick(keyTarget(), Qt::Key_1, Qt::ControlModifier);
            EXPECT_TRUE(inTrashAtService(note));
            EXPECT_EQ(serviceNoteText(note), text);
            EXPECT_FALSE(m_queue->hasPendingOpForItem(note)) << "a write to the note in Trash, queued";
            EXPECT_EQ(countRequestsStartingWith("PATCH", "/api/notes/" + note.toUtf8()) +
                          countRequestsStartingWith("PATCH", "/api/items/" + note.toUtf8()),
                      writes)
                << "a write to the note in Trash";
        } else {
            EXPECT_EQ(key, note) << "shown as in Trash";
            EXPECT_EQ(qobject_cast<TrashedItemPage *>(frame()->detail()), nullptr);
            typeIntoEditor(words);
            ASSERT_FALSE(HasFatalFailure());
            QTest::keyClick(keyTarget(), Qt::Key_1, Qt::ControlModifier);
            EXPECT_TRUE(waitUntil([&] { return serviceNoteText(note).contains(words.trimmed()); }, 10000))
                << "at the service: " << serviceNoteText(note).toStdString();
            EXPECT_FALSE(inTrashAtService(note));
        }
    }
}

// Restore of a large text item in the Trash: its row leaves the Trash at once, as a move to the
// Trash does, and the request follows; the item's page goes with it.
TEST_F(TrashJourneyTest, RestoreTakesTheRowOutOfTheTrashAtOnce)
{
    JOURNEY_ON_OWN_X_SERVER("RestoreTakesTheRowOutOfTheTrashAtOnce")
    signInDemo();
    const QString big = QStringLiteral("trash-journey-big-text");
    dev::DevItem &item = addItem(big, QStringLiteral("Large text file"));
    item.platform = QStringLiteral("file");
    item.mediaKind = QStringLiteral("document");
    item.deletedAt = QDateTime::currentDateTimeUtc();
    QString text;
    for (int line = 0; text.size() < 1000 * 1000; ++line) {
        text += QStringLiteral("Line %1 of a long plain text that fills a file of about a megabyte\n").arg(line);
    }
    dev::DevDocument source;
    source.id = big + QStringLiteral(":source");
    source.accountId = demoId();
    source.itemId = big;
    source.kind = QStringLiteral("source");
    source.markdown = text;
    source.createdAt = source.editedAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    service().state().endpoints.documents.push_back(source);
    start();
    ASSERT_FALSE(HasFatalFailure());
    m_model->navigation().navigate(Destination::library);
    chooseTrash(false);
    ASSERT_FALSE(HasFatalFailure());
    clickRow(big);
    ASSERT_FALSE(HasFatalFailure());
    TrashedItemPage *page = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        page = qobject_cast<TrashedItemPage *>(frame()->detail());
        return page && page->docs().size() == 1;
    }, 15000)) << "the page with the item's text";

    // The service holds its answer: the row goes before it comes.
    service().faults().hangNext("POST", "/api/items/" + big + "/restore");
    QTest::mouseClick(page->restoreButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return !listedIds().contains(big); })) << "the row is still in the Trash";
    EXPECT_EQ(frame()->detailKey(), "empty:trash") << "the restored item's page stays";
    EXPECT_TRUE(waitUntil([&] { return countRequests("POST", "/api/items/" + big.toUtf8() + "/restore") == 1; }))
        << "the restore's request";
}

} // namespace
} // namespace quillary::test
