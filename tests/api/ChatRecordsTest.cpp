/*
 * Checks how chat answers are decoded from JSON, above all where a decoder is strict and where it
 * is lenient. Strict fields throw DecodeError, lenient ones fall back to a default or to nothing,
 * and a stored message loses a malformed part as a whole but survives it. Bodies holding a list of
 * messages can be read straight from their bytes or through a parsed object, and the tests hold
 * both routes to the same records. Many tests are tables of JSON texts run through one loop, so a
 * new case is usually a new row.
 */
#include "api/ChatAttachment.h"
#include "api/ChatSource.h"
#include "api/ChatWebSource.h"
#include "api/Conversation.h"
#include "api/ResearchRun.h"
#include "api/StoredChatMessage.h"
#include "platform/JsonReader.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quillary;

namespace {

using quillary::test::object;

// Builds a valid message and splices rest in before the closing brace, so rest must be empty or
// begin with a comma. The id m1 and the other fixed fields let a test see that the message
// survived whatever rest holds.
StoredChatMessage message(const char *rest)
{
    return StoredChatMessage::fromJson(
        object((QByteArray(R"({"id": "m1", "role": "assistant", "content": "Hello")") + rest + "}").constData()));
}

} // namespace

TEST(ConversationDecoding, RequiredAndOptionalKeys)
{
    // The extra parentheses around the expected value are needed: the preprocessor would otherwise
    // split the macro's arguments at the commas inside the braces.
    const Conversation named = Conversation::fromJson(
        object(R"({"id": "c1", "title": "Plans", "updated_at": "2025-03-01T10:00:00Z", "snippet": "We"})"));
    EXPECT_EQ(named, (Conversation{"c1", QString("Plans"), "2025-03-01T10:00:00Z", QString("We")}));

    // The camel-case key is read as well, and the time is kept as plain text: "x" passes because
    // nothing parses it as a date.
    const Conversation unnamed = Conversation::fromJson(object(R"({"id": "c2", "updatedAt": "x"})"));
    EXPECT_EQ(unnamed.title, std::nullopt);
    EXPECT_EQ(unnamed.snippet, std::nullopt);

    // updated_at must be present and not null. The title may be left out, but a title of the wrong
    // type still fails the record.
    for (const char *json : {R"({"id": "c"})", R"({"id": "c", "updated_at": null})",
                             R"({"id": "c", "updated_at": "t", "title": 3})", R"({"updated_at": "t"})"}) {
        EXPECT_THROW(Conversation::fromJson(object(json)), DecodeError) << json;
    }
}

TEST(ChatSourceDecoding, StrictFields)
{
    EXPECT_EQ(ChatSource::fromJson(object(R"({"index": 2, "title": "T", "user_item_id": "u", "kind": "youtube"})")),
              (ChatSource{2, "T", "u", QString("youtube")}));
    EXPECT_EQ(ChatSource::fromJson(object(R"({"index": 1, "title": "T", "userItemId": "u"})")).kind, std::nullopt);
    // The index must be a whole JSON number: 1.5 is not rounded and the text "1" is not converted.
    // The last row shows that kind is optional only by absence, since a number there throws.
    for (const char *json : {R"({"title": "T", "user_item_id": "u"})", R"({"index": 1.5, "title": "T", "user_item_id": "u"})",
                             R"({"index": "1", "title": "T", "user_item_id": "u"})", R"({"index": 1, "title": "T"})",
                             R"({"index": 1, "title": "T", "user_item_id": "u", "kind": 4})"}) {
        EXPECT_THROW(ChatSource::fromJson(object(json)), DecodeError) << json;
    }
}

