/*
 * Sends chat, research and attachment requests through the real client to the development service,
 * then checks the decoded results as well as the requests the service logged. A test that needs a
 * failure queues it on the service by method and path before making the call that should meet it.
 * runTask() drives a coroutine to its end, and expectThrow() hands back the exception so that its
 * details can be compared. A last test needs no client: it writes the service's chat state to JSON
 * and reads it back.
 */
#include "chat/ChatClient.h"
#include "chat/ChatStreamError.h"

#include "api/APIError.h"
#include "api/TransportError.h"
#include "devservice/DevChatState.h"
#include "endpoints/EndpointFixture.h"
#include "platform/QuillaryError.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace quillary {
namespace {

using test::runTask;

class ChatClientTest : public test::EndpointTest {
protected:
    void SetUp() override
    {
        EndpointTest::SetUp();
        chat = std::make_unique<ChatClient>(client(), &requestIds());
    }

    // Sends one user message to the library chat and returns the events in the order they came.
    // The callback refers to the local list, which works because runTask() finishes the stream
    // before the function returns.
    QList<ChatEvent> ask(const QString &question, bool web = false)
    {
        QList<ChatEvent> events;
        const QJsonObject body{{QStringLiteral("messages"), QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                                                                   {QStringLiteral("content"), question}}}},
                               {QStringLiteral("client_tz"), QStringLiteral("UTC")},
                               {QStringLiteral("web_enabled"), web}};
        runTask(chat->streamLibraryChat(body, [&events](const ChatEvent &event) { events << event; }));
        return events;
    }

    // Runs a task that is expected to be refused and returns the error. It is a template because
    // the client's tasks have different result types, and the task is moved since a QCoro task
    // can't be copied.
    template <typename T>
    ChatStreamError refusalOf(QCoro::Task<T> task)
    {
        return expectThrow<ChatStreamError>([&] { runTask(std::move(task)); });
    }

    std::unique_ptr<ChatClient> chat;
};

TEST_F(ChatClientTest, LibraryChatStreamsACitedAnswerFromTheLibrary)
{
    const QList<ChatEvent> events = ask(QStringLiteral("Why is SQLite not a toy database?"));
    // Conversation, sources, citation, delta and done are each checked below, so a complete answer
    // has at least five events.
    ASSERT_GE(events.size(), 5);
    EXPECT_EQ(events.first().kind, ChatEvent::Kind::conversation);
    EXPECT_EQ(events.last().kind, ChatEvent::Kind::done);
    const auto sources = std::find_if(events.begin(), events.end(), [](const ChatEvent &e) { return e.kind == ChatEvent::Kind::sources; });
    ASSERT_NE(sources, events.end());
    ASSERT_FALSE(sources->sources.isEmpty());
    EXPECT_EQ(sources->sources.first().title, QStringLiteral("SQLite Is Not a Toy Database"));
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const ChatEvent &e) { return e.kind == ChatEvent::Kind::citation && e.index == 1; }));
    // The pieces are joined before the search, because a marker such as [1] may be split between
    // two deltas.
    QString text;
    for (const ChatEvent &event : events) {
        if (event.kind == ChatEvent::Kind::delta) {
            text += event.text;
        }
    }
    EXPECT_TRUE(text.contains(QStringLiteral("[1]")));

    const auto request = lastRequest("POST", "/api/kb/chat");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(request->header("Accept"), QByteArray("text/event-stream"));
    EXPECT_TRUE(request->header("Origin").has_value());
    // Chat requests don't carry the surface header. The saves of research, attachments and sources
    // further down do.
    EXPECT_FALSE(request->header("x-quillary-surface").has_value());

    // The conversation is kept and listed.
    const QList<Conversation> listed = runTask(chat->listConversations({{QStringLiteral("scope"), QStringLiteral("main")}}));
    ASSERT_EQ(listed.size(), 1);
    // The first event carries the conversation's id in its text field, and other tests use it the
    // same way.
    EXPECT_EQ(listed.first().id, events.first().text);
    // One question gives two stored messages, the user's and the answer.
    EXPECT_EQ(runTask(chat->conversationMessages(listed.first().id)).size(), 2);
}

