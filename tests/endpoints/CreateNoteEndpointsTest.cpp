/*
 * Checks how notes are created, as outputs of an item and as standalone notes. An item note is
 * kept in the store and queued under its client id before it is sent; success completes the
 * operation, a failure worth retrying leaves it queued, and a refusal blocks it and throws. A
 * replay, marked by the last argument, throws on failure and leaves the queue to its caller. The
 * tests compare the request log, the service's state, the local store and the queue after each
 * call.
 */
#include "WriteEndpointFixture.h"

#include "api/TransportError.h"
#include "platform/QuillaryError.h"

using namespace quillary;
using quillary::test::runTask;

namespace {

class CreateEndpoints : public test::WriteEndpointTest {
protected:
    void SetUp() override
    {
        WriteEndpointTest::SetUp();
        addItem(QStringLiteral("i/1"));
    }

    // Keeps the order in which the store returns the notes, which the offline test relies on when
    // it expects the older note first.
    QStringList storedNoteIds()
    {
        QStringList ids;
        for (const ItemNote &note : runTask(store().cachedOutputs("i/1"))) {
            ids.append(note.id);
        }
        return ids;
    }
    // The slash in the id i/1 has to arrive as %2F; left as it is, it would split the id into two
    // path segments.
    static constexpr const char *kPath = "/api/items/i%2F1/outputs";
};

} // namespace

TEST_F(CreateEndpoints, ANoteIsStoredAndQueuedThenSentUnderItsClientId)
{
    const QString id = runTask(client().createItemNote("i/1", "# Heading\nbody", std::nullopt, false));
    const QJsonObject body = bodyOf(*lastRequest("POST", kPath));
    // QJsonObject returns its keys sorted, so comparing the list proves that exactly these two
    // fields were sent.
    EXPECT_EQ(body.keys(), (QStringList{"id", "markdown"}));
    EXPECT_EQ(body.value("markdown"), "# Heading\nbody");
    EXPECT_EQ(body.value("id").toString(), id);
    EXPECT_EQ(id, id.toLower());
    EXPECT_FALSE(QUuid::fromString(id).isNull());

    ASSERT_NE(serviceDocument(id), nullptr);
    EXPECT_EQ(serviceDocument(id)->revision, 0);
    // A created note starts at revision 0 with the sent text as its base, which is what the first
    // save needs to name the version it builds on.
    EXPECT_EQ(storedDoc(id)->revision, 0);
    EXPECT_EQ(storedDoc(id)->base, QStringLiteral("# Heading\nbody"));
    EXPECT_FALSE(draft(id)->pending);
    EXPECT_TRUE(queued().isEmpty()) << "completed";

    // The first save builds on that revision and is taken.
    runTask(client().saveItemOutput("i/1", id, "# Heading\nbody, edited", false, false, QDateTime::currentDateTimeUtc()));
    EXPECT_EQ(serviceDocument(id)->revision, 1);
    EXPECT_TRUE(replacements().isEmpty());
}

TEST_F(CreateEndpoints, OfflineNotesAreKeptLocallyEachUnderItsOwnOperation)
{
    goOffline();
    const QString a = runTask(client().createItemNote("i/1", "note a", std::nullopt, false));
    const QString b = runTask(client().createItemNote("i/1", "note b", std::nullopt, false));
    EXPECT_NE(a, b);
    EXPECT_EQ(storedNoteIds(), (QStringList{a, b}));
    ASSERT_EQ(queued().size(), 2);
    EXPECT_EQ(queued()[0].kind, OpQueue::Kind::createItemNote);
    // The client id is part of the key, so two new notes never replace each other in the queue,
    // unlike repeated saves of one document, which share a key.
    EXPECT_EQ(queued()[0].key, QStringLiteral("createItemNote:") + a);
    EXPECT_EQ(queued()[0].payload, (OpQueue::Payload{{"itemId", "i/1"}, {"markdown", "note a"}, {"clientId", a}}));

    // The replay of one of them failing again replaces nothing and throws.
    expectThrow<TransportError>([&] { runTask(client().createItemNote("i/1", "note a", a, true)); });
    EXPECT_EQ(queued().size(), 2);

    // Back online, the replay creates it; its own operation is the replay's to complete.
    service().resumeListening();
    EXPECT_EQ(runTask(client().createItemNote("i/1", "note a", a, true)), a);
    EXPECT_EQ(queued().size(), 2);
    EXPECT_EQ(storedDoc(a)->revision, 0);
}