TEST(ChatAttachmentDecoding, StatusAndSavedItemAreLenient)
{
    // status and savedItemId hold the expected outcome after any fallback, not the text sent.
    struct Case {
        const char *json;
        QString status;
        std::optional<QString> savedItemId;
    };
    // A status that is absent, null or not a string becomes "ready", while a textual one is kept
    // as sent. A saved item id of the wrong type counts as absent, so 12 gives nullopt and not
    // "12".
    const std::vector<Case> cases = {
        {R"({"id": "a", "name": "f.pdf", "kind": "pdf", "status": "processing", "saved_item_id": "s"})", "processing", "s"},
        {R"({"id": "a", "name": "f.pdf", "kind": "pdf"})", "ready", std::nullopt},
        {R"({"id": "a", "name": "f.pdf", "kind": "pdf", "status": 3})", "ready", std::nullopt},
        {R"({"id": "a", "name": "f.pdf", "kind": "pdf", "status": null, "saved_item_id": 12})", "ready", std::nullopt},
        {R"({"id": "a", "name": "f.pdf", "kind": "pdf", "savedItemId": "s2"})", "ready", "s2"},
    };
    for (const Case &c : cases) {
        const ChatAttachment attachment = ChatAttachment::fromJson(object(c.json));
        EXPECT_EQ(attachment.status, c.status) << c.json;
        EXPECT_EQ(attachment.savedItemId, c.savedItemId) << c.json;
        EXPECT_EQ(attachment.savedFolderName, std::nullopt);
    }
    // The leniency stops at id, name and kind: a missing name, a numeric kind and a missing id
    // each fail the attachment.
    EXPECT_THROW(ChatAttachment::fromJson(object(R"({"id": "a", "kind": "pdf"})")), DecodeError);
    EXPECT_THROW(ChatAttachment::fromJson(object(R"({"id": "a", "name": "n", "kind": 1})")), DecodeError);
    EXPECT_THROW(ChatAttachment::fromJson(object(R"({"name": "n", "kind": "pdf"})")), DecodeError);
}

TEST(StoredChatMessageDecoding, SourcesAsAList)
{
    // A bare list can only carry library sources, so everything that exists solely in the object
    // form must stay empty.
    const StoredChatMessage m = message(R"(, "sources": [
        {"index": 1, "title": "A", "user_item_id": "u1"}, {"index": 2, "title": "B", "user_item_id": "u2"}])");
    // ASSERT, not EXPECT, because the next line indexes the list and must not run if it is too
    // short.
    ASSERT_EQ(m.kbSources.size(), 2);
    EXPECT_EQ(m.kbSources[1].userItemId, "u2");
    EXPECT_TRUE(m.webSources.isEmpty());
    EXPECT_EQ(m.register_, std::nullopt);
    EXPECT_EQ(m.researchId, std::nullopt);
    EXPECT_TRUE(m.webCited.isEmpty());
}

TEST(StoredChatMessageDecoding, SourcesAsAnObject)
{
    // The object form fills both source lists and the fields beside them from a single key.
    const StoredChatMessage m = message(R"(, "sources": {
        "kb": [{"index": 1, "title": "A", "user_item_id": "u1"}],
        "web": [{"url": "https://a.example/x", "title": "X"}],
        "register": "grounded", "research_id": "r1", "web_cited": [1, 3, 3]})");
    ASSERT_EQ(m.kbSources.size(), 1);
    ASSERT_EQ(m.webSources.size(), 1);
    EXPECT_EQ(m.webSources[0].url, "https://a.example/x");
    EXPECT_EQ(m.register_, "grounded");
    EXPECT_EQ(m.researchId, "r1");
    // The cited numbers form a set, so the repeated 3 in [1, 3, 3] collapses and {1, 3} is left.
    EXPECT_EQ(m.webCited, (QSet<qint64>{1, 3}));
}