TEST_F(ChatClientTest, WebSearchAddsWebSources)
{
    const QList<ChatEvent> events = ask(QStringLiteral("anything about gardening"), true);
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const ChatEvent &e) { return e.kind == ChatEvent::Kind::webSearchStart; }));
    // Web results have an event kind and a list of their own, apart from the sources that come
    // from the library.
    const auto web = std::find_if(events.begin(), events.end(), [](const ChatEvent &e) { return e.kind == ChatEvent::Kind::webSources; });
    ASSERT_NE(web, events.end());
    EXPECT_EQ(web->webSources.size(), 2);
}

TEST_F(ChatClientTest, RefusedStreamsEndWithTheMappedError)
{
    service().faults().failNext(QStringLiteral("POST"), QStringLiteral("/api/kb/chat"), 429, test::object(R"({"throttled":true})"));
    QList<ChatEvent> events;
    auto throttled = expectThrow<ChatStreamError>([&] {
        runTask(chat->streamLibraryChat(QJsonObject{}, [&events](const ChatEvent &e) { events << e; }));
    });
    EXPECT_EQ(throttled.kind(), ChatStreamError::Kind::throttled);
    // The queued body gives no waiting time, yet the error reports 300 seconds.
    EXPECT_EQ(throttled.retryAfterSec(), 300);

    // The status is 429 as before, but this body names a used-up pool. The client must look at the
    // body to tell a usage refusal from throttling, and it passes on the service's message.
    service().faults().failNext(QStringLiteral("POST"), QStringLiteral("/api/kb/chat"), 429,
                                test::object(R"({"error":"ai_pool_limit_reached","message":"Pool is empty."})"));
    auto shared = expectThrow<ChatStreamError>([&] { runTask(chat->streamLibraryChat(QJsonObject{}, [](const ChatEvent &) {})); });
    EXPECT_EQ(shared.usageRefusal()->message, QStringLiteral("Pool is empty."));

    dev::HttpResponse created;
    // The body is a well-formed event, but a status of 201 is still refused. The list stays empty,
    // so no event reached the callback from this answer or from the throttled one.
    created.status = 201;
    created.body = "data: {\"kind\":\"delta\",\"text\":\"x\"}\n\n";
    service().faults().respondNext(QStringLiteral("POST"), QStringLiteral("/api/kb/chat"), created);
    auto http = expectThrow<ChatStreamError>([&] {
        runTask(chat->streamLibraryChat(QJsonObject{}, [&events](const ChatEvent &e) { events << e; }));
    });
    EXPECT_EQ(http.status(), 201);
    EXPECT_TRUE(events.isEmpty());

    service().faults().failNext(QStringLiteral("POST"), QStringLiteral("/api/kb/chat"), 401, test::object(R"({"error":"unauthorized"})"));
    auto expired = expectThrow<ChatStreamError>([&] { runTask(chat->streamLibraryChat(QJsonObject{}, [](const ChatEvent &) {})); });
    EXPECT_EQ(expired.status(), 401);
    // An expired session is reported to the rest of the app as well as to the caller, and exactly
    // once for the one 401.
    EXPECT_EQ(m_posted.count(QStringLiteral("quillary.sessionExpired")), 1);
}

// Chat requests in flight end when the API client shuts down, so no task is left waiting on an
// answer that will never be read.
TEST_F(ChatClientTest, RequestsInFlightEndWhenTheClientShutsDown)
{
    service().faults().hangNext(QStringLiteral("GET"), QStringLiteral("/api/kb/conversations"));
    service().faults().hangNext(QStringLiteral("POST"), QStringLiteral("/api/kb/chat"));
    // QCoro tasks start running when they are created, so both requests go out before runTask() is
    // called on them.
    QCoro::Task<QList<Conversation>> listing = chat->listConversations({});
    const QJsonObject question{{QStringLiteral("messages"), QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                                                                   {QStringLiteral("content"), QStringLiteral("sleep")}}}}};
    QCoro::Task<void> streaming = chat->streamLibraryChat(question, [](const ChatEvent &) {});
    // Waits until the service has logged both requests, so that the shutdown meets requests in
    // flight and not ones still to be sent.
    ASSERT_TRUE(test::waitUntil([this] {
        return lastRequest("GET", "/api/kb/conversations").has_value() && lastRequest("POST", "/api/kb/chat").has_value();
    }));
    client().shutDown();
    // A shutdown ends tasks with CancelledError rather than a chat or transport error, so callers
    // can tell it from a refusal.
    EXPECT_THROW(runTask(std::move(listing)), CancelledError);
    EXPECT_THROW(runTask(std::move(streaming)), CancelledError);
}

