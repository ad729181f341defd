/*
 * Checks the chat model against a scripted client and a clock moved by hand, so that replies,
 * overlaps and failures come at chosen milliseconds. A test queues replies on the client, starts a
 * call on the model, advances the clock, and then reads the turns, the error and the client's
 * record of calls. Replies have to be queued before the call that takes them, and nothing delayed
 * arrives until the clock moves. Where no reply is queued, the client gives a default one. Many
 * tests start a second piece of work while the first is still waiting, to show that late results
 * don't reach the newer conversation.
 */
#include "ScriptedChatClient.h"

#include "chat/ChatModel.h"
#include "chat/ChatPageHelpers.h"
#include "chat/ChatStreamError.h"

#include "api/TransportError.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quillary {
namespace {

using test::after;
using test::fails;
using test::StreamStep;

// A step that delivers an event and carries no error. The delay counts from the step before it:
// at(10, ...) followed by at(1, ...) gives events at 10 and 11 ms.
StreamStep at(qint64 delayMs, ChatEvent event)
{
    return {delayMs, std::move(event), nullptr};
}

// A step with no event, whose exception breaks the stream. It is a template so that the exception
// is stored with its concrete type, by which the model can tell a transport error from a chat
// error.
template <typename E>
StreamStep breaksWith(qint64 delayMs, E error)
{
    return {delayMs, std::nullopt, std::make_exception_ptr(error)};
}

class ChatModelTest : public ::testing::Test {
protected:
    ChatModelTest()
        : client(clock)
        , model(client, clock)
    {
    }

    // Cancelled and scripted work resumes later; let it end while the clock and client exist.
    ~ChatModelTest() override
    {
        model.newConversation();
        test::advance(clock, 2000);
    }

    void advance(qint64 ms) { test::advance(clock, ms); }

    QStringList roles() const
    {
        QStringList list;
        for (const ChatModel::Turn &turn : model.turns()) {
            list << turn.role;
        }
        return list;
    }

    // The last turn, which is the answer while one is streaming or just settled. There must be a
    // turn: last() may not be called on an empty list, so tests that expect no turns don't use
    // this.
    const ChatModel::Turn &answer() const { return model.turns().last(); }

    // A conversation opened with these stored messages, settled.
    void openWith(const QString &id, QList<StoredChatMessage> stored)
    {
        // The messages come after 10 ms, and the 50 ms below also leave room for the attachments
        // and research runs that the opening may fetch after them.
        client.messages.push_back(after(10, std::move(stored)));
        QCoro::Task<void> opening = model.openConversation(test::conversation(id, QStringLiteral("Title")));
        advance(50);
    }

