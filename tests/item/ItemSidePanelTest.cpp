// The item page's side panel through the real page, port and chat against the development
// service: the agent or the plain chat by the account's agent switch, and one item's thread
// never reaching another item's panel.
#include "ItemPageStripFixture.h"

#include "app/ui/UiShots.h"
#include "chat/ChatClient.h"
#include "chat/ItemChatModel.h"
#include "chat/ItemChatPanel.h"
#include "chat/ItemChatPanelPortImpl.h"
#include "item/ItemDetail.h"
#include "item/TabChip.h"
#include "markdown/MarkdownText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

namespace quillary::test {
namespace {

class ItemSidePanelTest : public ItemPageTest {
protected:
    void SetUp() override
    {
        ItemPageTest::SetUp();
        ItemChatModel::clearHistoryCache();
        addItem(QStringLiteral("side-a"), QStringLiteral("Gardening notes")).defaultOutputMd = QStringLiteral("Soil and seeds.");
        addItem(QStringLiteral("side-b"), QStringLiteral("Bird songs")).defaultOutputMd = QStringLiteral("Larks at dawn.");
        model = makeModel();
        chat = std::make_unique<ChatClient>(client());
        port = std::make_unique<ItemChatPanelPortImpl>(*chat);
        // Where the agent's own item panel goes; here a stand-in that says which item it is for.
        port->setAgentPanelMaker([this](const QString &itemId, AppModel *, QWidget *parent) -> QWidget * {
            agentPanelsMade << itemId;
            auto *face = new QLabel(QStringLiteral("Agent about ") + itemId, parent);
            face->setObjectName(QStringLiteral("agentFace"));
            return face;
        });
        ItemChatPanelPort::install(port.get());
    }
    void TearDown() override
    {
        page.reset();
        ItemChatPanelPort::install(nullptr);
        ItemChatModel::clearHistoryCache();
        ItemPageTest::TearDown();
    }

    // The account record as the app reads it from the service, with the agent switched.
    void switchAgent(bool on)
    {
        service().state().agents.set(demoId(), on);
        model->session().setAccount(runTask(client().fetchUsage(false)));
        ASSERT_EQ(model->session().botAvailable(), on);
    }

    ItemDetail &openWithChat(const QString &itemId)
    {
        ItemDetail &detail = open(fetched(itemId));
        model->navigation().setItemChatOpen(true);
        EXPECT_NE(detail.itemChatPanel(), nullptr);
        // Slid into its place, drawn directly again.
        EXPECT_TRUE(waitUntil([&] {
            return detail.itemChatPanel() && !detail.itemChatPanel()->graphicsEffect()
                && detail.itemChatPanel()->parentWidget()->x() == detail.width() - 380;
        }));
        return detail;
    }
    ItemChatPanelHost *host() { return qobject_cast<ItemChatPanelHost *>(page->itemChatPanel()); }
    ItemChatPanel *chatPanel() { return qobject_cast<ItemChatPanel *>(host() ? host()->face() : nullptr); }

    bool offersCreate()
    {
        // Chips a new row replaced go on the next pass of the loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (TabChip *chip : page->findChildren<TabChip *>())
            if (chip->label() == QStringLiteral("Create +") && chip->isVisible())
                return true;
        return false;
    }

    void ask(const QString &question)
    {
        chatPanel()->composer()->setPlainText(question);
        QTest::keyClick(chatPanel()->composer(), Qt::Key_Return);
    }