TEST_F(CreateEndpoints, RefusalsBlockTheOperationAndAreReported)
{
    struct Case {
        const char *name;
        std::function<void(dev::DevService &)> fault;
        bool fromQueue;
        std::optional<QString> blocked; // none: not queued
    };
    const auto refuse = [](dev::DevService &s) {
        s.faults().failNext("POST", kPath, 409, QJsonObject{{"error", "note_limit_reached"}});
    };
    // The request succeeds with status 200 but names no created output, and the client has to
    // treat that as a refusal too.
    const auto noId = [](dev::DevService &s) { s.faults().failNext("POST", kPath, 200, QJsonObject{{"ok", true}}); };
    const Case cases[] = {
        {"note limit", refuse, false, QString("note_limit")},
        {"answer without output_id", noId, false, QString("rejected_0")},
        {"answer without output_id, replayed", noId, true, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All the cases use the id client-1, so an operation left by one case would be counted in
        // the next.
        queue().reset();
        // Diagnostics pile up over the cases; remembering the count lets mid() below pick out the
        // events of this case alone.
        const qsizetype eventsBefore = diagnostics->names().size();
        c.fault(service());
        bool threw = false;
        try {
            runTask(client().createItemNote("i/1", "text", QString("client-1"), c.fromQueue));
        } catch (const QuillaryError &) {
            threw = true;
        }
        EXPECT_TRUE(threw);
        ASSERT_EQ(queued().size(), c.blocked ? 1 : 0);
        if (c.blocked) {
            EXPECT_EQ(queued()[0].blocked, c.blocked);
            EXPECT_EQ(queued()[0].key, QStringLiteral("createItemNote:client-1"));
        }
        // A replay reports nothing and queues nothing here: it only throws, and its caller holds
        // the operation.
        EXPECT_EQ(diagnostics->names().mid(eventsBefore),
                  c.fromQueue ? QStringList{} : QStringList{"api.child_create.refused"});
    }
}

TEST_F(CreateEndpoints, AFailureWorthRetryingLeavesItQueuedAndAWipeLeavesNothing)
{
    service().faults().failNext("POST", kPath, 503, QJsonObject{{"error", "down"}});
    // The caller gets the id back as if the note had been created, because the queued operation,
    // which is not blocked, will still send it.
    EXPECT_EQ(runTask(client().createItemNote("i/1", "kept", QString("c-2"), false)), QStringLiteral("c-2"));
    ASSERT_EQ(queued().size(), 1);
    EXPECT_FALSE(queued()[0].blocked.has_value());
    EXPECT_TRUE(storedNoteIds().contains("c-2"));

    queue().reset();
    // The request is left without an answer, so the wipe below falls between sending and failing.
    service().faults().hangNext("POST", kPath);
    auto creating = client().createItemNote("i/1", "lost", QString("c-3"), false);
    // Waits for the second request because the one answered with 503 is already in the log;
    // waiting for one would let the wipe run before this note is sent.
    ASSERT_TRUE(test::waitUntil([&] { return service().requestLog().matching("POST", kPath).size() == 2; }));
    wipeStore();
    goOffline();
    EXPECT_EQ(runTask(std::move(creating)), QStringLiteral("c-3"));
    // The operation queued before sending stays; the failure after the wipe adds nothing.
    ASSERT_EQ(queued().size(), 1);
    EXPECT_FALSE(storedDoc("c-3").has_value());
}

TEST_F(CreateEndpoints, AStandaloneNoteSendsOnlyWhatItIsGiven)
{
    runTask(client().createFolder("For notes", std::nullopt));
    QString folder;
    // createFolder's result is not used here, so the id is looked up in the service's state by the
    // folder's name.
    for (const dev::DevFolder &f : service().state().folders) {
        if (f.name == QLatin1String("For notes")) {
            folder = f.id;
        }
    }
    ASSERT_FALSE(folder.isEmpty());
    struct Case {
        const char *name;
        std::optional<QString> folderId;
        std::optional<QString> id;
        QJsonObject body;
    };
    // A value that is not given leaves its key out of the body; it is not sent as null.
    const Case cases[] = {
        {"neither", std::nullopt, std::nullopt, QJsonObject{}},
        {"id only", std::nullopt, QString("0b4e1c9a-3f6d-4a2b-8e7c-1d2f3a4b5c6d"), QJsonObject{{"id", "0b4e1c9a-3f6d-4a2b-8e7c-1d2f3a4b5c6d"}}},
        {"both", folder, QString("7f3c2a10-9b8e-4d6f-a5c4-b3a2918f7e6d"), QJsonObject{{"folder_id", folder}, {"id", "7f3c2a10-9b8e-4d6f-a5c4-b3a2918f7e6d"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString created = runTask(client().createNote(c.folderId, c.id));
        EXPECT_EQ(bodyOf(*lastRequest("POST", "/api/notes")), c.body);
        if (c.id) {
            EXPECT_EQ(created, *c.id);
        }
        ASSERT_NE(service().state().findItem(accountId(), created), nullptr);
        EXPECT_EQ(service().state().findItem(accountId(), created)->folderIds, c.folderId ? QStringList{*c.folderId} : QStringList{});
    }
    // A 200 answer with only an id field does not name the note in the way createNote reads it, so
    // decoding has to fail even though the request went through.
    service().faults().failNext("POST", "/api/notes", 200, QJsonObject{{"id", "x"}});
    expectThrow<DecodeError>([&] { runTask(client().createNote(std::nullopt, std::nullopt)); });
}
