/*
 * Checks the sender that replays queued writes against the in-process service. The first test
 * calls it directly, online and then offline, where each write must throw and leave the queue
 * empty. The second lets OpReplay drive it, cuts the connection while a write is unanswered and
 * looks at what the queue holds afterwards.
 */
#include "../endpoints/EndpointFixture.h"

#include "api/TransportError.h"
#include "store/LibraryStore.h"
#include "store/OpQueue.h"
#include "sync/APIOpSender.h"
#include "sync/OpReplay.h"

using namespace quillary;
using quillary::test::runTask;

namespace {

class APIOpSenderTest : public test::EndpointTest {
protected:
    void SetUp() override
    {
        EndpointTest::SetUp();
        // The renames and the lookup of the item's title below need this item to exist.
        addItem(QStringLiteral("i1"));
    }
};

using Kind = OpQueue::Kind;
using Payload = OpQueue::Payload;

// One queued write of a kind that is taken out of the queue while it is sent.
struct TakenOutWrite {
    const char *name;
    Kind kind;
    // Empty for a saved link: without a key, a newer write never takes the place of an older one.
    std::optional<QString> key;
    QByteArray path;
    // The write that is in flight when the connection drops.
    Payload first;
    // Queued under the same key while the first is still unanswered; its payload differs, so the
    // check can tell which of the two survived.
    Payload newer;
};

const std::vector<TakenOutWrite> &takenOutWrites()
{
    static const std::vector<TakenOutWrite> writes{
        {"pin", Kind::pin, OpQueue::pinKey("i1"), "/api/items/i1/pin", {{"itemId", "i1"}, {"pinned", "1"}}, {{"itemId", "i1"}, {"pinned", "0"}}},
        {"folder move", Kind::moveFolder, OpQueue::folderKey("i1"), "/api/items/i1/folders", {{"itemId", "i1"}, {"folderId", "f1"}},
         {{"itemId", "i1"}, {"folderId", "f2"}}},
        {"saved link", Kind::saveUrl, std::nullopt, "/api/analyze", {{"url", "https://example.com/first"}, {"adapt", "0"}},
         {{"url", "https://example.com/newer"}, {"adapt", "0"}}},
    };
    return writes;
}

QList<Payload> payloads(const QList<OpQueue::Op> &ops)
{
    // Keeps the queue's order, so comparing the result also checks the place a write returned to.
    QList<Payload> result;
    for (const OpQueue::Op &op : ops) {
        result << op.payload;
    }
    return result;
}

} // namespace

TEST_F(APIOpSenderTest, ReplayedWritesAreSentAsFinalAndThrowInsteadOfQueueing)
{
    // The note gets the id the caller chose, and the edit that follows is addressed by that same
    // id.
    APIOpSender sender(client());
    const QString id = runTask(sender.createItemNote("i1", "a note", QString("c0ffee00-0000-4000-8000-000000000009")));
    EXPECT_EQ(id, QStringLiteral("c0ffee00-0000-4000-8000-000000000009"));
    runTask(sender.saveItemOutput("i1", id, "a note, edited", QDateTime::currentDateTimeUtc()));
    EXPECT_EQ(bodyOf(*lastRequest("PATCH", "/api/items/i1/outputs/c0ffee00-0000-4000-8000-000000000009")).value("finalize"), true);
    runTask(sender.renameItem("i1", "Renamed"));
    EXPECT_EQ(service().state().findItem(accountId(), "i1")->customTitle, QStringLiteral("Renamed"));

    goOffline();
    // Each call is wrapped in a function so that it starts inside EXPECT_THROW, under the trace
    // that names it.
    const std::vector<std::pair<const char *, std::function<QCoro::Task<void>()>>> writes{
        {"saveItemOutput", [&] { return sender.saveItemOutput("i1", "c0ffee00-0000-4000-8000-000000000009", "offline", QDateTime::currentDateTimeUtc()); }},
        {"saveNote", [&] { return sender.saveNote("i1", "offline", QDateTime::currentDateTimeUtc()); }},
        {"renameItem", [&] { return sender.renameItem("i1", "Offline"); }},
        {"deleteItem", [&] { return sender.deleteItem("i1", false, QString("11111111-2222-4333-8444-555555555555")); }},
        {"analyzeText", [&] { return sender.analyzeText("A text long enough to be saved.", false); }},
        {"setItemPinned", [&] { return sender.setItemPinned("i1", true); }},
        {"addItemToFolders", [&] { return sender.addItemToFolders("i1", "f1"); }},
        {"analyzeURL", [&] { return sender.analyzeURL("https://example.com/a", false); }},
    };
    for (const auto &[name, write] : writes) {
        SCOPED_TRACE(name);
        EXPECT_THROW(runTask(write()), TransportError);
    }
    // Kept out of the list because its task returns a QString, while the list holds tasks without
    // a value.
    EXPECT_THROW(runTask(sender.createItemNote("i1", "offline", QString("client-10"))), TransportError);
    // A write that queued itself on failure would show up here; putting it back is left to the
    // replay run.
    EXPECT_TRUE(queue().ops().isEmpty());
}

// The run that took a write out decides what becomes of it when its connection drops: it goes
// back unless the user queued a newer write of its key meanwhile, and not at all once the
// session it was sent in has ended (another account's queue never receives it).
TEST_F(APIOpSenderTest, AWriteWhoseConnectionDropsDuringAReplayIsSettledByTheRun)
{
    enum class During { userQueuesNewer, accountChanges };
    for (const During during : {During::userQueuesNewer, During::accountChanges}) {
        for (const TakenOutWrite &write : takenOutWrites()) {
            SCOPED_TRACE(std::string(write.name) + (during == During::userQueuesNewer ? ", newer write" : ", account change"));
            // Each of the six rounds starts clean: the round before left a write queued and the
            // service offline. Clearing the log matters too, or the wait below could be satisfied
            // by an earlier round's request to the same path.
            queue().reset();
            service().resumeListening();
            service().requestLog().clear();
            queue().enqueue(write.kind, write.key, write.first);
            // Set before the replay starts, so that its request is the one left without an answer.
            service().faults().hangNext("POST", QString::fromLatin1(write.path));

            APIOpSender sender(client());
            QCoro::Task<void> replay = OpReplay::replay(queue(), sender, localStore(), true);
            // Once the service has logged the request, the write is out of the queue and in
            // flight. Queueing the newer one earlier could replace the first before it was ever
            // sent.
            ASSERT_TRUE(test::waitUntil([&] { return !service().requestLog().matching("POST", write.path).isEmpty(); }));
            if (during == During::accountChanges) {
                // Ends the session the first write was sent in; the newer write queued next then
                // belongs to the following one.
                queue().reset();
            }
            queue().enqueue(write.kind, write.key, write.newer);
            // The service goes away with the request unanswered.
            goOffline();
            // The run settles the write only after its request fails, so it has to finish before
            // the queue is read.
            runTask(std::move(replay));

            // For a pin, only the newer payload with pinned "0" remains, in both cases. A saved
            // link leaves first and newer when the user queued again, but just newer after the
            // account change.
            QList<Payload> expected{write.newer};
            if (during == During::userQueuesNewer && !write.key) {
                // A saved link has no key: both saves stay, the first one back in its place.
                expected.prepend(write.first);
            }
            EXPECT_EQ(payloads(queue().ops()), expected);
            // A failed run must also clear its running mark.
            EXPECT_FALSE(queue().replaying());
        }
    }
}
