/*
 * Checks the wire side of chat, with the platform and network replaced by local fakes. Bytes are
 * cut into lines, lines carrying a data payload are decoded into events, and an answer that breaks
 * off or is refused becomes a typed error with its own user text. The remaining tests cover the
 * history sent along with a question and the prompt shown in an empty chat. The tests share no
 * fixture: each builds its own splitter, network, clock or bus, so they can run in any order.
 */
#include "chat/ChatEvent.h"
#include "chat/ChatHistory.h"
#include "chat/ChatStreamError.h"
#include "chat/EmptyStatePrompt.h"

#include "api/TransportError.h"
#include "endpoints/LineStream.h"
#include "endpoints/StreamLineSplitter.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"

#include "support/FakeNetwork.h"
#include "support/TestSupport.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace quillary {
namespace {

// The view's length is taken up to the terminating null, so the "" row below reaches the decoder
// as an empty line.
std::optional<ChatEvent> decode(const char *json)
{
    return ChatEvent::decodeLine(QByteArrayView(json));
}

TEST(ChatEventDecodeTest, EveryKindAndWhatIsIgnored)
{
    ChatSource source{3, QStringLiteral("Doc"), QStringLiteral("item-1"), std::nullopt};
    ChatWebSource web;
    // The expected title equals the address because the matching row sends no title: the decoder
    // must fill it from the url.
    web.url = QStringLiteral("https://a.example/x");
    web.title = web.url;
    struct Row {
        const char *json;
        std::optional<ChatEvent> expected;
    };
    // A missing or wrongly typed required field drops the whole line, and so does one bad entry in
    // a list: the second web source has no url, so the valid first one is lost with it. Kinds
    // match case-sensitively. An error event is the exception: without a usable message it still
    // decodes, with a default text, so a failure is not swallowed. An empty string counts as a
    // message and stays empty.
    const Row rows[] = {
        {R"({"kind":"conversation","id":"c1","title":"T"})", ChatEvent::conversation(QStringLiteral("c1"), QStringLiteral("T"))},
        {R"({"kind":"conversation","id":"c1"})", ChatEvent::conversation(QStringLiteral("c1"))},
        {R"({"kind":"conversation"})", std::nullopt},
        {R"({"kind":"sources","sources":[{"index":3,"title":"Doc","user_item_id":"item-1"}]})", ChatEvent::withSources({source})},
        {R"({"kind":"sources","sources":[{"index":3}]})", std::nullopt},
        {R"({"kind":"delta","text":"Hi"})", ChatEvent::delta(QStringLiteral("Hi"))},
        {R"({"kind":"delta","text":5})", std::nullopt},
        {R"({"kind":"Delta","text":"Hi"})", std::nullopt},
        {R"({"kind":"done"})", ChatEvent::done()},
        {R"({"kind":"error","message":"Nope"})", ChatEvent::errorMessage(QStringLiteral("Nope"))},
        {R"({"kind":"error"})", ChatEvent::errorMessage(QStringLiteral("The answer failed mid-stream."))},
        {R"({"kind":"error","message":7})", ChatEvent::errorMessage(QStringLiteral("The answer failed mid-stream."))},
        {R"({"kind":"error","message":""})", ChatEvent::errorMessage(QString())},
        {R"({"kind":"register","register":"general"})", ChatEvent::registerWord(QStringLiteral("general"))},
        {R"({"kind":"web","state":"on","available":true,"enabled":false})", ChatEvent::web(QStringLiteral("on"), true, false)},
        {R"({"kind":"web","state":"on","available":true})", std::nullopt},
        {R"({"kind":"web_search_start"})", ChatEvent::webSearchStart()},
        {R"({"kind":"web_sources","sources":[{"url":"https://a.example/x"}]})", ChatEvent::withWebSources({web})},
        {R"({"kind":"web_sources","sources":[{"url":"https://a.example/x"},{"title":"no url"}]})", std::nullopt},
        {R"({"kind":"citation","document_index":3})", ChatEvent::citation(3)},
        {R"({"kind":"citation","index":3})", std::nullopt},
        {R"({"kind":"web_citation","index":2})", ChatEvent::webCitation(2)},
        {R"({"kind":"mystery"})", std::nullopt},
        {R"({"text":"no kind"})", std::nullopt},
        {R"([1,2])", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(decode(row.json), row.expected) << row.json;
    }
}

// The events a body gives when its bytes arrive in these pieces, read as the client reads them.
QList<ChatEvent> eventsOfChunks(const QList<QByteArray> &chunks)
{
    QList<ChatEvent> events;
    StreamLineSplitter splitter;
    // Two filters run in turn: dataPayload passes only data lines, and decodeLine passes only
    // events it knows. A line stopped by either is skipped without ending the stream. Returning
    // true asks for the next line.
    auto onLine = [&events](QByteArrayView line) {
        if (const auto payload = dataPayload(line)) {
            if (auto event = ChatEvent::decodeLine(*payload)) {
                events.append(*event);
            }
        }
        return true;
    };
    for (const QByteArray &chunk : chunks) {
        splitter.feed(chunk, onLine);
    }
    // Hands over a last line that has no line break. Without this call the text would stay in the
    // splitter and the final event would be lost.
    splitter.finish(onLine);
    return events;
}

TEST(ChatStreamFramingTest, ChunksSplittingBreaksAndCharacters)
{
    const QByteArray euro = QStringLiteral("€").toUtf8(); // three bytes
    // The \r\n ending matters here: a cut between the two bytes must not yield an extra line or
    // leave a stray \r in the payload.
    const QByteArray first = "data: {\"kind\":\"delta\",\"text\":\"5 " + euro + "\"}\r\n";
    const QByteArray body = first + "event: ping\r\n: comment\r\n\r\ndata:{\"kind\":\"delta\",\"text\":\"no space\"}\r\n"
        + "data: {\"kind\":\"done\"}\r\n";
    // The uncut body is the reference for the cuts below, so it is asserted first. Of its lines
    // only two give events: the event line, the comment and the blank line carry no data, and
    // "data:" without the following space is not accepted as a data line.
    const QList<ChatEvent> whole = eventsOfChunks({body});
    ASSERT_EQ(whole, (QList<ChatEvent>{ChatEvent::delta(QStringLiteral("5 €")), ChatEvent::done()}));

    // Every cut point: between "\r" and "\n", inside the euro sign, inside "data: ".
    for (qsizetype cut = 1; cut < body.size(); ++cut) {
        // Both pieces are non-empty for each cut, since it runs from 1 to size minus 1. Decoding
        // bytes to text before the line is complete would fail at the two cuts inside the euro
        // sign.
        EXPECT_EQ(eventsOfChunks({body.left(cut), body.mid(cut)}), whole) << "cut at " << cut;
    }
}

TEST(ChatStreamFramingTest, LastLineWithoutBreakIsRead)
{
    // The single chunk holds no \r or \n, so feed alone cannot complete the line; the event comes
    // out through finish.
    EXPECT_EQ(eventsOfChunks({"data: {\"kind\":\"delta\",\"text\":\"end\"}"}), QList<ChatEvent>{ChatEvent::delta(QStringLiteral("end"))});
}

// A connection that breaks under a 200 answer ends the stream with a transport error, whatever
// code Qt gives the break (a lost connection it could not send the request again on is reported
// as ContentReSendError, a content code); the lines before the break stay delivered. Under a
// refused status the same kind of code is that status, and the answer is whole.
TEST(ChatStreamFramingTest, ABrokenAnswerIsATransportErrorWhateverCodeQtGivesTheBreak)
{
    // The status decides, not the code: ContentReSendError and UnknownContentError look like
    // answers from the service, yet under 200 they mean the answer broke off. Under 404 and 500
    // the code merely restates the status.
    const struct {
        int status;
        QNetworkReply::NetworkError code;
        bool broken;
    } cases[] = {
        {200, QNetworkReply::ContentReSendError, true},
        {200, QNetworkReply::RemoteHostClosedError, true},
        {200, QNetworkReply::UnknownContentError, true},
        {404, QNetworkReply::ContentNotFoundError, false},
        {500, QNetworkReply::InternalServerError, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "status " << c.status << ", code " << int(c.code));
        test::FakeNetworkAccessManager network;
        network.setHandler([&c](const test::FakeRequest &) {
            test::FakeResponse response;
            response.status = c.status;
            // The line ends in a break, so it is complete before the connection fails. That is why
            // exactly one line is expected in the broken cases.
            response.body = "data: {\"kind\":\"delta\",\"text\":\"Hi\"}\n";
            response.brokenBy = c.code;
            return response;
        });
        ManualClock clock;
        LineStreamRequest request;
        request.request = QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:9/api/kb/chat")));
        request.method = "POST";
        request.payload = QByteArray("{}");
        // The head picks how the rest is read: a 200 is passed on line by line through onLine,
        // while any other status is collected whole, so that its body can be examined as a
        // refusal.
        request.onHead = [](const LineStreamHead &head) {
            return head.status == 200 ? LineStreamMode::lines : LineStreamMode::body;
        };
        QList<QByteArray> lines;
        request.onLine = [&lines](QByteArrayView line) {
            lines.append(line.toByteArray());
            return true;
        };
        if (c.broken) {
            // The error must leave the task as an exception, and the line received earlier must
            // already be in the list: delivery does not wait for the stream to end well.
            test::expectThrow<TransportError>([&] { test::runTask(runLineStream(network, clock, std::move(request))); });
            EXPECT_EQ(lines.size(), 1);
        } else {
            const LineStreamResult result = test::runTask(runLineStream(network, clock, std::move(request)));
            EXPECT_EQ(result.head.status, c.status);
            // In body mode the bytes come back untouched, so the "data: " prefix is still there;
            // nothing has been split or stripped.
            EXPECT_TRUE(result.body.startsWith("data: "));
        }
    }
}

TEST(ChatStreamErrorTest, MappingTable)
{
    struct Row {
        int status;
        const char *body;
        ChatStreamError::Kind kind;
        qint64 number; // status of http, seconds of throttled
    };
    using K = ChatStreamError::Kind;
    // The rows also fix the order of the checks. A 429 with throttled set is still a cap when its
    // code is monthly_cap_reached, and a shared limit when its error is ai_pool_limit_reached;
    // only then does throttled count. It must be a real boolean, and retry_after_sec a real
    // number: "90" in quotes falls back to 300 seconds. The same cap word under 502 stays a plain
    // http error, so the status limits which bodies are believed.
    const Row rows[] = {
        {401, R"({"error":"unauthorized"})", K::http, 401},
        {403, R"({"code":"verification_required_for_ai","message":"  Verify first  "})", K::verificationRequired, 0},
        {429, R"({"error":"ai_pool_limit_reached","throttled":true})", K::sharedAI, 0},
        {429, R"({"throttled":true})", K::throttled, 300},
        {429, R"({"throttled":true,"retry_after_sec":90})", K::throttled, 90},
        {429, R"({"throttled":true,"retry_after_sec":"90"})", K::throttled, 300},
        {429, R"({"throttled":false})", K::http, 429},
        {429, R"({"throttled":"true"})", K::http, 429},
        {429, "<html>busy</html>", K::http, 429},
        {402, R"({"error":"quota_exceeded","resource":"chat","used":5,"cap":5})", K::cap, 0},
        {429, R"({"code":"monthly_cap_reached","throttled":true})", K::cap, 0},
        {502, R"({"error":"monthly_cap_reached"})", K::http, 502},
        {0, "", K::http, 0},
        {201, R"({"kind":"delta"})", K::http, 201},
    };
    for (const Row &row : rows) {
        // A new bus for each row keeps the notice that a 401 posts apart from the other rows.
        NotificationBus bus;
        const ChatStreamError error = chatStreamError(row.status, QByteArray(row.body), bus);
        EXPECT_EQ(error.kind(), row.kind) << row.status << " " << row.body;
        // The number column has a meaning for these two kinds only; its 0 in the other rows is
        // filler and is not compared.
        if (row.kind == K::http) {
            EXPECT_EQ(error.status(), row.number) << row.body;
        }
        if (row.kind == K::throttled) {
            EXPECT_EQ(error.retryAfterSec(), row.number) << row.body;
        }
    }
    NotificationBus bus;
    // The table has no column for text, so the trimming is checked here: the two spaces on either
    // side of the message must go.
    EXPECT_EQ(*chatStreamError(403, R"({"code":"verification_required_for_ai","message":"  Verify first  "})", bus).verificationText(),
              QStringLiteral("Verify first"));
}

TEST(ChatStreamErrorTest, SessionExpiredPostedOnceFor401)
{
    NotificationBus bus;
    QStringList posted;
    // A lambda connected without a context object runs directly within the emit, so the list is
    // already filled when chatStreamError returns and no event loop is needed.
    QObject::connect(&bus, &NotificationBus::posted, [&posted](const QString &name, const QVariantMap &) { posted << name; });
    const ChatStreamError error = chatStreamError(401, R"({"error":"nope"})", bus);
    EXPECT_EQ(posted, QStringList{QStringLiteral("quillary.sessionExpired")});
    // The text is built from the status alone; the "nope" in the body does not reach the user.
    EXPECT_EQ(error.userText(), QStringLiteral("Chat failed (401). Try again."));
    // A failure other than 401 must leave the session alone, so the count stays at 1.
    chatStreamError(500, "", bus);
    EXPECT_EQ(posted.size(), 1);
}

TEST(ChatStreamErrorTest, Texts)
{
    // Seconds are rounded up to whole minutes, with one minute as the least: 60 gives 1, 61 gives
    // 2, 120 still gives 2 and 121 gives 3. Zero and negative waits also read as 1 minute, which
    // keeps "0 minutes" off the screen.
    const struct {
        qint64 seconds;
        const char *text;
    } throttles[] = {
        {0, "You're chatting fast. Try again in 1 minute."},    {-5, "You're chatting fast. Try again in 1 minute."},
        {60, "You're chatting fast. Try again in 1 minute."},   {61, "You're chatting fast. Try again in 2 minutes."},
        {120, "You're chatting fast. Try again in 2 minutes."}, {121, "You're chatting fast. Try again in 3 minutes."},
        {300, "You're chatting fast. Try again in 5 minutes."},
    };
    for (const auto &row : throttles) {
        EXPECT_EQ(ChatStreamError::throttled(row.seconds).userText(), QString::fromUtf8(row.text)) << row.seconds;
    }
    EXPECT_EQ(ChatStreamError::http(0).userText(), QStringLiteral("Chat failed (0). Try again."));
    // A shared limit shows the refusal's own message unchanged, unlike the http text, which is
    // composed here from the status.
    EXPECT_EQ(ChatStreamError::sharedAI({QStringLiteral("Used up."), std::nullopt}).userText(), QStringLiteral("Used up."));
}

TEST(ClampChatHistoryTest, KeepsLastThirtyAndCutsAllButNewest)
{
    QList<ChatMessage> messages;
    // Each content is its own index, so the clamped list shows which messages survived: of 0 to 39
    // the last thirty are 10 to 39, in their old order.
    for (int i = 0; i < 40; ++i) {
        messages.append({i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"), QString::number(i)});
    }
    const QJsonArray kept = clampChatHistory(messages);
    ASSERT_EQ(kept.size(), 30);
    EXPECT_EQ(kept.first().toObject().value(QStringLiteral("content")).toString(), QStringLiteral("10"));
    EXPECT_EQ(kept.last().toObject().value(QStringLiteral("content")).toString(), QStringLiteral("39"));

    // One cluster of several code points counts as one character.
    const QString cluster = QStringLiteral("👍🏽");
    // 19,999 letters and one cluster make exactly 20,000 characters, though 20,003 UTF-16 units.
    // Counting units would cut into the emoji. The second string adds an e with a combining
    // accent, one character more, and the cut must drop both of its code points together.
    const QString exact = QString(19'999, QLatin1Char('a')) + cluster;
    const QString over = exact + QStringLiteral("e\u0301");
    // Three cases in one call: an older message at the limit stays as it is, an older one over it
    // is cut to the limit, and the newest goes out whole even though it is over.
    const QJsonArray cut = clampChatHistory({{QStringLiteral("user"), exact}, {QStringLiteral("assistant"), over}, {QStringLiteral("user"), over}});
    EXPECT_EQ(cut[0].toObject().value(QStringLiteral("content")).toString(), exact);
    EXPECT_EQ(cut[1].toObject().value(QStringLiteral("content")).toString(), exact);
    EXPECT_EQ(cut[2].toObject().value(QStringLiteral("content")).toString(), over);
}

TEST(EmptyStatePromptTest, BandEdges)
{
    // Each band is tested at its first and last hour: morning 5 to 11, afternoon 12 to 16, evening
    // 17 to 21. Night runs from 22 past midnight to 4, so hour 0 is checked as well.
    const struct {
        int hour;
        PromptBand band;
    } rows[] = {{4, PromptBand::night},  {5, PromptBand::morning},   {11, PromptBand::morning}, {12, PromptBand::afternoon},
                {16, PromptBand::afternoon}, {17, PromptBand::evening}, {21, PromptBand::evening}, {22, PromptBand::night},
                {0, PromptBand::night}};
    for (const auto &row : rows) {
        EXPECT_EQ(promptBand(row.hour), row.band) << row.hour;
    }
}

TEST(EmptyStatePromptTest, SeededDrawsStayInBandAndWeighBandTwice)
{
    // A fixed seed gives the same draws on each run, so the counts below cannot fail by chance
    // from one run to the next.
    QRandomGenerator random(20261214);
    const QDateTime morning(QDate(2026, 3, 2), QTime(9, 30), Qt::LocalTime);
    const QStringList candidates = emptyStatePromptCandidates(9);
    ASSERT_EQ(candidates.size(), 22);
    // The slice takes the evening's own prompts, which follow 16 common ones. With three band
    // prompts entered twice, the list has 16 + 2 * 3 = 22 entries.
    const QStringList evening = emptyStatePromptCandidates(19).mid(16, 3);
    QHash<QString, int> counts;
    // 22,000 draws over 22 entries give 1,000 for each entry. The standard deviation is about 31
    // for a common prompt and 43 for a band prompt, so margins of 150 and 200 are wide enough for
    // a different seed too.
    constexpr int draws = 22'000;
    for (int i = 0; i < draws; ++i) {
        const QString prompt = emptyStatePrompt(morning, random);
        ASSERT_TRUE(candidates.contains(prompt)) << prompt.toStdString();
        ASSERT_FALSE(evening.contains(prompt)) << prompt.toStdString();
        ++counts[prompt];
    }
    // Expected 1000 per common prompt and 2000 per band prompt.
    EXPECT_NEAR(counts.value(QStringLiteral("Ask away.")), 1000, 150);
    // This prompt fills two of the 22 entries, hence twice the count of a common one.
    EXPECT_NEAR(counts.value(QStringLiteral("Coffee and questions.")), 2000, 200);
}

} // namespace
} // namespace quillary