TEST(StoredChatMessageDecoding, MalformedPartsDegradeWithoutFailingTheMessage)
{
    // kb and web are the numbers of sources expected to be left after decoding.
    struct Case {
        const char *name;
        const char *rest;
        qsizetype kb;
        qsizetype web;
    };
    // A malformed sources value is dropped as a whole, never in part. With "kb": 1 the good web
    // entry beside it goes too, and a register of 2 or a web_cited of [1.5] also costs the valid
    // web source. Null is not malformed: in the row with nulls, kb and register count as absent
    // and the one web source stays, which is the only non-zero count in the table.
    const std::vector<Case> cases = {
        {"nothing", "", 0, 0},
        {"null sources", R"(, "sources": null)", 0, 0},
        {"source without user_item_id", R"(, "sources": [{"index": 1, "title": "A"}])", 0, 0},
        {"one bad source of two", R"(, "sources": [{"index": 1, "title": "A", "user_item_id": "u"}, 5])", 0, 0},
        {"text sources", R"(, "sources": "none")", 0, 0},
        {"object with a wrong kb", R"(, "sources": {"kb": 1, "web": [{"url": "u"}]})", 0, 0},
        {"object with a web source without url", R"(, "sources": {"kb": [], "web": [{"title": "t"}]})", 0, 0},
        {"object with a textual register", R"(, "sources": {"web": [{"url": "u"}], "register": 2})", 0, 0},
        {"object with fractional web_cited", R"(, "sources": {"web": [{"url": "u"}], "web_cited": [1.5]})", 0, 0},
        {"object with nulls", R"(, "sources": {"kb": null, "web": [{"url": "u"}], "register": null})", 0, 1},
        {"empty object", R"(, "sources": {})", 0, 0},
    };
    for (const Case &c : cases) {
        const StoredChatMessage m = message(c.rest);
        // The id proves that the message itself was decoded; the checks after it prove that
        // nothing of the broken part leaked into the other fields.
        EXPECT_EQ(m.id, "m1") << c.name;
        EXPECT_EQ(m.kbSources.size(), c.kb) << c.name;
        EXPECT_EQ(m.webSources.size(), c.web) << c.name;
        EXPECT_EQ(m.register_, std::nullopt) << c.name;
        EXPECT_EQ(m.researchId, std::nullopt) << c.name;
        EXPECT_TRUE(m.webCited.isEmpty()) << c.name;
        EXPECT_TRUE(m.citedIndices.isEmpty()) << c.name;
        EXPECT_TRUE(m.attachmentIds.isEmpty()) << c.name;
    }
}