TEST_F(ChatClientTest, IdsArePathSegmentsAndEmptyIdsAreRefused)
{
    // The slash and the question mark must be escaped, or the id would change the path and start a
    // query. The log shows a/b?c as the single segment a%2Fb%3Fc.
    expectThrow<ChatStreamError>([&] { runTask(chat->conversationMessages(QStringLiteral("a/b?c"))); });
    EXPECT_TRUE(lastRequest("GET", "/api/kb/conversations/a%2Fb%3Fc/messages").has_value());
    const qsizetype before = service().requestLog().entries().size();
    // An empty id would turn the address into that of another endpoint, so these calls fail before
    // anything is sent. The unchanged log size proves it.
    expectThrow<APIError>([&] { runTask(chat->conversationMessages(QString())); });
    expectThrow<APIError>([&] { runTask(chat->deleteConversation(QString())); });
    expectThrow<APIError>([&] { runTask(chat->researchRun(QString())); });
    expectThrow<APIError>([&] { runTask(chat->itemChatHistory(QString())); });
    expectThrow<APIError>([&] { runTask(chat->streamItemChat(QString(), {}, [](const ChatEvent &) {})); });
    EXPECT_EQ(service().requestLog().entries().size(), before);
}

TEST_F(ChatClientTest, PlainRefusalsKeepTheStatusWhileMappedOnesReadTheBody)
{
    const QJsonObject capBody = test::object(R"({"error":"quota_exceeded","resource":"research","used":5,"cap":5})");
    service().faults().failNext(QStringLiteral("GET"), QStringLiteral("/api/kb/conversations"), 402, capBody);
    // Listing keeps the bare status, even though the body describes a cap.
    EXPECT_EQ(refusalOf(chat->listConversations({})).status(), 402);
    service().faults().failNext(QStringLiteral("POST"), QStringLiteral("/api/kb/chat/research"), 402, capBody);
    // Starting research reads the same body and turns the 402 into a cap error.
    EXPECT_EQ(refusalOf(chat->startResearch(QStringLiteral("q"), std::nullopt, std::nullopt)).kind(), ChatStreamError::Kind::cap);
    service().faults().failNext(QStringLiteral("POST"), QStringLiteral("/api/kb/chat/research"), 500, capBody);
    // With a status of 500 the same body isn't read as a cap, so the mapping depends on the status
    // too.
    EXPECT_EQ(refusalOf(chat->startResearch(QStringLiteral("q"), std::nullopt, std::nullopt)).status(), 500);
}

TEST_F(ChatClientTest, DeleteKeepsItsKeyUntilAFinalAnswer)
{
    const QList<ChatEvent> events = ask(QStringLiteral("sqlite"));
    const QString id = events.first().text;
    const QByteArray path = "/api/kb/conversations/" + id.toUtf8();

    dev::HttpResponse noContent;
    noContent.status = 204;
    service().faults().respondNext(QStringLiteral("DELETE"), QString::fromUtf8(path), noContent);
    // The queued 204 counts as a refusal and not as a finished delete. The key therefore stays in
    // use for the next attempts.
    EXPECT_EQ(refusalOf(chat->deleteConversation(id)).status(), 204);
    const QByteArray firstKey = lastRequest("DELETE", path)->header("Idempotency-Key").value_or(QByteArray());
    ASSERT_FALSE(firstKey.isEmpty());

    service().stopListening();
    // With the service not listening there is no answer at all. The client can't know whether the
    // delete took place, so it has to keep the key.
    expectThrow<TransportError>([&] { runTask(chat->deleteConversation(id)); });
    ASSERT_TRUE(service().resumeListening());
    runTask(chat->deleteConversation(id));
    // The attempt that succeeds carries the key of the first one, so the service can recognise a
    // repeat of the same delete.
    EXPECT_EQ(lastRequest("DELETE", path)->header("Idempotency-Key"), firstKey);

    // Settled: the next delete is another request, answered 404.
    EXPECT_EQ(refusalOf(chat->deleteConversation(id)).status(), 404);
    // Success released the old key. Had it been reused, the service could take this new delete for
    // a repeat of the settled one.
    EXPECT_NE(lastRequest("DELETE", path)->header("Idempotency-Key"), firstKey);
}