    // The order of these three matters. The client takes the clock and the model takes both, so
    // they are built in this order and destroyed in reverse, the model first.
    ManualClock clock;
    test::ScriptedChatClient client;
    ChatModel model;
};

// A question of spaces and newlines counts as blank and adds no turn. The second question comes
// while the first stream is still open, so there is one exchange of two turns and one request.
TEST_F(ChatModelTest, BlankQuestionOrQuestionWhileSendingChangesNothing)
{
    model.send(QStringLiteral("  \n "));
    EXPECT_TRUE(model.turns().isEmpty());
    client.streams.push_back({at(100, ChatEvent::done())});
    model.send(QStringLiteral("first"));
    model.send(QStringLiteral("second"));
    EXPECT_EQ(model.turns().size(), 2);
    EXPECT_EQ(client.streamBodies.size(), 1);
}

// The attachment is uploaded before the client goes offline, so that one is pending when the
// question is asked. The local reply needs no clock movement: sending is already off when send()
// returns. The attachment stays pending because no request took it along.
TEST_F(ChatModelTest, OfflineAnswersLocallyAndKeepsPendingAttachments)
{
    client.uploads.push_back(after(1, test::attachment(QStringLiteral("a1"))));
    QCoro::Task<bool> attaching = model.attachFile("x", QStringLiteral("x.pdf"), QStringLiteral("application/pdf"));
    advance(5);
    client.offline = true;
    model.send(QStringLiteral(" Where is it? "));
    ASSERT_EQ(roles(), (QStringList{QStringLiteral("user"), QStringLiteral("assistant")}));
    EXPECT_EQ(model.turns()[0].content, QStringLiteral("Where is it?"));
    EXPECT_TRUE(model.turns()[0].attachments.isEmpty());
    EXPECT_EQ(answer().content, QString::fromLatin1(ChatModel::kOfflineReply));
    EXPECT_FALSE(answer().streaming);
    EXPECT_FALSE(model.sending());
    EXPECT_EQ(model.attachments().size(), 1);
    EXPECT_TRUE(client.streamBodies.isEmpty());
}

TEST_F(ChatModelTest, RequestCarriesClampedHistoryAndOptions)
{
    QList<StoredChatMessage> stored;
    // Forty stored messages and the new question make 41. The request carries the last 30, so the
    // first 11, "0" to "10", are left out and "11" leads.
    for (int i = 0; i < 40; ++i) {
        stored << test::storedMessage(i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"), QString::number(i));
    }
    openWith(QStringLiteral("c1"), stored);
    // Set after the conversation is opened, because opening one clears the folder scope.
    model.setFolderScope(Folder{QStringLiteral("f1"), QStringLiteral("Work"), std::nullopt, 2});
    client.uploads.push_back(after(1, test::attachment(QStringLiteral("a1"))));
    QCoro::Task<bool> attaching = model.attachFile("x", QStringLiteral("x.pdf"), QStringLiteral("application/pdf"));
    advance(5);

    client.streams.push_back({at(100, ChatEvent::done())});
    model.send(QStringLiteral("new question"));
    ASSERT_EQ(client.streamBodies.size(), 1);
    const QJsonObject body = client.streamBodies.first();
    const QJsonArray messages = body.value(QStringLiteral("messages")).toArray();
    ASSERT_EQ(messages.size(), 30);
    EXPECT_EQ(messages.first().toObject().value(QStringLiteral("content")).toString(), QStringLiteral("11"));
    EXPECT_EQ(messages.last().toObject(), (QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                                       {QStringLiteral("content"), QStringLiteral("new question")}}));
    EXPECT_EQ(body.value(QStringLiteral("conversation_id")).toString(), QStringLiteral("c1"));
    EXPECT_EQ(body.value(QStringLiteral("folder_id")).toString(), QStringLiteral("f1"));
    EXPECT_EQ(body.value(QStringLiteral("attachment_ids")).toArray(), QJsonArray{QStringLiteral("a1")});
    EXPECT_EQ(body.value(QStringLiteral("web_enabled")), QJsonValue(false));
    EXPECT_TRUE(body.value(QStringLiteral("client_tz")).isString());
    // Sending moves the attachment from the pending list to the question's turn. That turn is the
    // last but one, since the answer's turn already follows it.
    EXPECT_TRUE(model.attachments().isEmpty());
    EXPECT_EQ(model.turns()[model.turns().size() - 2].attachments.size(), 1);
    EXPECT_EQ(client.calls.first(), QStringLiteral("messages c1"));

    // A new conversation sends none of the optional keys.
    advance(200);
    // The reset drops the conversation id and the folder scope, and the attachment has already
    // gone with the earlier question, so none of the three keys has a value to send.
    model.newConversation();
    client.streams.push_back({at(10, ChatEvent::done())});
    model.send(QStringLiteral("fresh"));
    const QJsonObject fresh = client.streamBodies.last();
    EXPECT_FALSE(fresh.contains(QStringLiteral("conversation_id")));
    EXPECT_FALSE(fresh.contains(QStringLiteral("folder_id")));
    EXPECT_FALSE(fresh.contains(QStringLiteral("attachment_ids")));
}

TEST_F(ChatModelTest, StreamedTextIsShownInFiftyMillisecondBatchesThenSettled)
{
    client.lists.push_back(after(5, QList<Conversation>{test::conversation(QStringLiteral("c9"), QStringLiteral("Named"))}));
    client.streams.push_back({at(10, ChatEvent::conversation(QStringLiteral("c9"))), at(1, ChatEvent::withSources({{1, QStringLiteral("A"), QStringLiteral("i1"), std::nullopt}, {2, QStringLiteral("B"), QStringLiteral("i1"), std::nullopt}})),
                              at(1, ChatEvent::delta(QStringLiteral("Hel"))), at(10, ChatEvent::delta(QStringLiteral("lo"))),
                              at(1, ChatEvent::citation(2)), at(1, ChatEvent::citation(1)), at(1, ChatEvent::citation(7)),
                              at(100, ChatEvent::delta(QStringLiteral("!"))), at(5, ChatEvent::done())});
    QSignalSpy turnsChanged(&model, &ChatModel::turnsChanged);
    model.send(QStringLiteral("hi"));
    // The delays add up: "Hel" comes at 12 ms, "lo" at 22 ms and "!" at 125 ms. The batch begun by
    // "Hel" is due at about 62 ms, so the text is still hidden at 25 ms and both pieces show at 65
    // ms with a single change signal.
    advance(25);
    EXPECT_EQ(model.conversationId(), QStringLiteral("c9"));
    EXPECT_TRUE(answer().content.isEmpty()) << "text waits for its batch";
    const int before = turnsChanged.count();
    advance(40);
    EXPECT_EQ(answer().content, QStringLiteral("Hello"));
    EXPECT_EQ(turnsChanged.count(), before + 1);
    EXPECT_TRUE(model.sending());
    advance(200);
    EXPECT_EQ(answer().content, QStringLiteral("Hello!"));
    EXPECT_FALSE(answer().streaming);
    EXPECT_FALSE(model.sending());
    // The cited numbers are kept as they came, even 7, which no source has. It drops out when
    // citedLibrarySources() matches numbers to sources. Source 2 was cited before source 1, yet
    // source 1 is the one returned, so the order of the sources decides and not that of the
    // citations.
    EXPECT_EQ(answer().citedKb, (QSet<qint64>{1, 2, 7}));
    // Two sources of one item are cited once, at the first cited one's place.
    EXPECT_EQ(answer().citedLibrarySources().size(), 1);
    EXPECT_EQ(answer().citedLibrarySources().first().index, 1);
    // The stream brings only the conversation's id. Its title comes from the list, which the model
    // asks for again once the answer has ended.
    EXPECT_EQ(client.calls.last(), QStringLiteral("list scope=main"));
    EXPECT_EQ(model.conversations().size(), 1);
    EXPECT_EQ(currentConversationTitle(model), QStringLiteral("Named"));
}

TEST_F(ChatModelTest, WebEventsAndSources)
{
    client.preferences.push_back(after(1, ChatWebPreference{true, true}));
    QCoro::Task<void> on = model.setWebSearch(true);
    advance(5);
    ASSERT_TRUE(model.web() && model.web()->enabled);
    ChatWebSource one;
    one.url = QStringLiteral("https://a.example/");
    one.title = QStringLiteral("first");
    // Has the same URL as the first source and differs only in its title. One source titled
    // "first" below shows that a repeated URL is dropped and the earlier entry stays.
    ChatWebSource again = one;
    again.title = QStringLiteral("second");
    client.streams.push_back({at(10, ChatEvent::webSearchStart()), at(1, ChatEvent::withWebSources({one})),
                              at(1, ChatEvent::withWebSources({again})), at(1, ChatEvent::web(QStringLiteral("off"), false, true)),
                              at(1, ChatEvent::web(QStringLiteral("on"), true, true)), at(1, ChatEvent::webCitation(1)),
                              at(1, ChatEvent::registerWord(QStringLiteral("general"))), at(100, ChatEvent::done())});
    model.send(QStringLiteral("web?"));
    EXPECT_EQ(client.streamBodies.last().value(QStringLiteral("web_enabled")), QJsonValue(true));
    // The events before the last one come between 10 and 16 ms, and the end only at 116 ms.
    // Neither web sources nor a citation turn searching off, so it is still on here and goes off
    // when the answer settles.
    advance(20);
    EXPECT_TRUE(answer().searching);
    EXPECT_EQ(answer().webSources.size(), 1);
    EXPECT_EQ(answer().webSources.first().title, QStringLiteral("first"));
    EXPECT_EQ(model.web(), (ChatWebPreference{false, true})) << "a later available event does not turn it back on";
    EXPECT_EQ(answer().citedWeb, QSet<qint64>{1});
    EXPECT_EQ(answer().register_, QStringLiteral("general"));
    advance(200);
    EXPECT_FALSE(answer().searching);
}

TEST_F(ChatModelTest, FailureShapes)
{
    // One way for a stream to end and what it must leave behind. Empty roles mean that the whole
    // exchange is withdrawn, in which case answerText isn't looked at.
    struct Row {
        const char *name;
        std::vector<StreamStep> steps;
        QStringList roles;
        std::optional<QString> error;
        QString answerText;
    };
    const UsageRefusal usage{QStringLiteral("Shared AI usage limit reached."), std::nullopt};
    const QStringList both{QStringLiteral("user"), QStringLiteral("assistant")};
    std::vector<Row> rows;
    rows.push_back({"transport before text", {breaksWith(10, TransportError(TransportError::Code::networkConnectionLost))}, {},
                    QStringLiteral("Couldn't reach chat. Try again."), QString()});
    rows.push_back({"transport after text", {at(10, ChatEvent::delta(QStringLiteral("Part"))), breaksWith(100, TransportError(TransportError::Code::timedOut))},
                    both, QStringLiteral("Couldn't reach chat. Try again."), QStringLiteral("Part")});
    // The stream breaks 5 ms after the text came, long before its 50 ms batch is due. The ending
    // has to show the waiting text first, or the answer would count as empty and be withdrawn with
    // its question.
    rows.push_back({"text still unshown", {at(10, ChatEvent::delta(QStringLiteral("Quick"))), breaksWith(5, TransportError(TransportError::Code::timedOut))},
                    both, QStringLiteral("Couldn't reach chat. Try again."), QStringLiteral("Quick")});
    // 61 seconds are rounded up to whole minutes, so the notice says 2. Rounding down would invite
    // a retry that comes too early.
    rows.push_back({"throttled", {breaksWith(10, ChatStreamError::throttled(61))}, {},
                    QStringLiteral("You're chatting fast. Try again in 2 minutes."), QString()});
    rows.push_back({"http", {breaksWith(10, ChatStreamError::http(500))}, {}, QStringLiteral("Chat failed (500). Try again."), QString()});
    // The exception to the rule that a failure without text withdraws the exchange: the refusal's
    // message becomes the answer, its limit is set, and no error is shown.
    rows.push_back({"shared allowance", {breaksWith(10, ChatStreamError::sharedAI(usage))}, both, std::nullopt, usage.message});
    // An error event doesn't end the stream as an exception does. The error is set, the text so
    // far is kept, and the answer settles with the done event at 111 ms.
    rows.push_back({"error event goes on", {at(10, ChatEvent::delta(QStringLiteral("Half"))), at(1, ChatEvent::errorMessage(QStringLiteral("Cut short."))),
                                            at(100, ChatEvent::done())},
                    both, QStringLiteral("Cut short."), QStringLiteral("Half")});
    // A stream that closes without a done event counts as a normal end, so the answer settles and
    // no error appears.
    rows.push_back({"ends without done", {at(10, ChatEvent::delta(QStringLiteral("All")))}, both, std::nullopt, QStringLiteral("All")});
    for (Row &row : rows) {
        // The rows share one model, so the reset clears the turns and the error that the row
        // before left.
        model.newConversation();
        client.streams.push_back(std::move(row.steps));
        model.send(QStringLiteral("question"));
        advance(300);
        EXPECT_EQ(roles(), row.roles) << row.name;
        EXPECT_EQ(model.error(), row.error) << row.name;
        EXPECT_FALSE(model.sending()) << row.name;
        if (!row.roles.isEmpty()) {
            EXPECT_EQ(answer().content, row.answerText) << row.name;
            EXPECT_FALSE(answer().streaming) << row.name;
            // The name is made a std::string because comparing two char pointers would compare
            // addresses and not the text.
            EXPECT_EQ(answer().limit.has_value(), std::string(row.name) == "shared allowance") << row.name;
        }
    }
}

// --- Work overtaken by a newer conversation ---

TEST_F(ChatModelTest, OldStreamsDeltasAndEndingStayOutOfTheNextAnswer)
{
    // Counted from the first send, the old stream would bring text at 10 and 110 ms and its end at
    // 410 ms. The new one starts at 20 ms, brings its text at 25 ms and ends at 525 ms, so the old
    // events fall inside the new answer.
    client.streams.push_back({at(10, ChatEvent::delta(QStringLiteral("old-1 "))), at(100, ChatEvent::delta(QStringLiteral("old-2 "))),
                              at(300, ChatEvent::done())});
    model.send(QStringLiteral("first"));
    advance(20); // "old-1 " is pending, its flush not yet due
    model.newConversation();
    client.streams.push_back({at(5, ChatEvent::delta(QStringLiteral("new"))), at(500, ChatEvent::done())});
    model.send(QStringLiteral("second"));
    // Now at 220 ms, past the old stream's second text and past the flush that "old-1 " had set
    // going. Either of them would show up in the new answer if it weren't tied to its own
    // conversation.
    advance(200);
    ASSERT_EQ(roles(), (QStringList{QStringLiteral("user"), QStringLiteral("assistant")}));
    EXPECT_EQ(answer().content, QStringLiteral("new"));
    EXPECT_TRUE(model.sending()) << "the old stream's ending must not end the new one";
    EXPECT_TRUE(answer().streaming);
    advance(600);
    EXPECT_EQ(answer().content, QStringLiteral("new"));
    EXPECT_FALSE(model.sending());
}

// The start's reply is due at 100 ms, 90 ms after the reset. The long advance also covers the 3 s
// before a first poll, so a run wrongly taken up would be seen in the calls.
TEST_F(ChatModelTest, LateResearchStartLeavesTheNewConversationAlone)
{
    ResearchStart started;
    started.run.id = QStringLiteral("run-1");
    started.conversation.id = QStringLiteral("conv-research");
    client.researchStarts.push_back(after(100, started));
    model.startResearch(QStringLiteral("dig"));
    advance(10);
    model.newConversation();
    advance(5000);
    EXPECT_EQ(model.conversationId(), std::nullopt);
    EXPECT_TRUE(model.turns().isEmpty());
    EXPECT_FALSE(model.sending());
    EXPECT_FALSE(client.calls.contains(QStringLiteral("run run-1")));
}

// Replies are taken in the order of the requests, so A gets the slow one, due at 100 ms, and B,
// asked at 5 ms, has its own at 15 ms. A's messages come last and must be thrown away, though
// nobody cancelled that opening by hand.
TEST_F(ChatModelTest, LateOpenDoesNotReplaceTheConversationOpenedAfterIt)
{
    client.messages.push_back(after(100, QList<StoredChatMessage>{test::storedMessage(QStringLiteral("user"), QStringLiteral("from A"))}));
    client.messages.push_back(after(10, QList<StoredChatMessage>{test::storedMessage(QStringLiteral("user"), QStringLiteral("from B"))}));
    QCoro::Task<void> openA = model.openConversation(test::conversation(QStringLiteral("A"), std::nullopt));
    advance(5);
    QCoro::Task<void> openB = model.openConversation(test::conversation(QStringLiteral("B"), std::nullopt));
    advance(200);
    EXPECT_EQ(model.conversationId(), QStringLiteral("B"));
    ASSERT_EQ(model.turns().size(), 1);
    EXPECT_EQ(model.turns().first().content, QStringLiteral("from B"));
}

// The start is answered at 10 ms, so the first poll goes out at about 3010 ms and its report is
// due at about 3510 ms. The other conversation is opened between the two, and the finished report
// must not touch its turn.
TEST_F(ChatModelTest, LatePollOfAReplacedConversationChangesNothing)
{
    ResearchStart started;
    started.run.id = QStringLiteral("run-1");
    started.conversation.id = QStringLiteral("c1");
    client.researchStarts.push_back(after(10, started));
    ResearchRun done;
    done.id = QStringLiteral("run-1");
    done.status = QStringLiteral("done");
    done.reportMd = QStringLiteral("report");
    client.runs.push_back(after(500, done));
    model.startResearch(QStringLiteral("dig"));
    advance(3100); // the first poll is in flight
    openWith(QStringLiteral("other"), {test::storedMessage(QStringLiteral("assistant"), QStringLiteral("kept"))});
    advance(1000);
    ASSERT_EQ(model.turns().size(), 1);
    EXPECT_EQ(model.turns().first().content, QStringLiteral("kept"));
}

// --- Conversations ---

TEST_F(ChatModelTest, OpenRebuildsTurnsWithAttachmentsAndSavedReports)
{
    StoredChatMessage asked = test::storedMessage(QStringLiteral("user"), QStringLiteral("q"));
    // The service returns only a2 for these two ids. The turn then shows a2 alone, and the absent
    // a1 neither fails the opening nor leaves an empty entry.
    asked.attachmentIds = {QStringLiteral("a1"), QStringLiteral("a2")};
    StoredChatMessage report = test::storedMessage(QStringLiteral("assistant"), QStringLiteral("r"));
    report.researchId = QStringLiteral("run-9");
    report.citedIndices = {1};
    client.attachmentLists.push_back(after(5, QList<ChatAttachment>{test::attachment(QStringLiteral("a2"))}));
    ResearchRun saved;
    saved.id = QStringLiteral("run-9");
    // A report that is stored as a message counts as done whatever the fetched run says. The run
    // is fetched for its saved item, and its "running" status must not start polling again.
    saved.status = QStringLiteral("running");
    saved.savedItemId = QStringLiteral("item-9");
    client.runs.push_back(after(5, saved));
    model.setFolderScope(Folder{QStringLiteral("f"), QStringLiteral("F"), std::nullopt, 0});
    openWith(QStringLiteral("c1"), {asked, report});
    // The messages must come first, since the attachment ids and the run id are read from them.
    EXPECT_EQ(client.calls.mid(0, 3), (QStringList{QStringLiteral("messages c1"), QStringLiteral("attachments a1,a2"), QStringLiteral("run run-9")}));
    ASSERT_EQ(model.turns().size(), 2);
    EXPECT_EQ(model.turns()[0].attachments, QList<ChatAttachment>{test::attachment(QStringLiteral("a2"))});
    EXPECT_EQ(model.turns()[1].researchStatus, QStringLiteral("done"));
    EXPECT_TRUE(model.turns()[1].researchSteps.isEmpty());
    EXPECT_EQ(model.turns()[1].researchSavedItemId, QStringLiteral("item-9"));
    EXPECT_FALSE(model.turns()[1].streaming);
    EXPECT_EQ(model.folderScope(), std::nullopt);
    EXPECT_TRUE(model.polledResearchTurns().isEmpty());
}

TEST_F(ChatModelTest, SearchAsksTheServiceAndFallsBackToTitles)
{
    client.lists.push_back(after(1, QList<Conversation>{test::conversation(QStringLiteral("a"), QStringLiteral("Gardening Plans")),
                                                        test::conversation(QStringLiteral("b"), std::nullopt),
                                                        test::conversation(QStringLiteral("c"), QStringLiteral("Taxes"))}));
    QCoro::Task<void> refreshing = model.refreshConversations();
    advance(5);
    client.calls.clear();

    auto search = [this](const QString &query) {
        QList<Conversation> found;
        // The model, the query and the result pointer are passed as parameters because a coroutine
        // keeps copies of its parameters in its frame, but not the captures of its lambda. The
        // pointer leads to a local of the helper, so the advance below has to let the search
        // finish before the helper returns.
        auto run = [](ChatModel &m, QString q, QList<Conversation> *out) -> QCoro::Task<void> { *out = co_await m.searchConversations(q); };
        QCoro::Task<void> searching = run(model, query, &found);
        advance(20);
        return found;
    };
    // A query of spaces gives back the loaded list whole, the untitled conversation included, and
    // sends no request.
    EXPECT_EQ(search(QStringLiteral("   ")).size(), 3);
    EXPECT_TRUE(client.calls.isEmpty());

    const QString longQuery(250, QLatin1Char('x'));
    // The service is asked with the first 200 of the 250 characters.
    search(longQuery);
    EXPECT_EQ(client.calls.last(), QStringLiteral("list scope=main&q=") + QString(200, QLatin1Char('x')));

    client.lists.push_back(test::fails<QList<Conversation>>(1, ChatStreamError::http(500)));
    // The request fails, so the loaded titles are searched instead. The query is trimmed and
    // compared without regard to case, so it finds "Gardening Plans", while the conversation
    // without a title can't match.
    const QList<Conversation> fallback = search(QStringLiteral(" gARDEN "));
    ASSERT_EQ(fallback.size(), 1) << client.calls.join(QLatin1Char('|')).toStdString() << " loaded " << model.conversations().size();
    EXPECT_EQ(fallback.first().id, QStringLiteral("a"));
}

// Titles are trimmed before they are compared, so "  Title " equals the present one and "  " is
// blank, and neither is sent. The third rename is refused with a 500, and the list is still
// fetched again, so that what is shown is what the service holds.
TEST_F(ChatModelTest, RenameSendsOnlyAChangedTitleAndRefreshes)
{
    QCoro::Task<void> same = model.renameConversation(test::conversation(QStringLiteral("c"), QStringLiteral("Title")), QStringLiteral("  Title "));
    QCoro::Task<void> blank = model.renameConversation(test::conversation(QStringLiteral("c"), QStringLiteral("Title")), QStringLiteral("  "));
    advance(50);
    EXPECT_TRUE(client.calls.isEmpty());
    client.renames.push_back(test::fails<bool>(1, ChatStreamError::http(500)));
    QCoro::Task<void> untitled = model.renameConversation(test::conversation(QStringLiteral("c"), std::nullopt), QStringLiteral(" New "));
    advance(50);
    EXPECT_EQ(client.calls, (QStringList{QStringLiteral("rename c New"), QStringLiteral("list scope=main")}));
}

TEST_F(ChatModelTest, DeleteOfTheOpenConversationResetsTheChat)
{
    client.lists.push_back(after(1, QList<Conversation>{test::conversation(QStringLiteral("a"), std::nullopt), test::conversation(QStringLiteral("b"), std::nullopt)}));
    QCoro::Task<void> refreshing = model.refreshConversations();
    advance(5);
    openWith(QStringLiteral("a"), {test::storedMessage(QStringLiteral("user"), QStringLiteral("q"))});

    // Only this first deletion is scripted to fail, and it must leave both the list and the open
    // chat alone. The next two get the client's default reply and succeed: deleting b only
    // shortens the list, while deleting a, which is open, also clears the chat.
    client.deletes.push_back(test::fails<bool>(1, ChatStreamError::http(500)));
    QCoro::Task<void> failed = model.deleteConversation(test::conversation(QStringLiteral("a"), std::nullopt));
    advance(10);
    EXPECT_EQ(model.conversations().size(), 2);
    EXPECT_EQ(model.turns().size(), 1);

    QCoro::Task<void> other = model.deleteConversation(test::conversation(QStringLiteral("b"), std::nullopt));
    advance(20);
    EXPECT_EQ(model.conversations().size(), 1);
    EXPECT_EQ(model.turns().size(), 1);

    QCoro::Task<void> open = model.deleteConversation(test::conversation(QStringLiteral("a"), std::nullopt));
    advance(20);
    EXPECT_TRUE(model.conversations().isEmpty());
    EXPECT_TRUE(model.turns().isEmpty());
    EXPECT_EQ(model.conversationId(), std::nullopt);
}

TEST_F(ChatModelTest, NewConversationKeepsAttachmentsAndTurnsWebOff)
{
    client.preferences.push_back(after(1, ChatWebPreference{false, true}));
    QCoro::Task<void> on = model.setWebSearch(true);
    client.uploads.push_back(after(1, test::attachment(QStringLiteral("a1"))));
    QCoro::Task<bool> attaching = model.attachFile("x", QStringLiteral("x.pdf"), QStringLiteral("application/pdf"));
    advance(5);
    model.setResearchMode(true);
    // The reset treats its state in different ways: the pending attachment survives, web search is
    // switched off but stays available, and research mode is cleared.
    model.newConversation();
    EXPECT_EQ(model.attachments().size(), 1);
    EXPECT_EQ(model.web(), (ChatWebPreference{false, true}));
    EXPECT_FALSE(model.researchMode());
}

// --- Deep research ---

TEST_F(ChatModelTest, ResearchRunIsPolledEveryThreeSecondsUntilDone)
{
    ResearchStart started;
    started.run.id = QStringLiteral("run-1");
    started.conversation.id = QStringLiteral("c-new");
    client.researchStarts.push_back(after(10, started));
    ResearchRun running;
    running.id = QStringLiteral("run-1");
    running.status = QStringLiteral("running");
    running.steps = {{QStringLiteral("t"), QStringLiteral("Searching")}};
    ResearchRun done = running;
    done.status = QStringLiteral("done");
    done.reportMd = QStringLiteral("# Report");
    done.sources = ResearchRun::Sources{QList<ChatSource>{{1, QStringLiteral("S"), QStringLiteral("i"), std::nullopt}}, std::nullopt};
    done.citations = ResearchRun::Citations{QList<ResearchRun::Citations::Kb>{{1}}, QList<qint64>{2}};
    // The replies are taken one per poll, first the running state and then the finished report.
    // After that a further poll would get the default reply, which the count at the end rules out.
    client.runs.push_back(after(10, running));
    client.runs.push_back(after(10, done));
    model.setResearchMode(true);
    model.startResearch(QStringLiteral("  report on sleep "));
    // Up to here no reply has come. The start has used up research mode, and the answer's turn
    // holds a placeholder step and status until the first poll replaces them.
    EXPECT_FALSE(model.researchMode());
    EXPECT_TRUE(model.sending());
    EXPECT_EQ(answer().researchSteps, QStringList{QStringLiteral("Starting")});
    EXPECT_EQ(answer().researchStatus, QStringLiteral("queued"));
    advance(30);
    EXPECT_EQ(model.conversationId(), QStringLiteral("c-new"));
    EXPECT_EQ(answer().researchId, QStringLiteral("run-1"));
    // Sending covers only the start request. The answer's turn goes on streaming while the run is
    // polled, so the user can already send something else.
    EXPECT_FALSE(model.sending());
    EXPECT_EQ(client.calls, (QStringList{QStringLiteral("research report on sleep - -"), QStringLiteral("list scope=main")}));
    // The start was answered at 10 ms, which puts the first poll at about 3010 ms. The clock now
    // stands at 2930 ms, just before it, and the next advance passes it. Each wait begins after
    // the fetch before it, so the second poll comes at about 6020 ms.
    advance(2900);
    EXPECT_FALSE(client.calls.contains(QStringLiteral("run run-1"))) << "the first poll comes 3 s after the start";
    advance(200);
    EXPECT_EQ(answer().researchStatus, QStringLiteral("running"));
    EXPECT_EQ(answer().researchSteps, QStringList{QStringLiteral("Searching")});
    EXPECT_TRUE(answer().streaming);
    advance(3100);
    EXPECT_EQ(answer().content, QStringLiteral("# Report"));
    EXPECT_EQ(answer().register_, QStringLiteral("grounded"));
    EXPECT_EQ(answer().citedKb, QSet<qint64>{1});
    EXPECT_EQ(answer().citedWeb, QSet<qint64>{2});
    EXPECT_FALSE(answer().streaming);
    // Room for three more polls. The count stays at 2, so the done status has ended the polling.
    advance(9000);
    EXPECT_EQ(client.calls.count(QStringLiteral("run run-1")), 2);
}

TEST_F(ChatModelTest, PollingStopsSilentlyAfterFourHundredAttempts)
{
    ResearchStart started;
    started.run.id = QStringLiteral("run-1");
    started.conversation.id = QStringLiteral("c");
    client.researchStarts.push_back(after(1, started));
    // No run is queued, so each poll gets the default reply. The loop makes 410 rounds for a limit
    // of 400, so that polls beyond the limit would be counted. When the limit is reached the turn
    // is left as it was, still streaming and with the last status.
    model.startResearch(QStringLiteral("forever"));
    // Each attempt: 3 s of waiting and a 10 ms fetch (scripted default: still running).
    for (int i = 0; i < 410; ++i) {
        // Events are processed after each move of the clock, so that the end of the wait starts
        // the fetch before the 10 ms that complete the fetch go by.
        clock.advance(3000);
        QCoreApplication::processEvents();
        clock.advance(10);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(client.calls.count(QStringLiteral("run run-1")), 400);
    EXPECT_TRUE(answer().streaming);
    EXPECT_EQ(answer().researchStatus, QStringLiteral("running"));
}

// A fetch that fails with 502 doesn't end the polling; the next attempt comes 3 s later and finds
// the run failed. Both are over by about 6021 ms, within the 6200 ms given. The failed run is told
// in the answer's own text and not as the model's error.
TEST_F(ChatModelTest, FailedRunAndFailedFetch)
{
    ResearchStart started;
    started.run.id = QStringLiteral("run-1");
    started.conversation.id = QStringLiteral("c");
    client.researchStarts.push_back(after(1, started));
    client.runs.push_back(test::fails<ResearchRun>(10, ChatStreamError::http(502)));
    ResearchRun failed;
    failed.id = QStringLiteral("run-1");
    failed.status = QStringLiteral("failed");
    client.runs.push_back(after(10, failed));
    model.startResearch(QStringLiteral("q"));
    advance(6200);
    EXPECT_EQ(answer().content, QStringLiteral("The research run failed. Try again."));
    EXPECT_FALSE(answer().streaming);
    EXPECT_EQ(model.error(), std::nullopt);
}

// A refused start always withdraws its exchange, so only the error tells the user what happened.
// Throttling has no notice of its own here, unlike for an ordinary question, and gets the general
// text. A demand for verification shows the message that it carries.
TEST_F(ChatModelTest, ResearchStartRefusals)
{
    const struct {
        std::exception_ptr error;
        const char *text;
    } rows[] = {
        {std::make_exception_ptr(ChatStreamError::http(409)), "Turn on Web to run a deep research."},
        {std::make_exception_ptr(ChatStreamError::http(503)), "Search is unavailable right now. Try again in a minute."},
        {std::make_exception_ptr(ChatStreamError::http(500)), "Couldn't start the research. Try again."},
        {std::make_exception_ptr(ChatStreamError::verificationRequired(QStringLiteral("Verify."))), "Verify."},
        {std::make_exception_ptr(ChatStreamError::throttled(10)), "Couldn't start the research. Try again."},
        {std::make_exception_ptr(TransportError(TransportError::Code::timedOut)), "Couldn't start the research. Try again."},
    };
    for (const auto &row : rows) {
        model.newConversation();
        // Built by hand because the row already holds an exception pointer, while fails() takes
        // the error itself.
        client.researchStarts.push_back(test::Scripted<ResearchStart>{5, std::nullopt, row.error});
        model.startResearch(QStringLiteral("q"));
        advance(10);
        EXPECT_TRUE(model.turns().isEmpty()) << row.text;
        EXPECT_EQ(model.error(), QString::fromUtf8(row.text));
        EXPECT_FALSE(model.sending());
    }
}

TEST_F(ChatModelTest, SavingAReport)
{
    auto save = [this](QUuid id, std::optional<QString> folder, std::optional<QString> newName, std::optional<QString> display) {
        bool saved = false;
        auto run = [](ChatModel &m, QUuid i, std::optional<QString> f, std::optional<QString> n, std::optional<QString> d, bool *out) -> QCoro::Task<void> {
            *out = co_await m.saveResearchReport(i, f, n, d);
        };
        QCoro::Task<void> saving = run(model, id, folder, newName, display, &saved);
        advance(20);
        return saved;
    };
    // A random id belongs to no turn, so there is no run to save and the answer is false at once.
    EXPECT_FALSE(save(QUuid::createUuid(), std::nullopt, std::nullopt, std::nullopt));
    StoredChatMessage report = test::storedMessage(QStringLiteral("assistant"), QStringLiteral("r"));
    report.researchId = QStringLiteral("run-9");
    openWith(QStringLiteral("c"), {test::storedMessage(QStringLiteral("user"), QStringLiteral("q")), report});
    // Opening the conversation made calls of its own. They are cleared so that the check below
    // sees only what saving does.
    client.calls.clear();
    EXPECT_FALSE(save(model.turns()[0].id, std::nullopt, std::nullopt, std::nullopt)) << "no run behind a question";
    EXPECT_TRUE(client.calls.isEmpty());
    EXPECT_TRUE(save(model.turns()[1].id, QStringLiteral("f1"), QStringLiteral("New"), QStringLiteral("Shown")));
    EXPECT_EQ(client.calls.last(), QStringLiteral("save-research run-9 f1 New"));
    EXPECT_EQ(model.turns()[1].researchSavedItemId, QStringLiteral("saved-item"));
    // A folder newly named in the request wins over the display name, so the turn says "New" and
    // not "Shown".
    EXPECT_EQ(model.turns()[1].researchSavedFolderName, QStringLiteral("New"));
    client.researchSaves.push_back(test::fails<QString>(1, ChatStreamError::http(500)));
    EXPECT_FALSE(save(model.turns()[1].id, std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(model.error(), QStringLiteral("Couldn't save the report. Try again."));
}

// --- Attachments, web search and saving ---

TEST_F(ChatModelTest, AtMostThreeAttachments)
{
    for (int i = 0; i < 3; ++i) {
        // Each task object goes at the end of its round, but the upload that it started goes on
        // and finishes during the advance below.
        QCoro::Task<bool> attaching = model.attachFile("x", QStringLiteral("f%1.pdf").arg(i), QStringLiteral("application/pdf"));
    }
    EXPECT_TRUE(model.attaching());
    advance(20);
    EXPECT_EQ(model.attachments().size(), 3);
    EXPECT_FALSE(model.attaching());
    client.calls.clear();
    // The fourth file is refused before anything is uploaded, so the error is there without the
    // clock being moved.
    QCoro::Task<bool> fourth = model.attachFile("x", QStringLiteral("f4.pdf"), QStringLiteral("application/pdf"));
    EXPECT_EQ(model.error(), QStringLiteral("Up to three attachments per message."));
    EXPECT_TRUE(client.calls.isEmpty());
}

// Three status codes have texts of their own and the rest share the general one. Even the shared
// allowance refusal, which carries the message "x", gets the general text here. Each row also
// checks that attaching goes off again, since otherwise the model would stay busy after a failed
// upload.
TEST_F(ChatModelTest, AttachmentUploadRefusals)
{
    const struct {
        std::exception_ptr error;
        const char *text;
    } rows[] = {
        {std::make_exception_ptr(ChatStreamError::http(413)), "That file is too large."},
        {std::make_exception_ptr(ChatStreamError::http(415)), "Photos and PDFs can be attached."},
        {std::make_exception_ptr(ChatStreamError::http(422)), "Couldn't read that file. Photos and text PDFs work."},
        {std::make_exception_ptr(ChatStreamError::http(500)), "Couldn't attach that file. Try again."},
        {std::make_exception_ptr(ChatStreamError::sharedAI({QStringLiteral("x"), std::nullopt})), "Couldn't attach that file. Try again."},
        {std::make_exception_ptr(TransportError(TransportError::Code::timedOut)), "Couldn't attach that file. Try again."},
    };
    for (const auto &row : rows) {
        client.uploads.push_back(test::Scripted<ChatAttachment>{5, std::nullopt, row.error});
        QCoro::Task<bool> attaching = model.attachFile("x", QStringLiteral("x"), QStringLiteral("text/plain"));
        advance(10);
        EXPECT_EQ(model.error(), QString::fromUtf8(row.text));
        EXPECT_TRUE(model.attachments().isEmpty());
        EXPECT_FALSE(model.attaching());
    }
    CapError cap;
    cap.status = 402;
    cap.error = QStringLiteral("monthly_cap_reached");
    cap.resource = QStringLiteral("storage");
    client.uploads.push_back(test::Scripted<ChatAttachment>{5, std::nullopt, std::make_exception_ptr(ChatStreamError::cap(cap))});
    QCoro::Task<bool> capped = model.attachFile("x", QStringLiteral("x"), QStringLiteral("text/plain"));
    advance(10);
    // The expected text is built from the same notice function and not written out, so that a
    // change of its wording doesn't break this test. The full stop is added to the notice's
    // reason.
    EXPECT_EQ(model.error(), quotaRefusalNotice(cap, RefusalFeature::save).reason + QLatin1Char('.'));
}

TEST_F(ChatModelTest, SavingAnAttachmentUpdatesTheCopyItWasSavedFrom)
{
    QCoro::Task<bool> attaching = model.attachFile("x", QStringLiteral("p.pdf"), QStringLiteral("application/pdf"));
    advance(20);
    // No upload was scripted, so the client's default reply named the attachment after its file,
    // p.pdf becoming att-p.pdf. Without a turn id the pending copy is the one updated.
    QCoro::Task<void> pending = model.saveAttachment(QStringLiteral("att-p.pdf"), std::nullopt, std::nullopt, std::nullopt);
    advance(20);
    EXPECT_EQ(model.attachments().first().savedItemId, QStringLiteral("item-of-att-p.pdf"));
    EXPECT_EQ(model.attachments().first().savedFolderName, std::nullopt);

    StoredChatMessage asked = test::storedMessage(QStringLiteral("user"), QStringLiteral("q"));
    asked.attachmentIds = {QStringLiteral("s1")};
    client.attachmentLists.push_back(after(1, QList<ChatAttachment>{test::attachment(QStringLiteral("s1"))}));
    openWith(QStringLiteral("c"), {asked});
    // The turn's id leads the save to the copy held by that question, and the folder's display
    // name is kept with it.
    QCoro::Task<void> sent = model.saveAttachment(QStringLiteral("s1"), model.turns().first().id, QStringLiteral("f"), QStringLiteral("Work"));
    advance(20);
    EXPECT_EQ(model.turns().first().attachments.first().savedFolderName, QStringLiteral("Work"));

    // The exhausted minutes show the service's own message, and a 422 has a text about the file.
    // The 500 and the transport error share the general text.
    const struct {
        std::exception_ptr error;
        QString text;
    } rows[] = {
        {std::make_exception_ptr(ChatStreamError::http(422)), QStringLiteral("Couldn't read enough text to save that file.")},
        {std::make_exception_ptr(ChatStreamError::http(500)), QStringLiteral("Couldn't save that file. Try again.")},
        {std::make_exception_ptr(ChatStreamError::minutesExhausted({QStringLiteral("No minutes left."), std::nullopt, std::nullopt, std::nullopt})),
         QStringLiteral("No minutes left.")},
        {std::make_exception_ptr(TransportError(TransportError::Code::timedOut)), QStringLiteral("Couldn't save that file. Try again.")},
    };
    for (const auto &row : rows) {
        client.attachmentSaves.push_back(test::Scripted<ChatAttachment>{5, std::nullopt, row.error});
        QCoro::Task<void> failing = model.saveAttachment(QStringLiteral("s1"), std::nullopt, std::nullopt, std::nullopt);
        advance(10);
        EXPECT_EQ(model.error(), row.text);
    }
}

TEST_F(ChatModelTest, WebPreference)
{
    // With no preference loaded yet, turning web search on first asks the service. That request
    // fails, so the preference stays unknown and isn't taken as on or off.
    client.preferences.push_back(test::fails<ChatWebPreference>(1, ChatStreamError::http(500)));
    QCoro::Task<void> failed = model.setWebSearch(true);
    advance(5);
    EXPECT_EQ(model.web(), std::nullopt);

    client.preferences.push_back(after(1, ChatWebPreference{true, false}));
    QCoro::Task<void> load = model.loadWebPreference();
    advance(5);
    EXPECT_EQ(model.web(), (ChatWebPreference{false, false})) << "the service's enabled is not taken";
    // The preference is loaded now and says that web search is unavailable, so turning it on has
    // no effect. It works only after the reload below has found it available.
    QCoro::Task<void> unavailable = model.setWebSearch(true);
    advance(5);
    EXPECT_EQ(model.web(), (ChatWebPreference{false, false}));

    client.preferences.push_back(after(1, ChatWebPreference{false, true}));
    QCoro::Task<void> reload = model.loadWebPreference();
    advance(5);
    QCoro::Task<void> on = model.setWebSearch(true);
    advance(5);
    EXPECT_EQ(model.web(), (ChatWebPreference{true, true}));
}

TEST_F(ChatModelTest, SavingAnAnswerAsANoteReusesItsNoteOnRetry)
{
    openWith(QStringLiteral("c"), {test::storedMessage(QStringLiteral("user"), QStringLiteral("q")),
                                   test::storedMessage(QStringLiteral("assistant"), QStringLiteral("The answer."))});
    model.setFolderScope(Folder{QStringLiteral("f1"), QStringLiteral("F"), std::nullopt, 0});
    // The id is copied out because the later saves look the turn up by it, and a retry must name
    // the same turn to find what the earlier tries left.
    const QUuid answerId = model.turns()[1].id;
    auto saveNote = [this](QUuid id) {
        bool saved = false;
        auto run = [](ChatModel &m, QUuid i, bool *out) -> QCoro::Task<void> { *out = co_await m.saveAnswerAsNote(i); };
        QCoro::Task<void> saving = run(model, id, &saved);
        // Long enough for both steps of a save, the creation and the writing of the text, at 5 ms
        // each.
        advance(30);
        return saved;
    };
    // The creation's answer is lost: the retry names the same client id.
    client.noteCreates.push_back(test::fails<QString>(5, TransportError(TransportError::Code::networkConnectionLost)));
    EXPECT_FALSE(saveNote(answerId));
    EXPECT_EQ(model.error(), QStringLiteral("Couldn't save that as a note. Try again."));
    // The note is made but its text fails: the retry writes into that note.
    client.noteCreates.push_back(after(5, QStringLiteral("note-7")));
    client.noteSaves.push_back(test::fails<bool>(5, ChatStreamError::http(500)));
    EXPECT_FALSE(saveNote(answerId));
    EXPECT_TRUE(saveNote(answerId));
    // Three saves make four calls: a creation whose answer is lost, the same creation again, a
    // write that fails, and the write again. The third save creates nothing, since the id note-7
    // is already known for this answer.
    ASSERT_EQ(client.noteCalls.size(), 4);
    const QString firstCreate = client.noteCalls[0];
    EXPECT_TRUE(firstCreate.startsWith(QStringLiteral("create f1 "))) << firstCreate.toStdString();
    // More than one character follows the folder id, so the creation names a real client id. The
    // equality below then proves that the retry reuses it.
    EXPECT_GT(firstCreate.size(), QStringLiteral("create f1 -").size());
    EXPECT_EQ(client.noteCalls[1], firstCreate);
    EXPECT_EQ(client.noteCalls[2], QStringLiteral("save note-7 The answer."));
    EXPECT_EQ(client.noteCalls[3], QStringLiteral("save note-7 The answer."));
}

TEST_F(ChatModelTest, EmptyAnswerIsNotSavedAsANote)
{
    client.streams.push_back({at(500, ChatEvent::done())});
    model.send(QStringLiteral("q"));
    // Starts as true, so that the false checked below must have been written by the finished save.
    // The stream ends only at 500 ms, so at 5 ms the answer is still empty.
    bool saved = true;
    auto run = [](ChatModel &m, QUuid i, bool *out) -> QCoro::Task<void> { *out = co_await m.saveAnswerAsNote(i); };
    QCoro::Task<void> saving = run(model, answer().id, &saved);
    advance(5);
    EXPECT_FALSE(saved);
    EXPECT_TRUE(client.noteCalls.isEmpty());
}

TEST_F(ChatModelTest, SavingWebSources)
{
    ChatWebSource a;
    a.url = QStringLiteral("https://a/");
    ChatWebSource b;
    b.url = QStringLiteral("https://b/");
    client.streams.push_back({at(5, ChatEvent::withWebSources({a, b})), at(5, ChatEvent::done())});
    model.send(QStringLiteral("q"));
    advance(100);
    const QUuid id = answer().id;
    auto saveSources = [this](QUuid turn, QList<ChatWebSource> sources, std::optional<QString> newName, std::optional<QString> display) {
        bool saved = false;
        auto run = [](ChatModel &m, QUuid t, QList<ChatWebSource> s, std::optional<QString> n, std::optional<QString> d, bool *out) -> QCoro::Task<void> {
            *out = co_await m.saveSources(t, s, std::nullopt, n, d);
        };
        QCoro::Task<void> saving = run(model, turn, sources, newName, display, &saved);
        advance(20);
        return saved;
    };
    client.calls.clear();
    // Saving no sources counts as a success and makes no request.
    EXPECT_TRUE(saveSources(id, {}, std::nullopt, std::nullopt));
    EXPECT_TRUE(client.calls.isEmpty());

    // The reply holds one failed source, one saved source and one with a URL that the turn doesn't
    // have. Results are matched by URL, so only b gets an item id, a stays unsaved, and the third
    // is passed over without adding a source.
    client.sourceSaves.push_back(after(1, SavedSources{std::nullopt, {{a.url, QStringLiteral("failed"), std::nullopt, std::nullopt},
                                                                      {b.url, QStringLiteral("saved"), QStringLiteral("item-b"), std::nullopt},
                                                                      {QStringLiteral("https://other/"), QStringLiteral("saved"), QStringLiteral("x"), std::nullopt}}}));
    EXPECT_TRUE(saveSources(id, {a, b}, QStringLiteral("Reading"), QStringLiteral("Shown")));
    ASSERT_EQ(answer().webSources.size(), 2);
    EXPECT_EQ(answer().webSources[0].savedItemId, std::nullopt);
    EXPECT_EQ(answer().webSources[1].savedItemId, QStringLiteral("item-b"));
    // As with reports, the new folder's name wins over the display name "Shown".
    EXPECT_EQ(answer().webSources[1].savedFolderName, QStringLiteral("Reading"));

    client.sourceSaves.push_back(test::fails<SavedSources>(1, ChatStreamError::http(500)));
    EXPECT_FALSE(saveSources(id, {a}, std::nullopt, std::nullopt));
    EXPECT_EQ(model.error(), QStringLiteral("Couldn't save those sources. Try again."));
}

TEST_F(ChatModelTest, TogglingWebSources)
{
    client.streams.push_back({at(5, ChatEvent::done())});
    model.send(QStringLiteral("q"));
    advance(20);
    const QList<ChatModel::Turn> before = model.turns();
    // An id that no turn has must leave the list equal to the copy taken before.
    model.toggleWebSourcesCollapsed(QUuid::createUuid());
    EXPECT_EQ(model.turns(), before);
    model.toggleWebSourcesCollapsed(answer().id);
    // Web sources start collapsed, so the first toggle opens them. The second brings the turn back
    // to a state equal to the copy, which shows that toggling changes nothing else.
    EXPECT_FALSE(answer().webSourcesCollapsed);
    model.toggleWebSourcesCollapsed(answer().id);
    EXPECT_EQ(model.turns(), before);
}

} // namespace
} // namespace quillary
