#include "../app/LibraryModelFixture.h"

#include "library/LibraryList.h"
#include "library/LibraryListView.h"

#include <QCoreApplication>
#include <QEvent>

namespace quillary::test {
namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return QObject::eventFilter(watched, event);
    }
};

using LibraryListRepaintTest = LibraryModelTest;

// The list shows the library part only: the session, the account and the page requests
// changing elsewhere leave its rows unpainted, while a new selection repaints them.
TEST_F(LibraryListRepaintTest, TheListRepaintsForItsOwnPartOnly)
{
    addRow("a", 1);
    addRow("b", 2);
    reload();
    LibraryList list(model(), [] {}, {});
    list.resize(360, 600);
    list.show();
    LibraryListView &view = *list.view();
    PaintCounter counter;
    view.viewport()->installEventFilter(&counter);
    const auto settle = [] {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    };
    settle();

    counter.paints = 0;
    model().session().setAccountName(QStringLiteral("Someone"));
    model().session().setSignInError(QStringLiteral("No."));
    model().navigation().setSaveBarFocusRequested(true);
    model().navigation().setRecordStudioRequested(true);
    settle();
    EXPECT_EQ(counter.paints, 0);

    model().library().setSelectedId(QStringLiteral("b"));
    EXPECT_TRUE(waitUntil([&] { return counter.paints > 0; }));
}

} // namespace
} // namespace quillary::test
