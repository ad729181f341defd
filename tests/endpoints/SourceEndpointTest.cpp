#include "EndpointFixture.h"

#include "api/TransportError.h"
#include "endpoints/SourceHead.h"
#include "endpoints/SourceState.h"
#include "platform/JsonReader.h"
#include "platform/QuillaryError.h"
#include "store/LibraryStore.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <typeinfo>

using namespace quillary;
using quillary::test::runTask;
using quillary::test::waitUntil;

namespace {

const QJsonArray kServiceBlocks{QJsonObject{{"speaker", "A"}, {"start", 0.5}, {"text", "Service"}},
                                QJsonObject{{"start", 2.0}, {"text", "text"}}};

QList<TranscriptBlock> blocksOf(const QJsonArray &array)
{
    return TranscriptBlock::listFromJson(array);
}

// Pasted notes past the size whose start is offered: quotes, tabs, backslashes, accents and a
// surrogate pair on every line, and a control character.
QString longPlainText()
{
    QString text;
    for (int i = 0; text.size() < 2 * kSourceHeadFromBytes; ++i)
        text += QStringLiteral("Line %1: \"we talked\"\tabout the caf\u00e9 \U0001F331 and the \\river\\.\n").arg(i);
    text += QChar(0x01);
    return text;
}

QCoro::Task<void> updateAndFlag(APIClient *client, QString itemId, QString text, bool *done)
{
    QCoro::Task<void> saving = client->updateItemTranscript(itemId, text);
    co_await std::move(saving);
    *done = true;
}

class SourceEndpoint : public test::EndpointTest {
protected:
    void SetUp() override
    {
        EndpointTest::SetUp();
        store = localStore();
        addItem(QStringLiteral("item 1"));
        service().state().endpoints.streams.sources[accountId() + QStringLiteral(" item 1")] =
            dev::DevSource{QStringLiteral("Service text"), 7, kServiceBlocks};
    }

    QString saveDraft(const QString &text)
    {
        return store->writeBlocking([&](Database &db) { return store->saveLocalDraft(db, QStringLiteral("item 1:source"), text); });
    }
    void markSent(const QString &token)
    {
        store->writeBlocking([&](Database &db) { store->markDraftSent(db, QStringLiteral("item 1:source"), token); });
    }
    void storeSource(const QString &itemId, const QString &text, const std::optional<QJsonArray> &blocks)
    {
        store->writeBlocking([&](Database &db) { store->saveSourceAndTranscript(db, itemId, text, std::nullopt, blocks); });
    }
    std::optional<QString> storedSource(const QString &itemId = QStringLiteral("item 1"))
    {
        return store->readBlocking([&](Database &db) { return store->docBody(db, itemId); });
    }
    std::optional<QJsonArray> storedBlocks(const QString &itemId = QStringLiteral("item 1"))
    {
        return runTask(store->transcriptBlocks(itemId));
    }
    void serveSource(const QString &text, const QJsonArray &blocks = {})
    {
        service().state().endpoints.streams.sources[accountId() + QStringLiteral(" item 1")] = dev::DevSource{text, 7, blocks};
    }
    SourceState fetchWithStart(QList<QString> *starts)
    {
        return runTask(fetchSourceStateWithHead(&client(), QStringLiteral("item 1"), [starts](const QString &start) { starts->append(start); }));
    }
    SourceState fetch(const QString &itemId = QStringLiteral("item 1"))
    {
        return runTask(client().fetchSourceState(itemId));
    }

    LibraryStore *store = nullptr;
};

} // namespace

TEST_F(SourceEndpoint, ServiceAnswerIsShownStoredAndLosesItsRevision)
{
    const SourceState state = fetch();
    EXPECT_EQ(state.transcript, QStringLiteral("Service text"));
    EXPECT_EQ(state.transcriptionStatus, QStringLiteral("done"));
    EXPECT_FALSE(state.autoTransform);
    EXPECT_FALSE(state.revision.has_value());
    EXPECT_EQ(state.transcriptBlocks, blocksOf(kServiceBlocks));
    EXPECT_EQ(storedSource(), QStringLiteral("Service text"));
    ASSERT_TRUE(storedBlocks().has_value());
    EXPECT_EQ(blocksOf(*storedBlocks()), blocksOf(kServiceBlocks));
    const auto request = lastRequest("GET", "/api/items/item%201/source");
    ASSERT_TRUE(request.has_value());
    EXPECT_TRUE(request->rawQuery.isEmpty());
}

