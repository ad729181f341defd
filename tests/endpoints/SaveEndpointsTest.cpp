/*
 * Saves links and texts through the client's analyze calls and checks what is sent, what is
 * returned and what lands in the offline queue. Links and texts behave differently: a link that
 * cannot reach the service is queued and the call returns normally, while a text throws. An empty
 * result for a link can therefore mean either that it was queued or that the answer held no usable
 * id.
 */
#include "WriteEndpointFixture.h"

#include "api/TransportError.h"

using namespace quillary;
using quillary::test::runTask;

namespace {

class SaveEndpoints : public test::WriteEndpointTest {
protected:
    // Empty when the log holds no analyze request, which is how a text dropped by the client is
    // recognised.
    std::optional<QJsonObject> sentAnalyze()
    {
        const auto sent = lastRequest("POST", "/api/analyze");
        return sent ? std::optional<QJsonObject>(bodyOf(*sent)) : std::nullopt;
    }
};

} // namespace

TEST_F(SaveEndpoints, ALinkBecomesAnItemAndItsIdIsReturned)
{
    const std::optional<QString> id = runTask(client().analyzeURL("https://Example.com/articles/why/?x=1", true));
    // The link goes out exactly as given, with its capital letter, trailing slash and query. The
    // tidier title further down is made by the service.
    EXPECT_EQ(*sentAnalyze(), (QJsonObject{{"kind", "url"}, {"url", "https://Example.com/articles/why/?x=1"}, {"auto_transform", true}}));
    EXPECT_TRUE(lastRequest("POST", "/api/analyze")->rawQuery.isEmpty());
    ASSERT_TRUE(id.has_value());
    const dev::DevItem *item = service().state().findItem(accountId(), *id);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->title, QStringLiteral("example.com/articles/why"));
    EXPECT_EQ(item->autoTransform, true);
}

TEST_F(SaveEndpoints, OnlyAStringItemIdIsTaken)
{
    struct Case {
        const char *name;
        QByteArray body;
        std::optional<QString> id;
    };
    // An answer with status 200 is a success even when its body is no use: a number, an array or
    // plain text gives an empty id and no error.
    const Case cases[] = {
        {"string", R"({"user_item_id":"abc","extra":1})", QString("abc")},
        {"number", R"({"user_item_id":5})", std::nullopt},
        {"empty object", "{}", std::nullopt},
        {"array", R"(["abc"])", std::nullopt},
        {"not JSON", "created", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service().faults().respondNext("POST", "/api/analyze", dev::HttpResponse{200, {{"Content-Type", "application/json"}}, c.body});
        EXPECT_EQ(runTask(client().analyzeURL("https://example.com/x", false)), c.id);
    }
    // The link did reach the service in these cases, so queueing it would save it twice.
    EXPECT_TRUE(queued().isEmpty());
}

TEST_F(SaveEndpoints, AnUnreachableServiceQueuesEveryLinkAndOtherErrorsAreThrown)
{
    // An error answer means the service was reached, so it goes to the caller and nothing is
    // queued.
    service().faults().failNext("POST", "/api/analyze", 401, QJsonObject{{"error", "unauthorized"}});
    EXPECT_EQ(expectThrow<APIError>([&] { runTask(client().analyzeURL("https://example.com/a", true)); }).kind(),
              APIError::Kind::unauthorized);
    service().faults().failNext("POST", "/api/analyze", 503, QJsonObject{{"error", "down"}});
    EXPECT_EQ(expectThrow<APIError>([&] { runTask(client().analyzeURL("https://example.com/a", true)); }).httpStatus(), 503);
    EXPECT_TRUE(queued().isEmpty());

    goOffline();
    // The same link saved twice makes two entries. They carry no key, so neither replaces the
    // other.
    EXPECT_EQ(runTask(client().analyzeURL("https://example.com/a", true)), std::nullopt);
    EXPECT_EQ(runTask(client().analyzeURL("https://example.com/a", true)), std::nullopt);
    // The client does not check the link before queueing it.
    EXPECT_EQ(runTask(client().analyzeURL("not even a link", false)), std::nullopt);
    ASSERT_EQ(queued().size(), 3);
    for (const OpQueue::Op &op : queued()) {
        EXPECT_EQ(op.kind, OpQueue::Kind::saveUrl);
        EXPECT_FALSE(op.key.has_value());
    }
    // The payload holds strings only, so the adapt flag is stored as 1 or 0.
    EXPECT_EQ(queued()[1].payload, (OpQueue::Payload{{"url", "https://example.com/a"}, {"adapt", "1"}}));
    EXPECT_EQ(queued()[2].payload, (OpQueue::Payload{{"url", "not even a link"}, {"adapt", "0"}}));

    // Text has no offline handling of its own.
    expectThrow<TransportError>([&] { runTask(client().analyzeText("A text long enough to be saved.", true)); });
    EXPECT_EQ(queued().size(), 3);
}

TEST_F(SaveEndpoints, TextIsTrimmedCountedAndTitledByItsFirstLine)
{
    const QString longLine(300, QLatin1Char('w'));
    // One character here, but two UTF-16 units in a QString. Nineteen of them have a size of 38
    // and are still too short, so the minimum of 20 is not measured by size().
    const QString emoji = QStringLiteral("\U0001F600");
    struct Case {
        const char *name;
        QString text;
        bool sent;
        QString title;
        QString transcript;
    };
    // Trimming comes before counting and before the title is taken, so leading blank lines neither
    // help a short text nor give an empty title. The title is the first line, trimmed again and
    // cut to 120 characters, while the transcript keeps the tab at the end of that line.
    const Case cases[] = {
        {"19 after trimming", "\n  1234567890123456789  \n", false, "", ""},
        {"exactly 20", "12345678901234567890", true, "12345678901234567890", "12345678901234567890"},
        {"19 emoji", emoji.repeated(19), false, "", ""},
        {"20 emoji", emoji.repeated(20), true, emoji.repeated(20), emoji.repeated(20)},
        {"long first line", longLine + "\nsecond", true, longLine.left(120), longLine + "\nsecond"},
        {"leading blank lines", "\n\n   First words here\t\nand the rest of it", true, "First words here",
         "First words here\t\nand the rest of it"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the request of an earlier row would be found for a text that was never
        // sent.
        service().requestLog().clear();
        // A text that is too short is dropped without an error.
        runTask(client().analyzeText(c.text, false));
        const std::optional<QJsonObject> body = sentAnalyze();
        ASSERT_EQ(body.has_value(), c.sent);
        if (c.sent) {
            EXPECT_EQ(*body, (QJsonObject{{"kind", "transcript"}, {"title", c.title}, {"transcript", c.transcript}, {"auto_transform", false}}));
        }
    }
}
