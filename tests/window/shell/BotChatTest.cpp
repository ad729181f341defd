/*
 * Exercises the agent's chat in three settings: inside the shell's chat page, in a pane joined by
 * hand to a chat model and an agent model, and in a panel bound to one item. The first test uses
 * the shell's own agent model, while the others build clients, bus and notifier as locals so that
 * requests go to the test's service. Typed messages enter through the composer, and the tests wait
 * for what the service answers but check at once what must change immediately.
 */
#include "ShellFixture.h"

#include "agent/BotThreadModel.h"
#include "agent/BotTaskNotifier.h"
#include "chat/ChatClient.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"
#include "../../agent/ScriptedBotService.h"
#include "agent/BotThreadView.h"
#include "agent/ItemAgentPanel.h"
#include "app/ui/UiShots.h"
#include "chat/ChatConversations.h"
#include "chat/ChatDetail.h"
#include "chat/ChatModel.h"
#include "window/BotChat.h"
#include "window/ChatFrame.h"

#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace quillary {
namespace {

using test::ShellTest;
using test::waitUntil;
using Destination = AppModel::Destination;

TEST_F(ShellTest, TheChatPageBecomesTheAgentPaneWhenTheAccountHasTheAgent)
{
    Shell &view = makeShell();
    view.show();
    model->navigation().navigate(Destination::chat);
    // The same frame is kept through sign-in: its content must be swapped in place, from detail()
    // to botChat(), without the page being opened again.
    auto *frame = qobject_cast<ChatFrame *>(view.page());
    ASSERT_NE(frame, nullptr);
    EXPECT_NE(frame->detail(), nullptr) << "no account record yet: the chat page";
    EXPECT_EQ(frame->botChat(), nullptr);

    signInModel();
    ASSERT_TRUE(waitUntil([&] { return model->session().account().has_value(); }, 8000));
    ASSERT_TRUE(model->session().botAvailable());
    ASSERT_NE(frame->botChat(), nullptr);
    EXPECT_EQ(frame->detail(), nullptr);
    BotThreadView *thread = frame->botChat()->threadView();
    // The thread must show the shell's own agent model, not a second one with separate turns.
    EXPECT_EQ(thread->bot(), view.bot());
    EXPECT_EQ(thread->composer()->placeholderText(), QStringLiteral("Ask, or tell Quillary Bot what to do"));
    EXPECT_LE(thread->width(), 928);
    EXPECT_EQ(thread->y(), 84);
    EXPECT_EQ(frame->header()->title(), QStringLiteral("New conversation"));
    QCoreApplication::processEvents();
    test::saveUiShot(view.grab().toImage(), QStringLiteral("agent-pane-empty.png"));
}

TEST_F(ShellTest, TheAgentPaneAndTheChatListFollowEachOther)
{
    signInModel();
    ASSERT_TRUE(waitUntil([&] { return model->session().account().has_value(); }, 8000));
    // The pane over models that speak to this test's service.
    ChatClient chatClient(client());
    // Declaration order matters from here to the pane: locals are destroyed in reverse, so the
    // pane goes before the models it points to, and those before the clients, bus and notifier
    // they use.
    ChatModel chat(chatClient, Clock::shared());
    BotClient botClient(client());
    BotServiceClient agent(botClient, client());
    NotificationBus bus;
    test::RecordingBotNotifier notifier;
    BotThreadModel bot(BotThreadModel::Scope::library(), BotThreadDependencies{&agent, &Clock::shared(), &bus, &notifier});
    BotChat pane(&chat, &bot, model.get());
    pane.resize(1100, 800);
    pane.show();
    BotThreadView *thread = pane.threadView();

    // A conversation the agent starts becomes the chat's.
    QTest::keyClicks(thread->composer(), QStringLiteral("rename something"));
    QTest::keyClick(thread->composer(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return bot.conversationId().has_value(); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return chat.conversationId() == bot.conversationId(); }));
    // A copy, because starting a new conversation below clears the model's id and this one is
    // needed to return to it.
    const std::optional<QString> started = bot.conversationId();
    // The last turn must have left the running state, so the picture shows a settled thread and no
    // reply is still arriving during the epoch check.
    ASSERT_TRUE(waitUntil([&] { return !bot.turns().isEmpty() && bot.turns().last().state != BotTurn::State::running; }, 10000));
    QCoreApplication::processEvents();
    test::saveUiShot(pane.grab().toImage(), QStringLiteral("agent-pane-approval.png"));

