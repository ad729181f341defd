// What the library's journeys share: the library page on show, its list's rows, a click on a
// row and a choice in a row's menu as the user makes them, and the items at the service.
#pragma once

#include "JourneyFixture.h"

#include "library/LibraryFrame.h"
#include "library/LibraryList.h"
#include "library/LibraryListModel.h"
#include "library/LibraryListView.h"

#include <QContextMenuEvent>
#include <QMenu>

namespace quillary::test {

class LibraryJourney : public JourneyTest {
protected:
    LibraryFrame *frame() const { return shell() ? qobject_cast<LibraryFrame *>(shell()->page()) : nullptr; }

    QStringList listedIds() const
    {
        QStringList ids;
        for (const LibraryItem &row : m_model->library().items()) {
            ids.append(row.userItemId);
        }
        return ids;
    }

    // The list's row of the item; -1 when it is not shown.
    static int shownRow(LibraryListView *view, const QString &id)
    {
        for (int i = 0; i < view->rows()->rowCount(); ++i) {
            const LibraryListRow &candidate = view->rows()->rowAt(i);
            if (candidate.kind == LibraryListRowKind::item && candidate.item->userItemId == id) {
                return i;
            }
        }
        return -1;
    }

    // Clicks the item's row in the list, as the user does.
    void clickRow(const QString &id)
    {
        LibraryListView *view = frame()->list()->view();
        int row = -1;
        ASSERT_TRUE(waitUntil([&] { return (row = shownRow(view, id)) >= 0; }, 8000)) << id.toStdString();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->rowRect(row).center());
    }

    // Chooses the entry of the item's row menu, as a click on it does.
    void chooseRowMenuEntry(const QString &id, const QString &entry)
    {
        LibraryListView *view = frame()->list()->view();
        int row = -1;
        ASSERT_TRUE(waitUntil([&] { return (row = shownRow(view, id)) >= 0; }, 8000)) << id.toStdString();
        const QPoint at = view->rowRect(row).center();
        QContextMenuEvent request(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &request);
        auto *menu = view->findChild<QMenu *>(QStringLiteral("LibraryRowMenu"));
        ASSERT_NE(menu, nullptr);
        QAction *chosen = nullptr;
        for (QAction *action : menu->actions()) {
            chosen = action->text() == entry ? action : chosen;
        }
        menu->close();
        ASSERT_NE(chosen, nullptr) << entry.toStdString();
        chosen->trigger();
    }

    const dev::DevItem *serviceItem(const QString &id)
    {
        for (const dev::DevItem &candidate : service().state().items) {
            if (candidate.userItemId == id) {
                return &candidate;
            }
        }
        return nullptr;
    }

    bool inTrashAtService(const QString &id)
    {
        const dev::DevItem *item = serviceItem(id);
        return item && item->isInTrash();
    }

};

} // namespace quillary::test