TEST(StoredChatMessageDecoding, CitationsAndAttachmentIds)
{
    struct Case {
        const char *rest;
        QSet<qint64> cited;
    };
    // Valid citations become a set of indices, so 2, 2 and 5 give {2, 5}, with either spelling of
    // the key. One bad entry empties the whole set: the second row loses its good 2 because "5" is
    // text and not a number.
    const std::vector<Case> cases = {
        {R"(, "citations": [{"document_index": 2}, {"document_index": 2}, {"documentIndex": 5}])", {2, 5}},
        {R"(, "citations": [{"document_index": 2}, {"document_index": "5"}])", {}},
        {R"(, "citations": [{"document_index": 2}, {}])", {}},
        {R"(, "citations": [2])", {}},
        {R"(, "citations": {"document_index": 2})", {}},
        {R"(, "citations": null)", {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(message(c.rest).citedIndices, c.cited) << c.rest;
    }
    EXPECT_EQ(message(R"(, "attachment_ids": ["a", "b"])").attachmentIds, QList<QString>({"a", "b"}));
    // Attachment ids follow the same all-or-nothing rule: the valid "a" goes with the 2 beside it.
    EXPECT_TRUE(message(R"(, "attachment_ids": ["a", 2])").attachmentIds.isEmpty());
    EXPECT_TRUE(message(R"(, "attachment_ids": "a")").attachmentIds.isEmpty());
}

TEST(StoredChatMessageDecoding, OnlyIdRoleAndContentFailTheMessage)
{
    // Each row breaks one of the three required fields by leaving it out, making it null or giving
    // it the wrong type. Unlike a malformed sources value, none of these has a fallback.
    for (const char *json : {R"({"role": "user", "content": "c"})", R"({"id": "m", "content": "c"})",
                             R"({"id": "m", "role": "user"})", R"({"id": "m", "role": "user", "content": null})",
                             R"({"id": 1, "role": "user", "content": "c"})"}) {
        EXPECT_THROW(StoredChatMessage::fromJson(object(json)), DecodeError) << json;
    }
    // One bad message fails the list that holds it.
    EXPECT_THROW(StoredChatMessage::listFromJson(QJsonArray{object(R"({"id": "m", "role": "user"})")}), DecodeError);
}

// A conversation's body read straight from its bytes gives what the parsed object gives, and
// leaves every text it is not sure of to the parsed decode: the same records or the same error.
TEST(StoredChatMessageDecoding, BodiesReadFromTheBytesAsFromTheParsedObject)
{
    // The reference route: parse the whole body, take its messages array and decode that. The
    // results of the other route are compared with what this returns.
    const auto parsed = [](const QByteArray &body) {
        return StoredChatMessage::listFromJson(JsonReader(parseJsonObject(body)).requireArray(QStringLiteral("messages")));
    };
    // Holds every part a message can have in this test, plus unknown keys (extra, next) that a
    // reader of the bytes must step over, nested values included. The title 3 calls for the
    // fallback to the url, and 12345678901234 does not fit in 32 bits, so a narrower index would
    // show.
    const QByteArray full = R"({"messages": [{"id": "q", "role": "user", "content": "Why?", "attachment_ids": ["a1"]},
        {"id": "a", "role": "assistant", "content": "Because [1].", "extra": {"x": [1, -2.5, true, false, null, "s"]},
         "sources": {"kb": [{"index": 1, "title": "T", "user_item_id": "u", "kind": null}],
                     "web": [{"url": "https://w.example", "title": 3, "domain": "w.example", "image": null}],
                     "register": "grounded", "research_id": null, "web_cited": [1, 2]},
         "citations": [{"document_index": 1}, {"documentIndex": 12345678901234}]}], "next": null})";
    struct Case {
        const char *name;
        QByteArray body;
        bool straight; // read from the bytes (otherwise left to the parsed decode)
    };
    // Like message(), but wrapped in a whole body with a single message; here too rest must begin
    // with a comma.
    const auto one = [](const char *rest) {
        return QByteArray(R"({"messages": [{"id": "m1", "role": "assistant", "content": "Hello")") + rest + "}]}";
    };
    // Rows marked false are not errors. They are texts the byte reader declines, such as repeated
    // or escaped keys, exponents and malformed parts, and the parsed decode still has to read
    // them. The refusal is narrow: -2.5 under an unknown key in full is read straight, but an
    // index of 1.0 is not. A byte-order mark is accepted inside a string and declined in front of
    // the body.
    const std::vector<Case> cases = {
        {"every part", full, true},
        {"no messages", R"({"messages": []})", true},
        {"spaces everywhere", " \r\n\t{ \"messages\" :\n[ { \"id\" : \"m\" , \"role\":\"user\",\"content\":\"\" } ] }\n ", true},
        {"escapes and surrogates", R"({"messages": [{"id": "\ud800", "role": "user", "content": "a\"b\\c\/\b\f\n\r\t\u00e9\ud83d\ude00"}]})", true},
        {"raw UTF-8", "{\"messages\": [{\"id\": \"m\", \"role\": \"user\", \"content\": \"caf\xC3\xA9 \xF0\x9F\x98\x80\"}]}", true},
        {"byte-order mark opening a string", "{\"messages\": [{\"id\": \"m\", \"role\": \"user\", \"content\": \"\xEF\xBB\xBFhi\"}]}", true},
        {"byte-order mark before an escape", "{\"messages\": [{\"id\": \"m\", \"role\": \"user\", \"content\": \"\xEF\xBB\xBF\\n\"}]}", true},
        {"byte-order mark after an escape", "{\"messages\": [{\"id\": \"m\", \"role\": \"user\", \"content\": \"\\n\xEF\xBB\xBF\"}]}", true},
        {"byte-order mark before the text", "\xEF\xBB\xBF{\"messages\": []}", false},
        {"sources as a list", one(R"(, "sources": [{"index": 1, "title": "A", "userItemId": "u"}])"), true},
        {"text sources", one(R"(, "sources": "none", "citations": 4, "attachment_ids": {"a": 1})"), true},
        {"one bad source", one(R"(, "sources": [{"index": 1, "title": "A"}])"), false},
        {"fractional index", one(R"(, "sources": [{"index": 1.0, "title": "A", "user_item_id": "u"}])"), false},
        {"exponent elsewhere", one(R"(, "x": 1e2)"), false},
        {"citation without index", one(R"(, "citations": [{"document_index": 2}, {}])"), false},
        {"attachment that is a number", one(R"(, "attachment_ids": ["a", 2])"), false},
        {"a field twice", one(R"(, "content": "again")"), false},
        {"a field in two spellings", one(R"(, "attachmentIds": [], "attachment_ids": ["a"])"), false},
        {"messages twice", R"({"messages": [], "messages": [{"id": "m", "role": "user", "content": "c"}]})", false},
        {"an escaped key", one(R"(, "cont\u0065nt": "x")"), false},
        {"a non-ASCII key", one(", \"caf\xC3\xA9\": 1"), false},
        {"unknown escape", one(R"(, "x": "\q")"), false},
        {"raw control character", one(", \"x\": \"a\tb\""), false},
        {"a number without its integer part", one(R"(, "x": .5)"), false},
    };
    for (const Case &c : cases) {
        // Called outside any try block, so a body that the parsed decode refuses would end the
        // test here. Such bodies belong in the table of the next test.
        const QList<StoredChatMessage> expected = parsed(c.body);
        // An empty optional means that the body was left to the other route. Without this check, a
        // byte reader that declined everything would still pass the comparison below.
        EXPECT_EQ(StoredChatMessage::listFromBodyBytes(c.body).has_value(), c.straight) << c.name;
        EXPECT_EQ(StoredChatMessage::listFromBody(c.body), expected) << c.name;
    }

    // The loop only shows that both routes agree; these checks pin the actual values, so a mistake
    // common to both is caught as well.
    const QList<StoredChatMessage> messages = StoredChatMessage::listFromBody(full);
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].attachmentIds, QList<QString>{"a1"});
    EXPECT_EQ(messages[1].kbSources, (QList<ChatSource>{{1, "T", "u", std::nullopt}}));
    // value(0) gives a default-constructed source when the list is empty, so a failure is reported
    // as a mismatch instead of an out-of-range access.
    EXPECT_EQ(messages[1].webSources.value(0).title, "https://w.example");
    EXPECT_EQ(messages[1].webSources.value(0).domain, "w.example");
    EXPECT_EQ(messages[1].register_, "grounded");
    EXPECT_EQ(messages[1].webCited, (QSet<qint64>{1, 2}));
    EXPECT_EQ(messages[1].citedIndices, (QSet<qint64>{1, 12345678901234}));
}