    // The same id again reloads nothing.
    const quint64 epoch = bot.epoch();
    // The epoch serves as the sign of a reload: it must stay equal here and grow when the thread
    // is emptied below.
    chat.adoptConversationId(*started);
    EXPECT_EQ(bot.epoch(), epoch);

    // A new conversation empties the agent's thread.
    chat.newConversation();
    // Checked without waiting, so the agent's thread has to be cleared within the
    // newConversation() call itself.
    EXPECT_EQ(bot.conversationId(), std::nullopt);
    EXPECT_TRUE(bot.turns().isEmpty());
    EXPECT_FALSE(bot.loading());
    EXPECT_EQ(bot.trackedTaskCount(), 0);
    EXPECT_GT(bot.epoch(), epoch);

    // A conversation chosen in the list is loaded into the agent.
    chat.adoptConversationId(*started);
    EXPECT_EQ(bot.conversationId(), started);
    // The id is taken over at once but the turns arrive later. Both conditions are needed, as an
    // idle thread that is still empty would pass the first alone.
    ASSERT_TRUE(waitUntil([&] { return !bot.loading() && !bot.turns().isEmpty(); }, 10000));
    EXPECT_EQ(bot.turns().first().user, QStringLiteral("rename something"));
    EXPECT_EQ(chat.conversationId(), started) << "the agent's load does not feed back";
}

TEST_F(ShellTest, TheItemAgentPanelMovesItsItemUpAfterEachMessage)
{
    // Added before sign-in, so the item is already at the service when the library loads.
    addItem(QStringLiteral("agent-a"), QStringLiteral("First"));
    signInModel();
    makeShell();
    // Keeps two cases apart: nullopt means the item is not in the library yet, and "none" means it
    // is there without an activity time. The wait below therefore ends as soon as the item is
    // loaded.
    const auto activity = [&]() -> std::optional<QString> {
        for (const LibraryItem &item : model->library().items()) {
            if (item.id() == QLatin1String("agent-a")) {
                return item.activityAt.value_or(QStringLiteral("none"));
            }
        }
        return std::nullopt;
    };
    ASSERT_TRUE(waitUntil([&] { return activity().has_value(); }, 8000));
    const std::optional<QString> before = activity();

    BotClient botClient(client());
    BotServiceClient agent(botClient, client());
    NotificationBus bus;
    test::RecordingBotNotifier notifier;
    // The panel asks this factory for a model of its own scope and receives ownership of it. The
    // lambda refers to the locals above, so they must outlive the panel.
    ItemAgentPanel panel(QStringLiteral("agent-a"), model.get(), [&](const BotClient::Scope &scope) {
        return std::make_unique<BotThreadModel>(scope, BotThreadDependencies{&agent, &Clock::shared(), &bus, &notifier});
    });
    panel.resize(420, 700);
    panel.show();
    QTest::keyClicks(panel.threadView()->composer(), QStringLiteral("What is this about?"));
    QTest::keyClick(panel.threadView()->composer(), Qt::Key_Return);
    // Nothing is awaited between the key press and these checks, so the turn and the item's new
    // activity must come from sending, not from the reply.
    ASSERT_EQ(panel.bot()->turns().size(), 1);
    EXPECT_NE(activity(), before);
}

} // namespace
} // namespace quillary
