#include "../app/LibraryModelFixture.h"

#include "library/LibraryList.h"
#include "library/LibraryListModel.h"
#include "library/LibraryListView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QWheelEvent>

namespace quillary::test {
namespace {

// The library list under a reload (File > Reload) while the wheel scrolls it: pages are
// appended and the whole list is replaced under the pointer, again and again. Run it under the
// sanitizer build with --gtest_repeat to soak it.
class LibraryListStressTest : public LibraryModelTest {
protected:
    void SetUp() override
    {
        LibraryModelTest::SetUp();
        m_clock.advance(m_clock.now().msecsTo(QDateTime::currentDateTimeUtc()));
        // Four pages of the service, newest first.
        for (int i = 0; i < 70; ++i) {
            m_order << QStringLiteral("s%1").arg(i, 2, 10, QLatin1Char('0'));
            addRow(m_order.last(), i);
        }
    }

    static void wheel(LibraryListView &view, int delta)
    {
        const QPointF at(view.viewport()->width() / 2.0, view.viewport()->height() / 2.0);
        QWheelEvent event(at, view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.viewport(), &event);
    }

    static void hover(LibraryListView &view, int y)
    {
        const QPointF at(view.viewport()->width() / 2.0, y);
        QMouseEvent move(QEvent::MouseMove, at, view.viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &move);
    }

    // What the view shows lies within the rows it has, and the rows are the service's first
    // items in its order, none missing and none twice.
    ::testing::AssertionResult consistent(const LibraryListView &view)
    {
        const int count = view.rows()->rowCount();
        if (const std::optional<std::pair<int, int>> shown = view.visibleRows()) {
            if (shown->first < 0 || shown->second >= count || shown->first > shown->second) {
                return ::testing::AssertionFailure()
                       << "rows " << shown->first << ".." << shown->second << " shown of " << count;
            }
        }
        if (view.contentHeight() < 0 || view.verticalScrollBar()->value() > view.verticalScrollBar()->maximum()) {
            return ::testing::AssertionFailure() << "the scroll position lies past the rows";
        }
        const QStringList listed = itemIds();
        if (listed != m_order.mid(0, listed.size())) {
            return ::testing::AssertionFailure() << "listed: " << listed.join(QLatin1Char(' ')).toStdString();
        }
        return ::testing::AssertionSuccess();
    }

    QStringList m_order;
};

TEST_F(LibraryListStressTest, ReloadingWhileTheWheelScrollsKeepsTheRowsWhole)
{
    reload();
    LibraryList list(model(), [] {}, {});
    list.resize(360, 600);
    list.show();
    LibraryListView &view = *list.view();
    QRandomGenerator random(20261215);

    for (int round = 0; round < 12; ++round) {
        std::optional<QCoro::Task<void>> reloading;
        // The reload starts somewhere within the 60 notches, or before them.
        const int reloadAt = random.bounded(-5, 60);
        if (reloadAt < 0) {
            reloading.emplace(model().library().reloadQuietly());
        }
        for (int notch = 0; notch < 60; ++notch) {
            if (notch == reloadAt) {
                reloading.emplace(model().library().reloadQuietly());
            }
            wheel(view, -120);
            hover(view, random.bounded(view.viewport()->height()));
            if (notch % 3 == 0) {
                // Let answers in between the notches, as a user's wheel does.
                QCoreApplication::processEvents();
            }
            if (notch % 7 == 0) {
                view.viewport()->repaint();
            }
            ASSERT_TRUE(consistent(view)) << "round " << round << ", notch " << notch;
        }
        ASSERT_TRUE(waitUntil([&] { return reloading->isReady() && !model().library().loadingMore(); }));
        QCoreApplication::processEvents();
        view.viewport()->repaint();
        ASSERT_TRUE(consistent(view)) << "round " << round << " settled";
        // Back up for the next round, sometimes only part of the way.
        for (int notch = random.bounded(10, 80); notch > 0; --notch) {
            wheel(view, 120);
        }
    }
}

} // namespace
} // namespace quillary::test
