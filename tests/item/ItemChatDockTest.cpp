// Where the item chat panel goes on the item page: docked beside the column on a wide page,
// floating over it on a narrow one, one panel per item, there only while the chat is open.
#include "ItemPageStripFixture.h"

#include "app/model/ItemChatPanelPort.h"
#include "app/ui/UiShots.h"
#include "item/ItemPageOverlays.h"
#include "item/ItemDetail.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillary::test {
namespace {

TEST(ItemChatDockGeometry, DocksFrom840AndNeverOutgrowsThePage)
{
    // After the open flag, the expected values are the room taken from the column, the panel's
    // width and the shadow's opacity. At 840 the column gives up 380 and there is no shadow; at
    // 839 it gives up nothing and the shadow is 0.25. A page 300 wide is narrower than 380, so the
    // panel shrinks to 300. A closed chat gives the default value at either width.
    struct Case {
        bool open;
        int width;
        ItemChatDock expected;
    };
    const Case cases[] = {
        {true, 1200, {true, 380, 380, 0.0}},
        {true, 840, {true, 380, 380, 0.0}},
        {true, 839, {true, 0, 380, 0.25}},
        {true, 300, {true, 0, 300, 0.25}},
        {false, 1200, {}},
        {false, 300, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(itemChatDock(c.open, c.width), c.expected) << "open " << c.open << " at " << c.width;
}

// A stand-in panel that shows which item it was made for.
class FakeChatPort : public ItemChatPanelPort {
public:
    // The panel is a child of the given parent and is deleted with it. Its object name carries the
    // item id, which the tests read back.
    QWidget *makeItemChatPanel(const QString &itemId, AppModel *, QWidget *parent) override
    {
        auto *panel = new QWidget(parent);
        panel->setObjectName(itemId);
        panel->setAutoFillBackground(true);
        QPalette pal = panel->palette();
        pal.setColor(QPalette::Window, QColor(0x10, 0x10, 0x0E));
        panel->setPalette(pal);
        auto *layout = new QVBoxLayout(panel);
        auto *label = new QLabel(QStringLiteral("Chat about ") + itemId, panel);
        label->setStyleSheet(QStringLiteral("color: #FFF8E3;"));
        layout->addWidget(label, 0, Qt::AlignTop);
        made.append(panel);
        return panel;
    }
    // A QPointer turns null when its widget is destroyed, so an entry tells both that a panel was
    // made and whether it still lives.
    QList<QPointer<QWidget>> made;
};

// Registers the port for this object's lifetime and puts null back at the end, so no later test
// finds a pointer to a port that is gone.
class InstalledChatPort {
public:
    explicit InstalledChatPort(ItemChatPanelPort *port) { ItemChatPanelPort::install(port); }
    ~InstalledChatPort() { ItemChatPanelPort::install(nullptr); }
};

class ItemChatDockTest : public ItemPageTest {
protected:
    void SetUp() override
    {
        ItemPageTest::SetUp();
        dev::DevItem &item = addItem(QStringLiteral("item-1"), QStringLiteral("Rivers and seas"));
        item.defaultOutputMd = QStringLiteral("Rivers run to the sea. Tides turn twice a day.");
        model = makeModel();
    }
    ItemDetail &openAt(int width)
    {
        ItemDetail &detail = open(fetched(QStringLiteral("item-1")));
        detail.resize(width, 700);
        return detail;
    }
    // The panel has slid into its place.
    bool settled(ItemDetail &detail)
    {
        // Needs an open panel, since itemChatPanel() is null otherwise. The slide counts as over
        // once the host has no child named itemChatSlide.
        QWidget *host = detail.itemChatPanel()->parentWidget();
        return !host->findChild<QObject *>(QStringLiteral("itemChatSlide"));
    }
    // QRect::right() is left + width - 1, so a column filling a page 1200 wide reports 1199 and
    // the added 1 gives the real edge.
    int columnRight(ItemDetail &detail) { return detail.findChild<QScrollArea *>()->geometry().right() + 1; }
    qreal shadowAlpha(ItemDetail &detail)
    {
        // No shadow effect gives -1, which keeps it apart from an effect whose colour is fully
        // transparent.
        auto *shadow = qobject_cast<QGraphicsDropShadowEffect *>(detail.itemChatPanel()->parentWidget()->graphicsEffect());
        return shadow ? shadow->color().alphaF() : -1;
    }

    // The port is declared before its installer because members are destroyed in reverse order: it
    // is unregistered first and destroyed after.
    FakeChatPort port;
    InstalledChatPort installed{&port};
};

TEST_F(ItemChatDockTest, DockedOnAWidePageFloatingOnANarrowOneAndGoneWhenClosed)
{
    ItemDetail &detail = openAt(1200);
    EXPECT_EQ(detail.itemChatPanel(), nullptr);
    EXPECT_EQ(columnRight(detail), 1200);

    model->navigation().setItemChatOpen(true);
    ASSERT_NE(detail.itemChatPanel(), nullptr);
    EXPECT_EQ(detail.itemChatPanel()->objectName(), QStringLiteral("item-1"));
    ASSERT_TRUE(waitUntil([&] { return settled(detail); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(detail.itemChatPanel()->parentWidget()->geometry(), QRect(1200 - 380, 0, 380, 700));
    EXPECT_EQ(columnRight(detail), 1200 - 380) << "docked: the column leaves the panel its room";
    EXPECT_EQ(shadowAlpha(detail), 0.0);
    saveUiShot(detail.grab().toImage(), QStringLiteral("item-page-chat-docked.png"));

    detail.resize(800, 700);
    QCoreApplication::processEvents();
    EXPECT_EQ(detail.itemChatPanel()->parentWidget()->geometry(), QRect(800 - 380, 0, 380, 700));
    EXPECT_EQ(columnRight(detail), 800) << "floating over the column";
    EXPECT_NEAR(shadowAlpha(detail), 0.25, 0.01);
    saveUiShot(detail.grab().toImage(), QStringLiteral("item-page-chat-floating.png"));

    detail.resize(300, 700);
    EXPECT_EQ(detail.itemChatPanel()->parentWidget()->width(), 300);

    model->navigation().setItemChatOpen(false);
    // The page lets go of the panel at once, while the widget lives on until its slide out ends.
    // That is why this check is immediate and the one on the QPointer waits.
    EXPECT_EQ(detail.itemChatPanel(), nullptr);
    // Still one panel after three page widths: a resize moves the panel and does not make a new
    // one.
    ASSERT_EQ(port.made.size(), 1);
    EXPECT_TRUE(waitUntil([&] { return port.made[0].isNull(); })) << "the panel goes once it has slid out";

    model->navigation().setItemChatOpen(true);
    ASSERT_EQ(port.made.size(), 2) << "each opening makes a fresh panel";
}

TEST_F(ItemChatDockTest, EachItemGetsItsOwnPanel)
{
    dev::DevItem &other = addItem(QStringLiteral("item-2"), QStringLiteral("Lakes"));
    other.defaultOutputMd = QStringLiteral("Lakes are still.");
    ItemDetail &detail = openAt(1200);
    model->navigation().setItemChatOpen(true);
    ASSERT_NE(detail.itemChatPanel(), nullptr);

    const LibraryItem second = fetched(QStringLiteral("item-2"));
    // Opening another item's page closes the chat; opened there, it is that item's chat.
    page.reset();
    ItemDetail otherPage(second, model.get());
    otherPage.resize(1200, 700);
    otherPage.show();
    EXPECT_EQ(otherPage.itemChatPanel(), nullptr);
    model->navigation().setItemChatOpen(true);
    ASSERT_NE(otherPage.itemChatPanel(), nullptr);
    EXPECT_EQ(otherPage.itemChatPanel()->objectName(), QStringLiteral("item-2"));
    ASSERT_EQ(port.made.size(), 2);
    EXPECT_TRUE(port.made[0].isNull()) << "the first item's panel went with its page";
}

} // namespace
} // namespace quillary::test