TEST_F(ChatClientTest, ItemHistoryKeepsOnlyAnswersThatDecodeForOfflineUse)
{
    addItem(QStringLiteral("item-1"), QStringLiteral("Notes about sqlite"));
    runTask(chat->streamItemChat(QStringLiteral("item-1"),
                                 QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), QStringLiteral("q")}}},
                                 [](const ChatEvent &) {}));
    // This read succeeds and leaves the copy of two messages that the offline read at the end
    // depends on.
    ASSERT_EQ(runTask(chat->itemChatHistory(QStringLiteral("item-1"))).size(), 2);

    dev::HttpResponse garbled;
    garbled.status = 200;
    // The status is 200 but the messages are a number, so decoding fails. An answer like this must
    // not replace the good copy.
    garbled.body = "{\"messages\": 12}";
    service().faults().respondNext(QStringLiteral("GET"), QStringLiteral("/api/items/item-1/chat"), garbled);
    expectThrow<DecodeError>([&] { runTask(chat->itemChatHistory(QStringLiteral("item-1"))); });

    service().faults().failNext(QStringLiteral("GET"), QStringLiteral("/api/items/item-1/chat"), 503, QJsonObject());
    // While the service answers, its refusal is reported and the kept copy doesn't hide it.
    EXPECT_EQ(refusalOf(chat->itemChatHistory(QStringLiteral("item-1"))).status(), 503);

    goOffline();
    EXPECT_EQ(runTask(chat->itemChatHistory(QStringLiteral("item-1"))).size(), 2) << "the last good copy answers offline";
    // With neither a connection nor a copy the error has status 0, since there was no HTTP answer
    // to take one from.
    EXPECT_EQ(refusalOf(chat->itemChatHistory(QStringLiteral("never-loaded"))).status(), 0);
}

TEST_F(ChatClientTest, ItemChatNeedsATranscript)
{
    // The reference points into the service's own state, so the changes below take effect for the
    // next request.
    dev::DevItem &item = addItem(QStringLiteral("audio-1"), QStringLiteral("A recording"));
    item.mediaKind = QStringLiteral("audio");
    item.transcriptionStatus = QStringLiteral("pending");
    EXPECT_EQ(refusalOf(chat->streamItemChat(QStringLiteral("audio-1"), {}, [](const ChatEvent &) {})).status(), 409);
    const auto request = lastRequest("POST", "/api/items/audio-1/chat");
    ASSERT_TRUE(request);
    // The request was sent and the service refused it; the client doesn't check the transcript
    // itself. The body holds the messages and nothing else.
    EXPECT_EQ(bodyOf(*request).keys(), QStringList{QStringLiteral("messages")});
}