// A body the decode cannot read is refused with the parser's or the record's own words, never
// read in part.
TEST(StoredChatMessageDecoding, MalformedBodiesAreRefusedWithTheirReason)
{
    // reason is only the beginning of the expected message, so whatever text follows it may vary.
    struct Case {
        QByteArray body;
        const char *reason;
    };
    // The first four bodies are not valid JSON: an unclosed array, text after the end, a trailing
    // comma and a cut-off UTF-8 sequence. The others parse, but have the wrong shape at the top,
    // at the messages key or inside one message, and the reason names the place, as in messages[0]
    // for the list's first entry.
    const std::vector<Case> cases = {
        {R"({"messages": [{"id": "m", "role": "user", "content": "c"})", "malformed JSON"},
        {R"({"messages": [{"id": "m", "role": "user", "content": "c"}]} x)", "malformed JSON"},
        {R"({"messages": [{"id": "m", "role": "user", "content": "c"},]})", "malformed JSON"},
        {"{\"messages\": [{\"id\": \"m\", \"role\": \"user\", \"content\": \"\xC3\"}]}", "malformed JSON"},
        {R"([])", "expected a JSON object"},
        {R"({"message": []})", "messages: missing"},
        {R"({"messages": {}})", "messages: not an array"},
        {R"({"messages": [{"id": "m", "role": "user"}]})", "content: missing"},
        {R"({"messages": [{"id": "m", "role": "user", "content": 1}]})", "content: not a string"},
        {R"({"messages": [3]})", "messages[0]: not an object"},
    };
    for (const Case &c : cases) {
        // The byte reader must decline these bodies without throwing; the error with its reason
        // comes from listFromBody.
        EXPECT_FALSE(StoredChatMessage::listFromBodyBytes(c.body).has_value()) << c.body.constData();
        try {
            StoredChatMessage::listFromBody(c.body);
            // Reached only if the call above returned, which means that a malformed body was read.
            ADD_FAILURE() << "read: " << c.body.constData();
        } catch (const DecodeError &error) {
            EXPECT_TRUE(error.detail().startsWith(QLatin1String(c.reason))) << error.detail().toStdString();
        }
    }
}

