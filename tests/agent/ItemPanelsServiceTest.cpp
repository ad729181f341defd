// Both faces of the item page's side panel through the real page, port, views and the
// development service: the agent for an account with it (a background task with its card and
// notice, a draft opened, saved and shown in the library), the plain chat once the switch is off.
#include "ScriptedBotService.h"

#include "item/ItemPageStripFixture.h"

#include "agent/BotDraftCard.h"
#include "agent/BotDraftReader.h"
#include "agent/BotDraftTaskPieces.h"
#include "agent/BotTaskCard.h"
#include "agent/BotThreadModel.h"
#include "agent/BotThreadView.h"
#include "agent/BotTurnView.h"
#include "agent/BotViewPieces.h"
#include "agent/ItemAgentPanel.h"
#include "app/ui/UiShots.h"
#include "chat/ChatClient.h"
#include "chat/ItemChatModel.h"
#include "chat/ItemChatPanel.h"
#include "chat/ItemChatPanelPortImpl.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>

namespace quillary::test {
namespace {

// Fixture that wires the item page by hand to a running service: clients first, then the port that
// builds the panel, then the pieces that draw drafts and tasks. The port and the pieces sit in
// static slots outside the fixture, so whatever SetUp installs there has to be taken out again in
// TearDown.
class ItemPanelsServiceTest : public ItemPageTest {
protected:
    // The base set-up runs first because the items, the model and client() come from it. The chat
    // history cache is cleared here and again in TearDown, so turns of one test cannot appear in
    // another.
    void SetUp() override
    {
        ItemPageTest::SetUp();
        ItemChatModel::clearHistoryCache();
        addItem(QStringLiteral("agent-a"), QStringLiteral("First")).defaultOutputMd = QStringLiteral("The first item.");
        addItem(QStringLiteral("agent-b"), QStringLiteral("Second"));
        addItem(QStringLiteral("agent-c"), QStringLiteral("Third"));
        model = makeModel();
        chat = std::make_unique<ChatClient>(client());
        bot = std::make_unique<BotClient>(client());
        agent = std::make_unique<BotServiceClient>(*bot, client());
        port = std::make_unique<ItemChatPanelPortImpl>(*chat);
        // The maker is called later, when a panel is wanted, and captures the fixture. The panel
        // it returns belongs to the given parent, while each thread model holds plain pointers to
        // the agent client, the bus and the notifier, which therefore have to outlive the page.
        port->setAgentPanelMaker([this](const QString &itemId, AppModel *appModel, QWidget *parent) -> QWidget * {
            return new ItemAgentPanel(
                itemId, appModel,
                [this](const BotClient::Scope &scope) {
                    return std::make_unique<BotThreadModel>(scope, BotThreadDependencies{agent.get(), &Clock::shared(), &m_bus, &notifier});
                },
                parent);
        });
        ItemChatPanelPort::install(port.get());
        // Read before the next line replaces the installed pieces; afterwards there would be
        // nothing left to restore.
        previousPieces = BotViewPieces::installed();
        installBotDraftAndTaskPieces(*bot);
    }
    // Widgets go before what they use: open readers, then the page with its panels, then the
    // installed pieces and the port. Only after that do the members die, in reverse order of
    // declaration.
    void TearDown() override
    {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (qobject_cast<BotDraftReader *>(top))
                delete top;
        page.reset();
        BotViewPieces::install(previousPieces);
        ItemChatPanelPort::install(nullptr);
        ItemChatModel::clearHistoryCache();
        ItemPageTest::TearDown();
    }

    // Changing the service's state alone would not reach the page. The account is fetched again
    // and handed to the session, which is how the panel learns which face to show.
    void switchAgent(bool on)
    {
        service().state().agents.set(demoId(), on);
        model->session().setAccount(runTask(client().fetchUsage(false)));
    }
    // Waits until the panel exists and carries no graphics effect, so later clicks and screenshots
    // meet it in its settled look.
    void openWithChat(const QString &itemId)
    {
        open(fetched(itemId));
        model->navigation().setItemChatOpen(true);
        ASSERT_TRUE(waitUntil([&] { return page->itemChatPanel() && !page->itemChatPanel()->graphicsEffect(); }));
    }
    ItemChatPanelHost *host() { return qobject_cast<ItemChatPanelHost *>(page->itemChatPanel()); }
    // Null while the host shows the plain chat, because the cast fails on that face. It is looked
    // up on each call since switchAgent can replace the face.
    ItemAgentPanel *agentPanel() { return qobject_cast<ItemAgentPanel *>(host()->face()); }
    // Dereferences bot() unchecked, so a test first waits until the panel has its thread model.
    BotThreadModel &thread() { return *agentPanel()->bot(); }
    const BotTurn &last() { return thread().turns().last(); }
    BotTurnView *lastTurnView() { return agentPanel()->threadView()->turnView(last().key); }
    void say(const QString &text)
    {
        agentPanel()->threadView()->setDraft(text);
        agentPanel()->threadView()->submit();
    }
    // Hidden readers are passed over, so a null result means closed whether the sheet was deleted
    // or merely hidden.
    BotDraftReader *openReader()
    {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *reader = qobject_cast<BotDraftReader *>(top); reader && reader->isVisible())
                return reader;
        return nullptr;
    }
    void shot(const QString &name)
    {
        QCoreApplication::processEvents();
        saveUiShot(page->grab().toImage(), name);
    }