TEST_F(ChatClientTest, ResearchStartPollAndSave)
{
    const ResearchStart started = runTask(chat->startResearch(QStringLiteral("sleep and memory"), std::nullopt, std::nullopt));
    EXPECT_TRUE(started.conversation.created);
    // Optional values that aren't given are left out of the body instead of being sent as null.
    EXPECT_EQ(bodyOf(*lastRequest("POST", "/api/kb/chat/research")).keys(), QStringList{QStringLiteral("question")});
    ResearchRun run;
    // Three polls bring the development service's run to done, and the loop needs no waiting
    // between them.
    for (int i = 0; i < 3; ++i) {
        run = runTask(chat->researchRun(started.run.id));
    }
    EXPECT_EQ(run.status, QStringLiteral("done"));
    ASSERT_TRUE(run.sources && run.sources->kb);
    EXPECT_FALSE(run.sources->kb->isEmpty());

    const QString saved = runTask(chat->saveResearch(started.run.id, std::nullopt, std::nullopt));
    EXPECT_FALSE(saved.isEmpty());
    const auto request = lastRequest("POST", "/api/kb/chat/research/" + started.run.id.toUtf8() + "/save");
    // Without a title or a folder the save still sends an empty JSON object.
    EXPECT_EQ(bodyOf(*request), QJsonObject());
    EXPECT_EQ(request->header("x-quillary-surface"), QByteArray("native_mac"));
    // The run remembers the item it was saved as, so a later poll gives the same id.
    EXPECT_EQ(runTask(chat->researchRun(started.run.id)).savedItemId, saved);
}

TEST_F(ChatClientTest, AttachmentUploadSaveAndList)
{
    const ChatAttachment attached = runTask(chat->uploadAttachment("%PDF-1.4 test", QStringLiteral("paper.pdf"), QStringLiteral("application/pdf")));
    EXPECT_EQ(attached.status, QStringLiteral("ready"));
    EXPECT_EQ(attached.kind, QStringLiteral("document"));
    // The client works out the size from the data: "%PDF-1.4" has 8 bytes, and the space and
    // "test" add 5, which makes 13.
    EXPECT_EQ(bodyOf(*lastRequest("POST", "/api/kb/chat/attachments")),
              (QJsonObject{{QStringLiteral("name"), QStringLiteral("paper.pdf")}, {QStringLiteral("mime"), QStringLiteral("application/pdf")}, {QStringLiteral("size"), 13}}));
    const auto finalize = lastRequest("POST", "/api/kb/chat/attachments/" + attached.id.toUtf8() + "/finalize");
    ASSERT_TRUE(finalize);
    // The finalize request has no body, so it must not claim a content type either.
    EXPECT_TRUE(finalize->body.isEmpty());
    EXPECT_FALSE(finalize->header("Content-Type").has_value());

    const ChatAttachment saved = runTask(chat->saveAttachment(attached.id, std::nullopt));
    EXPECT_TRUE(saved.savedItemId.has_value());
    EXPECT_EQ(lastRequest("POST", "/api/kb/chat/attachments/" + attached.id.toUtf8() + "/save")->header("x-quillary-surface"), QByteArray("native_mac"));

    const qsizetype before = service().requestLog().entries().size();
    // An empty list of ids is answered with an empty result and without a request.
    EXPECT_TRUE(runTask(chat->fetchAttachments({})).isEmpty());
    EXPECT_EQ(service().requestLog().entries().size(), before);
    // An id the service doesn't know is dropped from the result and isn't an error: two are asked
    // for and one comes back.
    EXPECT_EQ(runTask(chat->fetchAttachments({attached.id, QStringLiteral("unknown")})).size(), 1);

    EXPECT_EQ(refusalOf(chat->uploadAttachment("x", QStringLiteral("notes.txt"), QStringLiteral("text/plain"))).status(), 415);
    auto finalizes = [this] {
        const QList<dev::LoggedRequest> entries = service().requestLog().entries();
        return std::count_if(entries.begin(), entries.end(), [](const dev::LoggedRequest &e) { return e.rawPath.endsWith("/finalize"); });
    };
    // The successful upload above has already logged a finalize, so the check compares with a
    // count taken here and not with zero.
    const auto finalizesBefore = finalizes();
    // Matches by prefix, because the rest of the storage path isn't known before the upload
    // begins.
    service().faults().failNext(QStringLiteral("PUT"), QStringLiteral("/storage/uploads/"), 403, QJsonObject(), 1, dev::FaultInjector::PathMatch::Prefix);
    EXPECT_EQ(refusalOf(chat->uploadAttachment("x", QStringLiteral("photo.png"), QStringLiteral("image/png"))).status(), 403);
    EXPECT_EQ(finalizes(), finalizesBefore) << "no finalize after a refused upload";
}

