/*
 * Drives the item chat model with a scripted client and a clock moved by hand, so that loading,
 * streaming, refusal and sign-out can be stopped at an exact moment. A test queues the client's
 * replies with their delays, calls the model, then advances the clock and looks at the turns, the
 * error and the requests made. The history cache is static and outlives a model, so the fixture
 * empties it before and after each test. Replies have to be queued before the call that uses them.
 */
#include "ScriptedChatClient.h"

#include "chat/ChatStreamError.h"
#include "chat/ItemChatModel.h"

#include "api/TransportError.h"

#include <gtest/gtest.h>

namespace quillary {
namespace {

using test::after;

// The clock is declared before the client, which is built on it, and so is destroyed after it. The
// 2000 ms in the destructor exceed the longest delay scripted in these tests.
class ItemChatModelTest : public ::testing::Test {
protected:
    ItemChatModelTest()
    {
        ItemChatModel::clearHistoryCache();
    }
    ~ItemChatModelTest() override
    {
        test::advance(clock, 2000); // scripted work ends while its clock exists
        ItemChatModel::clearHistoryCache();
    }

    void advance(qint64 ms) { test::advance(clock, ms); }

    ManualClock clock;
    test::ScriptedChatClient client{clock};
};

TEST_F(ItemChatModelTest, LoadsOnceFromTheServiceThenFromTheCache)
{
    client.history.push_back(after(5, QList<StoredChatMessage>{test::storedMessage(QStringLiteral("user"), QStringLiteral("q")),
                                                               test::storedMessage(QStringLiteral("assistant"), QStringLiteral("a"))}));
    ItemChatModel first(client);
    QCoro::Task<void> loading = first.loadHistory(QStringLiteral("item-1"));
    // The flag is already set before the reply arrives: it says that loading has begun, not that
    // the turns are there. Code that needs the turns must wait for something else.
    EXPECT_TRUE(first.historyLoaded());
    advance(10);
    ASSERT_EQ(first.turns().size(), 2);
    // A model loads once, whatever id the second call names; the request for item-2 is never made.
    QCoro::Task<void> again = first.loadHistory(QStringLiteral("item-2"));
    advance(10);
    EXPECT_EQ(client.historyCalls, QStringList{QStringLiteral("item-1")});

    ItemChatModel reopened(client);
    QCoro::Task<void> fromCache = reopened.loadHistory(QStringLiteral("item-1"));
    // The clock is not advanced here, so the cached turns must be in place as soon as the call
    // returns.
    EXPECT_EQ(reopened.turns(), first.turns());
    EXPECT_EQ(client.historyCalls.size(), 1);
}

TEST_F(ItemChatModelTest, AQuestionAskedWhileTheThreadLoadsIsKept)
{
    client.history.push_back(after(50, QList<StoredChatMessage>{test::storedMessage(QStringLiteral("user"), QStringLiteral("q")),
                                                                test::storedMessage(QStringLiteral("assistant"), QStringLiteral("a"))}));
    ItemChatModel model(client);
    QCoro::Task<void> loading = model.loadHistory(QStringLiteral("item-1"));
    client.streams.push_back({{10, ChatEvent::delta(QStringLiteral("Hi")), nullptr}, {200, ChatEvent::done(), nullptr}});
    // The question goes out while the history is still 50 ms away. Its first text comes at 10 ms
    // and its end at 210 ms, so the stored thread lands in the middle of the answer.
    model.send(QStringLiteral("early"), QStringLiteral("item-1"));
    advance(60);
    // At 60 ms the two stored turns have been put in front of the two live ones. Replacing the
    // list instead would have lost the question and the text streamed so far.
    ASSERT_EQ(model.turns().size(), 4);
    EXPECT_EQ(model.turns()[0].content, QStringLiteral("q"));
    EXPECT_EQ(model.turns()[2].content, QStringLiteral("early"));
    EXPECT_EQ(model.turns()[3].content, QStringLiteral("Hi"));
    advance(300);
    EXPECT_FALSE(model.turns().last().streaming);
    // The finished thread is cached whole, with the stored turns and the new ones.
    EXPECT_EQ(ItemChatModel::historyCache().value(QStringLiteral("item-1")), model.turns());
}

TEST_F(ItemChatModelTest, SignOutClearsTheThreads)
{
    ItemChatModel first(client);
    client.history.push_back(after(5, QList<StoredChatMessage>{test::storedMessage(QStringLiteral("user"), QStringLiteral("q"))}));
    QCoro::Task<void> loading = first.loadHistory(QStringLiteral("item-1"));
    advance(10);
    // Without this check the second request below would prove nothing, since a thread that was
    // never cached is requested again anyway.
    ASSERT_TRUE(ItemChatModel::historyCache().contains(QStringLiteral("item-1")));
    ItemChatModel::clearHistoryCache();
    ItemChatModel next(client);
    QCoro::Task<void> reloading = next.loadHistory(QStringLiteral("item-1"));
    advance(10);
    EXPECT_EQ(client.historyCalls.size(), 2);
}

// A session that ends mid-answer cancels the answer; the thread of that session is not
// cached into the next one when the stream ends.
TEST_F(ItemChatModelTest, SignOutMidAnswerCancelsItAndCachesNothing)
{
    // Uses the shared thread for the item rather than a model of its own, because clearing the
    // cache has to reach a model that is still answering.
    auto model = ItemChatModel::forItem(QStringLiteral("item-1"), client);
    client.history.push_back(after(5, QList<StoredChatMessage>{test::storedMessage(QStringLiteral("user"), QStringLiteral("q"))}));
    QCoro::Task<void> loading = model->loadHistory(QStringLiteral("item-1"));
    advance(10);
    client.streams.push_back({{10, ChatEvent::delta(QStringLiteral("Hi")), nullptr}, {500, ChatEvent::done(), nullptr}});
    model->send(QStringLiteral("and?"), QStringLiteral("item-1"));
    // 20 ms is past the first text and far from the end at 510 ms, so the session ends in
    // mid-answer.
    advance(20);
    ItemChatModel::clearHistoryCache();
    advance(10);
    EXPECT_FALSE(model->sending());
    // Cancelling is not a failure: the model stops sending but shows no error.
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_FALSE(ItemChatModel::historyCache().contains(QStringLiteral("item-1")));
    EXPECT_NE(ItemChatModel::forItem(QStringLiteral("item-1"), client), model) << "the next session starts a new thread";
}

TEST_F(ItemChatModelTest, OfflineReplyIsNotCachedWithoutAnOnlineQuestion)
{
    ItemChatModel model(client);
    client.history.push_back(after(5, QList<StoredChatMessage>{test::storedMessage(QStringLiteral("user"), QStringLiteral("q"))}));
    QCoro::Task<void> loading = model.loadHistory(QStringLiteral("item-1"));
    advance(10);
    client.offline = true;
    model.send(QStringLiteral("still there?"), QStringLiteral("item-1"));
    // No time passes after send: offline, the question and the canned reply are added at once, to
    // the one turn loaded before.
    ASSERT_EQ(model.turns().size(), 3);
    EXPECT_EQ(model.turns().last().content, QString::fromLatin1(ItemChatModel::kOfflineReply));
    EXPECT_FALSE(model.sending());
    EXPECT_TRUE(client.streamBodies.isEmpty());
    // The cache still holds only the loaded turn, so reopening the thread does not bring back an
    // exchange the service never saw.
    EXPECT_EQ(ItemChatModel::historyCache().value(QStringLiteral("item-1")).size(), 1);
}

TEST_F(ItemChatModelTest, StreamsEventByEventAndKeepsRefusalsOutOfHistory)
{
    ItemChatModel model(client);
    client.history.push_back(after(5, QList<StoredChatMessage>{}));
    QCoro::Task<void> loading = model.loadHistory(QStringLiteral("item-1"));
    advance(10);
    const UsageRefusal usage{QStringLiteral("Allowance used."), std::nullopt};
    // The refusal comes before any text. Unlike the failures in the next test, it keeps the
    // question and becomes the answer's content, with the refusal kept in limit and no error set.
    client.streams.push_back({{10, std::nullopt, std::make_exception_ptr(ChatStreamError::sharedAI(usage))}});
    model.send(QStringLiteral("one"), QStringLiteral("item-1"));
    advance(20);
    EXPECT_EQ(model.turns().last().content, usage.message);
    EXPECT_EQ(model.turns().last().limit, usage);
    EXPECT_EQ(model.error(), std::nullopt);

    client.streams.push_back({{10, ChatEvent::delta(QStringLiteral("Hel")), nullptr}, {1, ChatEvent::withSources({}), nullptr},
                              {1, ChatEvent::delta(QStringLiteral("lo")), nullptr}, {100, ChatEvent::done(), nullptr}});
    model.send(QStringLiteral("two"), QStringLiteral("item-1"));
    // Four turns exist at this point: "one", its refusal, "two" and the answer still empty. Only
    // the two questions are sent, so the model behind the service never reads a refusal as its own
    // words.
    const QJsonArray history = client.streamBodies.last().value(QStringLiteral("messages")).toArray();
    ASSERT_EQ(history.size(), 2) << "the refused answer and the streaming answer are left out";
    EXPECT_EQ(history[0].toObject().value(QStringLiteral("content")).toString(), QStringLiteral("one"));
    EXPECT_EQ(client.calls.last(), QStringLiteral("stream /api/items/item-1/chat"));
    // Delays add up: "Hel" arrives at 10 ms, the sources at 11 and "lo" at 12. Stopping at 11
    // shows that the first piece is visible before the second comes.
    advance(11);
    EXPECT_EQ(model.turns().last().content, QStringLiteral("Hel")) << "no batching";
    advance(200);
    EXPECT_EQ(model.turns().last().content, QStringLiteral("Hello"));
    EXPECT_FALSE(model.turns().last().streaming);
    // The cache does keep the refused answer; it is left out of the request only.
    EXPECT_EQ(ItemChatModel::historyCache().value(QStringLiteral("item-1")), model.turns());
}

TEST_F(ItemChatModelTest, FailuresBeforeTextRemoveTheQuestion)
{
    // An exception pointer lets one table hold unrelated error types. The 409 row gets a text
    // about the item in place of the general "Chat failed (409)", and 30 seconds are rounded up to
    // 1 minute.
    const struct {
        std::exception_ptr error;
        QString text;
    } rows[] = {
        {std::make_exception_ptr(ChatStreamError::http(409)), QStringLiteral("Item needs to be transcribed first.")},
        {std::make_exception_ptr(ChatStreamError::throttled(30)), QStringLiteral("You're chatting fast. Try again in 1 minute.")},
        {std::make_exception_ptr(TransportError(TransportError::Code::timedOut)), QStringLiteral("Couldn't reach chat. Try again.")},
    };
    for (const auto &row : rows) {
        // A fresh model for each row starts without turns or an error, so an empty list afterwards
        // means that both the question and its unfinished answer were taken out.
        ItemChatModel model(client);
        client.streams.push_back({{10, std::nullopt, row.error}});
        model.send(QStringLiteral("q"), QStringLiteral("item-1"));
        advance(20);
        EXPECT_TRUE(model.turns().isEmpty());
        EXPECT_EQ(model.error(), row.text);
        EXPECT_FALSE(model.sending());
    }
}

} // namespace
} // namespace quillary