TEST(ResearchRunDecoding, StepsAreRequiredAndTheRestOptional)
{
    // An empty list of steps is enough; the key has to be there, but it need not hold anything.
    const ResearchRun bare = ResearchRun::fromJson(object(R"({"id": "r", "status": "running", "steps": []})"));
    EXPECT_EQ(bare.sources.has_value(), false);
    EXPECT_EQ(bare.reportMd, std::nullopt);
    EXPECT_EQ(bare.citations.has_value(), false);

    const ResearchRun full = ResearchRun::fromJson(object(R"({
        "id": "r", "status": "done", "steps": [{"at": "t1", "label": "Searching"}],
        "sources": {"kb": [{"index": 1, "title": "A", "user_item_id": "u"}], "web": [{"url": "https://w"}]},
        "report_md": "# Report", "citations": {"kb": [{"document_index": 1}], "web": [2, 4]},
        "error": "e", "saved_item_id": "s", "conversation_id": "c"})"));
    ASSERT_EQ(full.steps.size(), 1);
    EXPECT_EQ(full.steps[0], (ResearchRun::Step{"t1", "Searching"}));
    // Sources and citations are optional, and so are the two lists inside each. Both levels are
    // checked before the lines below dereference them, since reading an empty optional is
    // undefined.
    ASSERT_TRUE(full.sources && full.sources->kb && full.sources->web);
    // The web source was sent without a title, so its url stands in for it.
    EXPECT_EQ(full.sources->web->at(0).title, "https://w");
    ASSERT_TRUE(full.citations && full.citations->kb && full.citations->web);
    EXPECT_EQ(full.citations->kb->at(0).documentIndex, 1);
    EXPECT_EQ(*full.citations->web, QList<qint64>({2, 4}));
    EXPECT_EQ(full.reportMd, "# Report");
    EXPECT_EQ(full.error, "e");
    EXPECT_EQ(full.savedItemId, "s");
    EXPECT_EQ(full.conversationId, "c");

    // A run is stricter than a stored message: a citation without its index fails the whole record
    // instead of being dropped, and sources given as a list are refused although a message accepts
    // that form. The remaining rows lack the steps, a step's label or the status.
    for (const char *json : {R"({"id": "r", "status": "done"})",
                             R"({"id": "r", "status": "done", "steps": [{"at": "t"}]})",
                             R"({"id": "r", "status": "done", "steps": [], "citations": {"kb": [{}]}})",
                             R"({"id": "r", "status": "done", "steps": [], "sources": []})",
                             R"({"id": "r", "steps": []})"}) {
        EXPECT_THROW(ResearchRun::fromJson(object(json)), DecodeError) << json;
    }
}