TEST_F(SourceEndpoint, LocalDraftsAgainstTheAnswer)
{
    // Pending: the draft is shown while the service's text and blocks still reach the store.
    storeSource(QStringLiteral("item 1"), QStringLiteral("Old saved"), std::nullopt);
    const QString token = saveDraft(QStringLiteral("Local text"));
    EXPECT_EQ(fetch().transcript, QStringLiteral("Local text"));
    EXPECT_EQ(storedSource(), QStringLiteral("Old saved"));
    EXPECT_TRUE(storedBlocks().has_value());

    // Confirmed before the request and untouched since: the service's text wins.
    markSent(token);
    EXPECT_EQ(fetch().transcript, QStringLiteral("Service text"));
}

// A long plain text offers its start once, while the rest is decoded; the call still ends with the
// whole text, which alone is stored. A short text, speaker blocks (shown instead of the text) and
// a local edit (shown instead of the service's text) offer nothing.
TEST_F(SourceEndpoint, ALongPlainTextOffersItsStartOnceAndTheWholeIsStored)
{
    const QString text = longPlainText();
    struct Case {
        const char *name;
        QString served;
        QJsonArray blocks;
        bool localEdit;
        bool offered;
    };
    const std::vector<Case> cases = {
        {"long plain text", text, {}, false, true},
        {"short text", QStringLiteral("Service text"), {}, false, false},
        {"speaker blocks", text, kServiceBlocks, false, false},
        {"local edit", text, {}, true, false},
    };
    for (const Case &c : cases) {
        serveSource(c.served, c.blocks);
        if (c.localEdit)
            saveDraft(QStringLiteral("Local text"));
        QList<QString> starts;
        const SourceState state = fetchWithStart(&starts);
        EXPECT_EQ(state.transcript, c.localEdit ? QStringLiteral("Local text") : c.served) << c.name;
        if (c.offered) {
            ASSERT_EQ(starts.size(), 1) << c.name;
            EXPECT_EQ(starts.first(), text.left(kSourceHeadChars)) << c.name;
        } else {
            EXPECT_TRUE(starts.isEmpty()) << c.name;
        }
        EXPECT_TRUE(waitUntil([&] { return storedSource() == c.served; })) << c.name << ": the whole text is stored";
    }
}

// A long answer that is malformed past its start, or cut on the way, ends exactly as it does
// without the start offered (the same error, the same fallback), and stores nothing.
TEST_F(SourceEndpoint, ALongAnswerMalformedOrCutEndsAsWithoutItsStartAndStoresNothing)
{
    const QString text = longPlainText();
    serveSource(text);
    const QByteArray whole = QJsonDocument(QJsonObject{{"auto_transform", false}, {"revision", 7}, {"transcript", text}})
                                 .toJson(QJsonDocument::Compact);
    // Late in the text, far past its start: a \u escape that is not hex, a broken UTF-8 sequence.
    const qsizetype late = whole.lastIndexOf("river");
    ASSERT_GT(late, whole.size() / 2);
    QByteArray badEscape = whole;
    badEscape.replace(late, 5, "ri\\u12G4r");
    QByteArray badUtf8 = whole;
    badUtf8.replace(late, 5, "ri\xc3(r");
    const auto serve = [this](const QByteArray &body) {
        service().faults().respondNext("GET", "/api/items/item%201/source", dev::HttpResponse{200, {{"Content-Type", "application/json"}}, body});
    };
    struct Case {
        const char *name;
        QByteArray body; // served whole; none: the answer is cut on the way
        bool startOffered;
    };
    const std::vector<Case> cases = {
        {"cut short of its end", whole.left(whole.size() - 20), false},
        {"bad escape late in the text", badEscape, true},
        {"bad UTF-8 late in the text", badUtf8, true},
        {"more after the object", whole + "{}", false},
        {"cut on the way", {}, false},
    };
    const auto outcome = [](const std::function<SourceState()> &fetching) -> std::string {
        try {
            const SourceState state = fetching();
            return "answered: " + state.transcript.value_or(QString()).left(40).toStdString();
        } catch (const std::exception &e) {
            return typeid(e).name() + std::string(": ") + e.what();
        }
    };
    for (const Case &c : cases) {
        // A cut answer may be sent again by the network stack (a request whose connection
        // closed before it read anything is resent on a new one); the retry is cut the same
        // way, so the fetch still ends with the cut answer's failure and stores nothing.
        const auto fault = [&] {
            service().faults().clear();
            if (c.body.isEmpty())
                service().faults().truncateAnswerNext("GET", "/api/items/item%201/source", whole.size() / 2,
                                                      dev::FaultInjector::Always);
            else
                serve(c.body);
        };
        fault();
        const std::string without = outcome([&] { return fetch(); });
        if (!c.body.isEmpty()) {
            // The very error the whole answer gives when Qt's parser reads it all.
            EXPECT_EQ(without, outcome([&] { return SourceState::fromJson(parseJsonObject(c.body)); })) << c.name;
        }
        fault();
        QList<QString> starts;
        const std::string with = outcome([&] { return fetchWithStart(&starts); });
        EXPECT_EQ(with, without) << c.name;
        EXPECT_EQ(with.rfind("answered", 0), std::string::npos) << c.name << ": " << with;
        EXPECT_EQ(starts.size(), c.startOffered ? 1 : 0) << c.name;
        if (!starts.isEmpty()) {
            EXPECT_EQ(starts.first(), text.left(kSourceHeadChars)) << c.name;
        }
        ASSERT_TRUE(store->finishPendingWork(std::chrono::seconds(10)));
        EXPECT_EQ(storedSource(), std::nullopt) << c.name;
    }
    service().faults().clear();
}