TEST_F(ChatClientTest, PreferencesAndSavedSources)
{
    EXPECT_EQ(runTask(chat->fetchChatPreferences()), (ChatWebPreference{false, true}));
    // One source has just the required fields and the other has the optional ones too, so a single
    // request covers both forms.
    ChatWebSource bare;
    bare.url = QStringLiteral("https://example.org/a");
    bare.title = QStringLiteral("A");
    ChatWebSource full = bare;
    full.url = QStringLiteral("https://example.org/b");
    full.image = QStringLiteral("https://example.org/b.png");
    full.publishedAt = QStringLiteral("2025-01-01");
    const SavedSources saved = runTask(chat->saveSources({bare, full}, std::nullopt, QStringLiteral("Reading")));
    ASSERT_EQ(saved.results.size(), 2);
    EXPECT_EQ(saved.results.first().status, QStringLiteral("saved"));
    EXPECT_TRUE(saved.folderId.has_value());
    const auto request = lastRequest("POST", "/api/kb/chat/save-sources");
    const QJsonArray sent = bodyOf(*request).value(QStringLiteral("sources")).toArray();
    // Fields without a value are left out of the source. The keys compare in this order because
    // QJsonObject returns them sorted.
    EXPECT_EQ(sent[0].toObject().keys(), (QStringList{QStringLiteral("title"), QStringLiteral("url")}));
    // Some names differ between client and service: image is sent as thumbnail_url and publishedAt
    // as published_at.
    EXPECT_EQ(sent[1].toObject().value(QStringLiteral("thumbnail_url")).toString(), full.image);
    EXPECT_EQ(sent[1].toObject().value(QStringLiteral("published_at")).toString(), full.publishedAt);
    EXPECT_EQ(bodyOf(*request).value(QStringLiteral("new_folder_name")).toString(), QStringLiteral("Reading"));
    EXPECT_EQ(request->header("x-quillary-surface"), QByteArray("native_mac"));
}

} // namespace
} // namespace quillary

namespace quillary {
namespace {

TEST(DevChatStateTest, ConversationsRunsAndThreadsSurviveTheStateFile)
{
    dev::DevChatState state;
    state.conversations.push_back({QStringLiteral("c1"), QStringLiteral("acct"), QStringLiteral("Sleep"), QStringLiteral("2026-01-01T00:00:00.000Z"),
                                   QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("m1")}, {QStringLiteral("role"), QStringLiteral("user")}}}});
    // This conversation has no title and no messages, so the round trip also covers absent and
    // empty values.
    state.conversations.push_back({QStringLiteral("c2"), QStringLiteral("acct"), std::nullopt, QStringLiteral("t"), {}});
    state.researchRuns.push_back({QStringLiteral("r1"), QStringLiteral("acct"), QStringLiteral("c1"), QStringLiteral("q"), QStringLiteral("f"), 2, QStringLiteral("item")});
    state.attachments.push_back({QStringLiteral("a1"), QStringLiteral("acct"), QStringLiteral("p.pdf"), QStringLiteral("document"),
                                 QStringLiteral("application/pdf"), QStringLiteral("acct/chat/a1"), QStringLiteral("ready"), std::nullopt});
    // The key of a thread is the account and the item joined by a space.
    state.itemThreads[QStringLiteral("acct item")] = QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}}};
    state.botRuns.push_back({QStringLiteral("b1"), QStringLiteral("acct"), QStringLiteral("c9"), QStringLiteral("hello"), QStringLiteral("done"), QJsonArray{1}});
    const QJsonObject written = state.toJson();
    // Goes through the text form and not just the JSON object, as the state does when it is stored
    // in a file.
    const dev::DevChatState read = dev::DevChatState::fromJson(QJsonDocument::fromJson(QJsonDocument(written).toJson()).object());
    EXPECT_EQ(read.toJson(), written);
    // Read straight from the struct, as equal JSON says little about a field that both directions
    // leave out. A missing title must come back as no value and not as an empty string.
    EXPECT_EQ(read.conversations[1].title, std::nullopt);
    EXPECT_EQ(read.researchRuns[0].polls, 2);
}

} // namespace
} // namespace quillary