    std::unique_ptr<ChatClient> chat;
    std::unique_ptr<ItemChatPanelPortImpl> port;
    QStringList agentPanelsMade;
};

TEST_F(ItemSidePanelTest, TheAgentSwitchDecidesThePanelAndTheCreateChip)
{
    // The second account of the service has no agent; the demo account has it.
    const QString other = addAccount(QStringLiteral("second@quillary.test"), QStringLiteral("second-password"));
    EXPECT_FALSE(service().state().agents.isOn(*service().state().findAccount(other)));
    EXPECT_TRUE(service().state().agents.isOn(*service().state().findAccount(demoId())));

    switchAgent(false);
    openWithChat(QStringLiteral("side-a"));
    ASSERT_NE(host(), nullptr);
    EXPECT_FALSE(host()->showsAgent());
    ASSERT_NE(chatPanel(), nullptr) << "without the agent the panel chats about the item";
    EXPECT_TRUE(offersCreate());
    ASSERT_TRUE(waitUntil([&] { return chatPanel()->chat()->historyLoaded(); }));
    ask(QStringLiteral("What is this about?"));
    ASSERT_TRUE(waitUntil([&] { return chatPanel()->chat()->turns().size() == 2 && !chatPanel()->chat()->sending(); }, 10000));
    EXPECT_TRUE(chatPanel()->chat()->turns()[1].content.contains(QStringLiteral("Gardening notes")));
    QCoreApplication::processEvents();
    saveUiShot(page->grab().toImage(), QStringLiteral("item-side-panel-chat.png"));

    // The account gains the agent: the panel becomes the agent's and Create goes.
    switchAgent(true);
    EXPECT_TRUE(host()->showsAgent());
    EXPECT_EQ(agentPanelsMade, QStringList{QStringLiteral("side-a")});
    EXPECT_FALSE(offersCreate());
    saveUiShot(page->grab().toImage(), QStringLiteral("item-side-panel-agent.png"));

    // And loses it again: the same chat comes back with its thread.
    switchAgent(false);
    EXPECT_FALSE(host()->showsAgent());
    ASSERT_NE(chatPanel(), nullptr);
    EXPECT_EQ(chatPanel()->chat()->turns().size(), 2);
    EXPECT_TRUE(offersCreate());
}

TEST_F(ItemSidePanelTest, WithoutTheAgentsPanelEveryAccountGetsTheChat)
{
    port->setAgentPanelMaker({});
    switchAgent(true);
    openWithChat(QStringLiteral("side-a"));
    EXPECT_FALSE(host()->showsAgent());
    EXPECT_NE(chatPanel(), nullptr);
}

TEST_F(ItemSidePanelTest, AnotherItemsPanelGetsNothingOfTheFirstNotEvenItsRunningAnswer)
{
    switchAgent(false);
    openWithChat(QStringLiteral("side-a"));
    ASSERT_TRUE(waitUntil([&] { return chatPanel()->chat()->historyLoaded(); }));
    // The answer about A is still on its way when the user turns to B.
    service().faults().delay(QStringLiteral("POST"), QStringLiteral("/api/items/side-a/chat"), 400, 1);
    ask(QStringLiteral("Which seeds first?"));
    std::shared_ptr<ItemChatModel> threadA = ItemChatModel::forItem(QStringLiteral("side-a"), *chat);
    ASSERT_TRUE(threadA->sending());

    // What the library does on a new selection: the old page goes, the new item's page comes.
    page.reset();
    openWithChat(QStringLiteral("side-b"));
    ASSERT_NE(chatPanel(), nullptr);
    EXPECT_EQ(host()->itemId(), QStringLiteral("side-b"));
    ItemChatModel *threadB = chatPanel()->chat();
    EXPECT_NE(threadB, threadA.get());
    EXPECT_FALSE(threadB->sending()) << "B's composer is free while A's answer runs";

    // A's answer lands in A's thread only.
    ASSERT_TRUE(waitUntil([&] { return !threadA->sending(); }, 10000));
    ASSERT_EQ(threadA->turns().size(), 2);
    EXPECT_TRUE(threadA->turns()[1].content.contains(QStringLiteral("Gardening notes")));
    QCoreApplication::processEvents();
    EXPECT_TRUE(threadB->turns().isEmpty());
    EXPECT_EQ(chatPanel()->findChild<MarkdownText *>(), nullptr);
    for (QLabel *label : chatPanel()->findChildren<QLabel *>())
        EXPECT_NE(label->text(), QStringLiteral("Which seeds first?"));

    // B's question goes out about B with B's thread alone.
    ask(QStringLiteral("Which bird sings first?"));
    ASSERT_TRUE(waitUntil([&] { return threadB->turns().size() == 2 && !threadB->sending(); }, 10000));
    EXPECT_TRUE(threadB->turns()[1].content.contains(QStringLiteral("Bird songs")));
    const std::optional<dev::LoggedRequest> sent = [&]() -> std::optional<dev::LoggedRequest> {
        const QList<dev::LoggedRequest> found = service().requestLog().matching("POST", "/api/items/side-b/chat");
        return found.isEmpty() ? std::nullopt : std::optional(found.last());
    }();
    ASSERT_TRUE(sent);
    EXPECT_FALSE(sent->body.contains("Which seeds first?"));
    EXPECT_EQ(service().requestLog().matching("POST", "/api/items/side-a/chat").size(), 1);

    // Back on A, its own thread with the answer that came meanwhile.
    page.reset();
    openWithChat(QStringLiteral("side-a"));
    EXPECT_EQ(chatPanel()->chat()->turns().size(), 2);
    EXPECT_EQ(chatPanel()->chat()->turns()[0].content, QStringLiteral("Which seeds first?"));
}

TEST_F(ItemSidePanelTest, TheAgentPanelIsMadeForEachItemItsPageShows)
{
    switchAgent(true);
    openWithChat(QStringLiteral("side-a"));
    EXPECT_TRUE(host()->showsAgent());
    page.reset();
    openWithChat(QStringLiteral("side-b"));
    EXPECT_TRUE(host()->showsAgent());
    EXPECT_EQ(agentPanelsMade, (QStringList{QStringLiteral("side-a"), QStringLiteral("side-b")}));
    EXPECT_EQ(host()->agentFace()->objectName(), QStringLiteral("agentFace"));
}

} // namespace
} // namespace quillary::test