TEST(ChatWebSourceDecoding, OnlyTheUrlIsStrict)
{
    // Every key sent is kept except saved_folder_name, whose text appears nowhere in the expected
    // value; the last member stays empty.
    const ChatWebSource full = ChatWebSource::fromJson(object(R"({
        "url": "https://a.example", "title": "A", "domain": "a.example", "kind": "article",
        "description": "d", "published_at": "2025", "image": "https://a.example/i.png", "saved_item_id": "s",
        "saved_folder_name": "ignored"})"));
    EXPECT_EQ(full, (ChatWebSource{"https://a.example", "A", QString("a.example"), QString("article"), QString("d"),
                                   QString("2025"), QString("https://a.example/i.png"), QString("s"), std::nullopt}));

    // A title of the wrong type falls back to the url, while a numeric image and a null date
    // simply count as absent.
    const ChatWebSource sparse =
        ChatWebSource::fromJson(object(R"({"url": "https://b.example", "title": 5, "image": 3, "publishedAt": null})"));
    EXPECT_EQ(sparse.title, "https://b.example");
    EXPECT_EQ(sparse.image, std::nullopt);
    EXPECT_EQ(sparse.publishedAt, std::nullopt);

    EXPECT_THROW(ChatWebSource::fromJson(object(R"({"title": "t"})")), DecodeError);
    EXPECT_THROW(ChatWebSource::fromJson(object(R"({"url": 1})")), DecodeError);
    // One entry without a url fails the whole list, even with a good one before it. A stored
    // message holding such an entry ends up with no web sources instead of an error.
    EXPECT_THROW(ChatWebSource::listFromJson(QJsonArray{object(R"({"url": "u"})"), object(R"({"title": "t"})")}),
                 DecodeError);
}

TEST(ChatWebSourceDisplayKind, KindFromServiceOrAddress)
{
    // A kind from the service wins and keeps its letter case; an empty one counts as absent, and
    // the address then decides. Host and path both matter: a Spotify episode is a podcast but a
    // show is an article. The path is matched without regard to case, as EPISODE and .PDF show.
    // Text without a host gives "article", even when it ends in .pdf.
    const std::vector<std::tuple<std::optional<QString>, QString, QString>> cases = {
        {QString("Video"), "https://example.com/a", "Video"},
        {QString(""), "https://www.youtube.com/watch?v=1", "video"},
        {std::nullopt, "https://m.youtube.com/watch?v=1", "video"},
        {std::nullopt, "https://youtu.be/abc", "video"},
        {std::nullopt, "https://podcasts.apple.com/us/podcast/x", "podcast"},
        {std::nullopt, "https://open.spotify.com/show/123", "article"},
        {std::nullopt, "https://open.spotify.com/EPISODE/123", "podcast"},
        {std::nullopt, "https://open.spotify.com/episode/123", "podcast"},
        {std::nullopt, "https://files.example.org/paper.PDF", "pdf"},
        {std::nullopt, "https://example.com/post", "article"},
        {std::nullopt, "not a url", "article"},
        {std::nullopt, "/relative/path.pdf", "article"},
        {std::nullopt, "https://YouTube.com/watch", "article"}, // hosts compare exactly
    };
    for (const auto &[kind, url, expected] : cases) {
        // A fresh source for each row, filled by hand and not decoded, so that nothing but kind
        // and address differs in substance between rows.
        ChatWebSource source;
        source.url = url;
        source.title = url;
        source.kind = kind;
        EXPECT_EQ(source.displayKind(), expected) << url.toStdString();
    }
}