    // Declaration order matters from here on: the agent client refers to the bot client and the
    // port to the chat client, so each user is declared after, and destroyed before, what it uses.
    RecordingBotNotifier notifier;
    std::unique_ptr<ChatClient> chat;
    std::unique_ptr<BotClient> bot;
    std::unique_ptr<BotServiceClient> agent;
    std::unique_ptr<ItemChatPanelPortImpl> port;
    BotViewPieces previousPieces;
};

TEST_F(ItemPanelsServiceTest, TheAgentRunsATaskInTheBackgroundBesideTheItemAndTellsWhenDone)
{
    switchAgent(true);
    openWithChat(QStringLiteral("agent-a"));
    ASSERT_NE(agentPanel(), nullptr) << "an account with the agent meets it beside the item";
    ASSERT_TRUE(waitUntil([&] { return agentPanel()->bot() && !thread().loading(); }));
    EXPECT_EQ(thread().scope(), BotThreadModel::Scope::item(QStringLiteral("agent-a")));
    say(QStringLiteral("organise it in the background"));
    ASSERT_TRUE(waitUntil([&] { return thread().pendingCard().has_value(); }, 10000));
    thread().answer(last(), *thread().pendingCard(), BotClient::Answer::choice(QStringLiteral("background")),
                    QStringLiteral("Run in background"));
    // The task reaches the model before its card has to exist in the view, so both are awaited.
    // The order of the conditions keeps lastTurnView() from being dereferenced while it is null.
    ASSERT_TRUE(waitUntil([&] { return last().task.has_value() && lastTurnView() && lastTurnView()->taskCard(); }, 10000));
    auto *card = qobject_cast<BotTaskCard *>(lastTurnView()->taskCard());
    ASSERT_NE(card, nullptr) << "the turn shows the background task card";
    EXPECT_TRUE(card->isVisible());
    shot(QStringLiteral("item-agent-panel-background.png"));
    // Checked ahead of the wait for the end, so a notice posted when the task merely starts would
    // fail here.
    EXPECT_TRUE(notifier.posted.empty());

    ASSERT_TRUE(waitUntil([&] { return last().state == BotTurn::State::done; }, 15000));
    ASSERT_EQ(notifier.posted.size(), 1u);
    EXPECT_EQ(notifier.posted[0].title, QStringLiteral("Background task finished"));
    EXPECT_EQ(notifier.posted[0].body, QStringLiteral("Tidied your library."));

    // Without the agent the same panel chats about the item.
    switchAgent(false);
    // The page was not reopened: the same host has swapped its face, so the panel is fetched anew
    // from it.
    auto *plain = qobject_cast<ItemChatPanel *>(host()->face());
    ASSERT_NE(plain, nullptr);
    ASSERT_TRUE(waitUntil([&] { return plain->chat()->historyLoaded(); }));
    plain->composer()->setPlainText(QStringLiteral("What is this about?"));
    QTest::keyClick(plain->composer(), Qt::Key_Return);
    // Two turns are the question and its answer. The answer's turn can exist while text is still
    // arriving, hence the second condition.
    ASSERT_TRUE(waitUntil([&] { return plain->chat()->turns().size() == 2 && !plain->chat()->sending(); }, 10000));
    // The match is case-sensitive, so the item's title satisfies it and the lower-case "first" in
    // its text does not.
    EXPECT_TRUE(plain->chat()->turns()[1].content.contains(QStringLiteral("First")));
    shot(QStringLiteral("item-chat-panel-beside-item.png"));
}

TEST_F(ItemPanelsServiceTest, ADraftTheAgentWroteOpensSavesAndLeadsToItsItem)
{
    switchAgent(true);
    openWithChat(QStringLiteral("agent-a"));
    ASSERT_TRUE(waitUntil([&] { return agentPanel() && agentPanel()->bot() && !thread().loading(); }));
    say(QStringLiteral("write a draft about it"));
    ASSERT_TRUE(waitUntil([&] { return !last().drafts.isEmpty() && last().state == BotTurn::State::done; }, 10000));
    BotDraftCard *chip = nullptr;
    // The card is built by the view after the model has the draft, so it is searched for
    // repeatedly.
    ASSERT_TRUE(waitUntil([&] { return (chip = agentPanel()->findChild<BotDraftCard *>()) != nullptr; }));
    shot(QStringLiteral("item-agent-panel-draft.png"));

    QTest::mouseClick(chip->openControl(), Qt::LeftButton);
    BotDraftReader *reader = openReader();
    ASSERT_NE(reader, nullptr) << "the draft opens in the reader";
    EXPECT_EQ(reader->parentWidget(), page->window());
    ASSERT_TRUE(waitUntil([&] { return reader->draft().has_value(); }));
    EXPECT_EQ(reader->draft()->id, last().drafts[0].draftId);
    reader->save();
    ASSERT_TRUE(waitUntil([&] { return reader->draft()->saved; }));
    // Copied out now, because the click below closes the reader and its draft may go with it.
    const QString itemId = *reader->draft()->savedItemId;
    QCoreApplication::processEvents();
    saveUiShot(reader->grab().toImage(), QStringLiteral("item-agent-panel-reader-saved.png"));
    QTest::mouseClick(reader->viewInLibraryButton(), Qt::LeftButton);
    EXPECT_EQ(openReader(), nullptr) << "the sheet closed";
    EXPECT_EQ(model->library().selectedId(), itemId) << "the saved draft's item is selected in the library";
}

} // namespace
} // namespace quillary::test