TEST_F(SourceEndpoint, DecodingIsStrict)
{
    struct Case {
        QByteArray body;
        bool decodes;
    };
    const std::vector<Case> cases = {
        {R"({"transcript":"t"})", false},
        {R"({"autoTransform":"yes"})", false},
        {R"({"auto_transform":true,"transcript_blocks":[{"text":"no start"}]})", false},
        {R"({"autoTransform":true,"transcriptionStatus":"queued","transformFailedAt":"x"})", true},
        {R"({"auto_transform":false,"transform_skipped_reason":"short"})", true},
    };
    for (const Case &c : cases) {
        service().faults().respondNext("GET", "/api/items/item%201/source",
                                       dev::HttpResponse{200, {{"Content-Type", "application/json"}}, c.body});
        if (c.decodes) {
            EXPECT_NO_THROW(fetch()) << c.body.toStdString();
        } else {
            expectThrow<DecodeError>([this] { fetch(); });
        }
    }
}

TEST_F(SourceEndpoint, RefusalsAreThrownOtherFailuresFallBackToTheCache)
{
    const SourceState online = fetch();
    struct Case {
        int status;
        QJsonObject body;
        bool thrown;
    };
    const std::vector<Case> cases = {
        {400, {{"error", "bad_request"}}, true},
        {403, {{"error", "email_verification_required"}}, true},
        {404, {{"error", "not_found"}}, false},
        {503, {{"error", "maintenance"}}, false},
    };
    for (const Case &c : cases) {
        service().faults().failNext("GET", "/api/items/item%201/source", c.status, c.body);
        if (c.thrown) {
            EXPECT_EQ(expectThrow<APIError>([this] { fetch(); }).status(), c.status);
        } else {
            EXPECT_EQ(fetch(), online) << c.status;
        }
    }
}

TEST_F(SourceEndpoint, OfflineStandIns)
{
    addItem(QStringLiteral("stored"));
    addItem(QStringLiteral("drafted"));
    fetch(); // leaves a cached answer for item 1
    fetch(QStringLiteral("drafted"));
    storeSource(QStringLiteral("stored"), QStringLiteral("Stored text"), kServiceBlocks);
    store->writeBlocking([&](Database &db) { return store->saveLocalDraft(db, QStringLiteral("drafted:source"), QStringLiteral("Offline edit")); });
    goOffline();

    SourceState cached = fetch();
    EXPECT_EQ(cached.transcript, QStringLiteral("Service text"));
    EXPECT_FALSE(cached.revision.has_value());
    EXPECT_EQ(cached.transcriptBlocks, blocksOf(kServiceBlocks));
    EXPECT_EQ(fetch(QStringLiteral("drafted")).transcript, QStringLiteral("Offline edit"));

    SourceState expected;
    expected.transcript = QStringLiteral("Stored text");
    expected.transcriptBlocks = blocksOf(kServiceBlocks);
    EXPECT_EQ(fetch(QStringLiteral("stored")), expected);

    const auto error = expectThrow<TransportError>([this] { fetch(QStringLiteral("nothing")); });
    EXPECT_EQ(error.code(), TransportError::Code::notConnectedToInternet);
}

