#include "chat/ChatClient.h"
#include "chat/ChatModel.h"
#include "chat/ItemChatModel.h"

#include "endpoints/EndpointFixture.h"

#include <gtest/gtest.h>

namespace quillary {
namespace {

using test::runTask;
using test::waitUntil;

// The chat model over the real client and the development service.
class ChatModelServiceTest : public test::EndpointTest {
protected:
    void SetUp() override
    {
        EndpointTest::SetUp();
        chat = std::make_unique<ChatClient>(client(), &requestIds());
        model = std::make_unique<ChatModel>(*chat, Clock::shared());
    }

    void askAndWait(const QString &question)
    {
        model->send(question);
        ASSERT_TRUE(model->sending());
        ASSERT_TRUE(waitUntil([this] { return !model->sending(); }, 10000));
    }

    std::unique_ptr<ChatClient> chat;
    std::unique_ptr<ChatModel> model;
};

TEST_F(ChatModelServiceTest, AQuestionAboutTheDemoLibraryIsAnsweredWithCitedSources)
{
    askAndWait(QStringLiteral("What did I save about sleep and memory?"));
    ASSERT_EQ(model->turns().size(), 2);
    const ChatModel::Turn &answer = model->turns().last();
    EXPECT_FALSE(answer.streaming);
    EXPECT_EQ(answer.register_, QStringLiteral("grounded"));
    const QList<ChatSource> cited = answer.citedLibrarySources();
    ASSERT_FALSE(cited.isEmpty());
    EXPECT_TRUE(cited.first().title.contains(QStringLiteral("Sleep")));
    EXPECT_TRUE(answer.content.contains(cited.first().title));
    EXPECT_EQ(model->error(), std::nullopt);
    ASSERT_TRUE(model->conversationId().has_value());
    ASSERT_TRUE(waitUntil([this] { return !model->conversations().isEmpty(); }));
    EXPECT_EQ(model->conversations().first().id, *model->conversationId());

    // A follow-up carries the conversation; opening it again rebuilds both exchanges.
    askAndWait(QStringLiteral("And about SQLite?"));
    const Conversation opened = model->conversations().first();
    model->newConversation();
    runTask(model->openConversation(opened));
    ASSERT_EQ(model->turns().size(), 4);
    EXPECT_FALSE(model->turns()[3].citedLibrarySources().isEmpty());
}

TEST_F(ChatModelServiceTest, ThrottledQuestionLeavesNoTrace)
{
    service().faults().failNext(QStringLiteral("POST"), QStringLiteral("/api/kb/chat"), 429,
                                test::object(R"({"throttled":true,"retry_after_sec":120})"));
    askAndWait(QStringLiteral("sqlite"));
    EXPECT_TRUE(model->turns().isEmpty());
    EXPECT_EQ(model->error(), QStringLiteral("You're chatting fast. Try again in 2 minutes."));
}

TEST_F(ChatModelServiceTest, AnAnswerSavedAsANoteAfterALostAnswerIsOneNote)
{
    askAndWait(QStringLiteral("sqlite"));
    const QUuid answerId = model->turns().last().id;
    const std::size_t itemsBefore = service().state().items.size();
    // The service makes the note but the answer is lost on the way.
    service().faults().dropAfterHandlingNext(QStringLiteral("POST"), QStringLiteral("/api/notes"));
    EXPECT_FALSE(runTask(model->saveAnswerAsNote(answerId)));
    EXPECT_TRUE(runTask(model->saveAnswerAsNote(answerId)));
    EXPECT_EQ(service().state().items.size(), itemsBefore + 1);
}

TEST_F(ChatModelServiceTest, ItemChatAgainstTheService)
{
    addItem(QStringLiteral("item-1"), QStringLiteral("Gardening notes"));
    ItemChatModel::clearHistoryCache();
    ItemChatModel item(*chat);
    runTask(item.loadHistory(QStringLiteral("item-1")));
    item.send(QStringLiteral("What is this about?"), QStringLiteral("item-1"));
    ASSERT_TRUE(waitUntil([&item] { return !item.sending(); }));
    ASSERT_EQ(item.turns().size(), 2);
    EXPECT_TRUE(item.turns().last().content.contains(QStringLiteral("Gardening notes")));
    ItemChatModel::clearHistoryCache();
}

} // namespace
} // namespace quillary
