/*
 * Drives the chat models through a real ChatClient against the service fixture, so that requests,
 * streaming and failure handling are tested together. A test sends a question, lets the event loop
 * run until sending ends, and then reads the model's turns and error. A fault must be set on the
 * service before the request that it should hit is made. The test of cut streams also reads the
 * answer's stream raw, outside the model, to learn how many bytes it has and so where it can be
 * cut.
 */
#include "chat/ChatClient.h"
#include "chat/ChatModel.h"
#include "chat/ItemChatModel.h"

#include "endpoints/EndpointFixture.h"
#include "endpoints/LineStream.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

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

    // The check straight after send() shows that sending goes on before send() returns, so the
    // wait can't pass merely because nothing had begun. A failed ASSERT here leaves this helper
    // but not the test that called it.
    void askAndWait(const QString &question)
    {
        model->send(question);
        ASSERT_TRUE(model->sending());
        ASSERT_TRUE(waitUntil([this] { return !model->sending(); }, 10000));
    }

    // The body that the service streams for a library question, read raw: its length and where
    // its first text line starts.
    struct AnswerBytes {
        qsizetype total = 0;
        // Stays at -1 if no line holds text, which the caller must rule out before using it as a
        // range.
        qsizetype firstText = -1;
    };
    // Posts the question as the only message and adds up the lines as they come. With lines of 9
    // and 20 bytes before the first text line, firstText becomes 10 + 21 = 31.
    AnswerBytes libraryAnswerBytes(const QString &question)
    {
        LineStreamRequest request;
        request.request = QNetworkRequest(*client().buildURL(QStringLiteral("/api/kb/chat")));
        request.request.setRawHeader("Content-Type", "application/json");
        request.request.setRawHeader("Origin", client().apiOrigin().toUtf8());
        request.method = "POST";
        const QJsonArray messages{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), question}}};
        request.payload = QJsonDocument(QJsonObject{{QStringLiteral("messages"), messages}}).toJson(QJsonDocument::Compact);
        request.onHead = [](const LineStreamHead &) { return LineStreamMode::lines; };
        AnswerBytes bytes;
        request.onLine = [&bytes](QByteArrayView line) {
            // The offset is noted before this line's own length is added, so it marks the line's
            // start. The test for a negative value keeps later text lines from moving it.
            if (bytes.firstText < 0 && QByteArrayView(line).contains("\"delta\"")) {
                bytes.firstText = bytes.total;
            }
            // The one more byte stands for the newline that ended the line, so that total counts
            // bytes of the body and not just of its lines.
            bytes.total += line.size() + 1;
            return true;
        };
        // The line callback writes into the local bytes by reference, so the stream has to be run
        // to its end before this function returns.
        runTask(runLineStream(client(), std::move(request)));
        return bytes;
    }

    // Declared before the model that is built on it, so it is destroyed after the model.
    std::unique_ptr<ChatClient> chat;
    std::unique_ptr<ChatModel> model;
};

// A stream that the connection's reset cuts anywhere, over and over: every time, sending goes
// off with the error shown, and the answer either goes with its question (no text had come) or
// keeps the text that came, which is the start of the whole answer.
TEST_F(ChatModelServiceTest, AStreamCutByAResetAnywhereAlwaysEndsInAnError)
{
    const QString question = QStringLiteral("What did I save about sleep and memory?");
    askAndWait(question);
    ASSERT_EQ(model->error(), std::nullopt);
    const QString wholeAnswer = model->turns().last().content;
    ASSERT_FALSE(wholeAnswer.isEmpty());
    const AnswerBytes body = libraryAnswerBytes(question);
    // An offset above zero shows that text came and that other lines precede it. It also gives
    // bounded() below a range with at least one value.
    ASSERT_GT(body.firstText, 0);

    // The seed differs from one test run to the next. The trace prints it on a failure, so the
    // same cuts can be made again by putting that number here.
    const quint32 seed = QRandomGenerator::global()->generate();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    QRandomGenerator random(seed);
    bool cutBeforeText = false;
    bool cutAfterText = false;
    for (int run = 0; run < 200; ++run) {
        // Every other cut falls among the lines before the text, where a peer that breaks
        // early leaves the question without an answer.
        const qsizetype keep = random.bounded(run % 2 == 0 ? body.firstText : body.total);
        SCOPED_TRACE(testing::Message() << "run " << run << ", cut after " << keep << " of " << body.total << " bytes");
        // Starts each run with no turns, so that the checks below can expect either none or
        // exactly one exchange of two.
        model->newConversation();
        service().faults().resetStreamNext(QStringLiteral("POST"), QStringLiteral("/api/kb/chat"), keep);
        askAndWait(question);
        ASSERT_EQ(model->error(), QString::fromLatin1(ChatModel::kReachFailedText));
        if (model->turns().isEmpty()) {
            cutBeforeText = true;
            continue;
        }
        ASSERT_EQ(model->turns().size(), 2);
        const ChatModel::Turn &answer = model->turns().last();
        ASSERT_FALSE(answer.content.isEmpty());
        ASSERT_TRUE(wholeAnswer.startsWith(answer.content));
        ASSERT_FALSE(answer.streaming);
        cutAfterText = true;
    }
    // The loop accepts either outcome in a run, so these flags make sure that both were really met
    // in the 200 runs.
    EXPECT_TRUE(cutBeforeText);
    EXPECT_TRUE(cutAfterText);
}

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
    // The conversation list may be filled only after sending has ended, so it gets a wait of its
    // own.
    ASSERT_TRUE(waitUntil([this] { return !model->conversations().isEmpty(); }));
    EXPECT_EQ(model->conversations().first().id, *model->conversationId());

    // A follow-up carries the conversation; opening it again rebuilds both exchanges.
    askAndWait(QStringLiteral("And about SQLite?"));
    const Conversation opened = model->conversations().first();
    model->newConversation();
    runTask(model->openConversation(opened));
    // Two questions and two answers. Index 3 is the second answer, whose citations must survive
    // being rebuilt from the stored messages.
    ASSERT_EQ(model->turns().size(), 4);
    EXPECT_FALSE(model->turns()[3].citedLibrarySources().isEmpty());
}

// The refused question goes away together with its empty answer, and only the error stays. The 120
// seconds in the refusal are shown as 2 minutes.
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
    // Counted after the question has been answered, so that the growth checked below comes from
    // saving the note alone.
    const std::size_t itemsBefore = service().state().items.size();
    // The service makes the note but the answer is lost on the way.
    service().faults().dropAfterHandlingNext(QStringLiteral("POST"), QStringLiteral("/api/notes"));
    EXPECT_FALSE(runTask(model->saveAnswerAsNote(answerId)));
    EXPECT_TRUE(runTask(model->saveAnswerAsNote(answerId)));
    EXPECT_EQ(service().state().items.size(), itemsBefore + 1);
}

// The history cache is static and so outlives the model. It is cleared first so that nothing kept
// from another test is shown, and again at the end so that nothing is left for the next one.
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
