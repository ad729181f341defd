/*
 * Drives the item page's corner panel, folder panel and create pane as real widgets and saves a
 * picture of each. Every test builds the state object first and the view over it, changes the
 * state through its methods or a click, then reads the child widgets back. The widgets are grabbed
 * without being shown, so sizes and visibility are asked for in ways that work on a hidden window.
 * No test here waits for an answer from the service.
 */
#include "ItemPageStripFixture.h"

#include "app/ui/UiShots.h"
#include "item/CornerPanelShare.h"
#include "item/FolderMovePanel.h"
#include "item/CreatePane.h"
#include "item/CornerPanel.h"
#include "item/CreatePaneView.h"
#include "item/FolderMovePanelView.h"

#include "app/ui/PanelRowButton.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace quillary::test {
namespace {

// Returns the first row with this exact text, or null. A row whose "gone" property is true can
// still be a child of the panel, so it is skipped to keep a test from clicking it.
PanelRowButton *rowTitled(QWidget *panel, const QString &title)
{
    for (PanelRowButton *row : panel->findChildren<PanelRowButton *>()) {
        if (row->text() == title && !row->property("gone").toBool()) {
            return row;
        }
    }
    return nullptr;
}

class ItemPanelsWidgetTest : public ItemPanelTest {};

TEST_F(ItemPanelsWidgetTest, cornerPanelExportRunsTheExportThenClosesAndShowsTheLink)
{
    CornerPanelShare::Services s;
    s.api = &client();
    s.clock = &m_clock;
    s.beep = []() {};
    CornerPanelShare share(QStringLiteral("item-1"), std::nullopt, ShareLink{QStringLiteral("sh-1"), QStringLiteral("a-fairly-long-public-slug-of-the-item")}, s);
    QStringList calls;
    CornerPanel panel(&share, [&calls]() { calls.append(QStringLiteral("export")); }, [&calls]() { calls.append(QStringLiteral("close")); });
    share.toggleExport();
    share.toggleShare();
    // Lets posted events such as layout requests run, so the size taken next counts what the two
    // toggles changed.
    QCoreApplication::processEvents();
    panel.adjustSize();
    panel.resize(panel.sizeHint());
    saveUiShot(panel.grab().toImage(), QStringLiteral("item-corner-panel.png"));
    PanelRowButton *markdown = rowTitled(&panel, QStringLiteral("Markdown\u2026"));
    ASSERT_NE(markdown, nullptr);
    markdown->click();
    // The order matters: the export callback has to run before the one that closes the panel.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("export"), QStringLiteral("close")}));
    // The panel was resized to its own size hint, so this shows that the long slug does not widen
    // it.
    EXPECT_EQ(panel.width(), 190);
}

TEST_F(ItemPanelsWidgetTest, folderPanelMarksTheItemsFolderByIdAmongSameNamedFolders)
{
    auto model = makeModel();
    Folder work1{QStringLiteral("f-1"), QStringLiteral("Work"), std::nullopt, 0};
    Folder work2{QStringLiteral("f-2"), QStringLiteral("Work"), std::nullopt, 0};
    Folder sub{QStringLiteral("f-3"), QStringLiteral("Drafts"), QStringLiteral("f-2"), 0};
    model->library().setFolders({work1, work2, sub});
    LibraryItem item;
    item.userItemId = QStringLiteral("item-1");
    // Only the name is set, and f-1 and f-2 both carry it, so nothing here tells which of them
    // holds the item.
    item.folderName = QStringLiteral("Work");
    FolderMovePanelState state(item, model.get(), &client());
    FolderMovePanelView panel(&state, []() {});
    EXPECT_EQ(panel.height(), 52 + 16 + 43 + 43 + 36);
    QList<PanelRowButton *> rows = panel.findChildren<PanelRowButton *>();
    int highlighted = 0;
    for (PanelRowButton *row : rows) {
        highlighted += row->highlighted() ? 1 : 0;
    }
    EXPECT_EQ(highlighted, 0) << "an ambiguous name marks nothing before the item's folders are known";
    saveUiShot(panel.grab().toImage(), QStringLiteral("item-folder-panel.png"));
}

TEST_F(ItemPanelsWidgetTest, createPaneShowsTheReadingLineThenTheStreamedPreview)
{
    CreatePaneModel model(QStringLiteral("item-1"), {}, &client());
    CreatePaneView pane(&model);
    pane.resize(700, 420);
    model.setPrompt(QStringLiteral(" \t"));
    QToolButton *create = pane.findChild<QToolButton *>();
    ASSERT_NE(create, nullptr);
    EXPECT_FALSE(create->isEnabled()) << "a blank prompt cannot be sent";
    saveUiShot(pane.grab().toImage(), QStringLiteral("item-create-pane-idle.png"));
    // Mid stream, without a service: the events as the stream would hand them over.
    CreatePaneState &state = const_cast<CreatePaneState &>(model.state());
    state.phase = CreatePaneState::Phase::generating;
    // An empty delta adds no text, so the preview is still empty and the reading line has to stay.
    model.apply(CreateDocEvent::delta(QString()));
    QLabel *reading = nullptr;
    for (QLabel *label : pane.findChildren<QLabel *>()) {
        if (label->text() == QStringLiteral("Reading your material\u2026")) {
            reading = label;
        }
    }
    ASSERT_NE(reading, nullptr);
    // The pane is never shown, so isVisible would be false for this label at any time. isVisibleTo
    // tells whether it would show along with the pane, which makes both this check and the later
    // one meaningful.
    EXPECT_TRUE(reading->isVisibleTo(&pane));
    model.apply(CreateDocEvent::delta(QStringLiteral("# Rivers and seas\n\nA short document about how rivers reach the sea, written ")));
    model.apply(CreateDocEvent::delta(QStringLiteral("from the item while it streams in.")));
    EXPECT_FALSE(reading->isVisibleTo(&pane));
    saveUiShot(pane.grab().toImage(), QStringLiteral("item-create-pane-streaming.png"));
}

} // namespace
} // namespace quillary::test