// A read that its caller gave up, or that the client's shutdown ended, does not go on to answer
// the copies kept for offline reading (nor wait on the store for them).
TEST_F(SourceEndpoint, ACancelledReadEndsWithoutTheKeptCopies)
{
    fetch(); // leaves a cached answer and the stored text
    CancelSource givenUp;
    givenUp.cancel();
    expectThrow<CancelledError>([&] { runTask(client().fetchSourceState(QStringLiteral("item 1"), givenUp.token())); });
    client().shutDown();
    expectThrow<CancelledError>([this] { fetch(); });
}

TEST_F(SourceEndpoint, LocalStateFromTheStoreAlone)
{
    EXPECT_FALSE(runTask(client().localSourceState(QStringLiteral("item 1"))).has_value());
    storeSource(QStringLiteral("item 1"), QStringLiteral("Saved"), kServiceBlocks);
    SourceState saved;
    saved.transcript = QStringLiteral("Saved");
    saved.transcriptBlocks = blocksOf(kServiceBlocks);
    EXPECT_EQ(runTask(client().localSourceState(QStringLiteral("item 1"))), saved);
    // An unsent edit replaces the text; the stored blocks stay, as in the offline answer.
    saveDraft(QStringLiteral("Drafted"));
    SourceState drafted = saved;
    drafted.transcript = QStringLiteral("Drafted");
    EXPECT_EQ(runTask(client().localSourceState(QStringLiteral("item 1"))), drafted);
    EXPECT_TRUE(service().requestLog().matching("GET", "/api/items/item%201/source").isEmpty());
}

TEST_F(SourceEndpoint, UpdateSavesThenKeepsTheTextUnlessTheStoreWasWiped)
{
    storeSource(QStringLiteral("item 1"), QStringLiteral("Before"), kServiceBlocks);
    runTask(client().updateItemTranscript(QStringLiteral("item 1"), QStringLiteral("Corrected")));
    const auto request = lastRequest("PATCH", "/api/items/item%201/source");
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(bodyOf(*request), (QJsonObject{{"transcript", "Corrected"}}));
    EXPECT_EQ(storedSource(), QStringLiteral("Corrected"));
    EXPECT_FALSE(storedBlocks().has_value());
    EXPECT_EQ(fetch().transcript, QStringLiteral("Corrected"));

    // A sign-out while the save is on its way: the emptied store stays empty.
    service().faults().delay("PATCH", "/api/items/item%201/source", 300, 1);
    bool done = false;
    auto saving = updateAndFlag(&client(), QStringLiteral("item 1"), QStringLiteral("Late"), &done);
    ASSERT_TRUE(waitUntil([this] { return service().requestLog().matching("PATCH", "/api/items/item%201/source").size() == 2; }));
    runTask(store->wipe());
    ASSERT_TRUE(waitUntil([&done] { return done; }));
    EXPECT_FALSE(storedSource().has_value());

    // Refused saves reach the caller and store nothing.
    service().faults().failNext("PATCH", "/api/items/item%201/source", 400, QJsonObject{{"error", "bad_request"}});
    expectThrow<APIError>([this] { runTask(client().updateItemTranscript(QStringLiteral("item 1"), QStringLiteral("No"))); });
    EXPECT_FALSE(storedSource().has_value());
}

// The answer kept for offline reading predates a save; a read that fails after the save must
// answer the saved text, with or without a local store, never the replaced one.
TEST_F(SourceEndpoint, AFailedReadAfterASaveAnswersTheSavedText)
{
    for (const bool withStore : {true, false}) {
        SCOPED_TRACE(withStore ? "with store" : "without store");
        if (!withStore) {
            withoutStore();
        }
        runTask(client().updateItemTranscript(QStringLiteral("item 1"), QStringLiteral("Service text")));
        service().state().endpoints.streams.sources[accountId() + QStringLiteral(" item 1")] =
            dev::DevSource{QStringLiteral("Service text"), 7, kServiceBlocks};
        ASSERT_EQ(fetch().transcript, QStringLiteral("Service text")); // kept for offline reading

        runTask(client().updateItemTranscript(QStringLiteral("item 1"), QStringLiteral("Corrected")));
        service().faults().failNext("GET", "/api/items/item%201/source", 503, QJsonObject{{"error", "maintenance"}});
        const SourceState after = fetch();
        EXPECT_EQ(after.transcript, QStringLiteral("Corrected"));
        EXPECT_FALSE(after.transcriptBlocks.has_value()); // the old text's blocks went with it
        EXPECT_EQ(after.transcriptionStatus, QStringLiteral("done"));
    }
}
