#include "../endpoints/EndpointFixture.h"

#include "api/TransportError.h"
#include "store/LibraryStore.h"
#include "store/OpQueue.h"
#include "sync/APIOpSender.h"

using namespace quillary;
using quillary::test::runTask;

namespace {

class APIOpSenderTest : public test::EndpointTest {
protected:
    void SetUp() override
    {
        EndpointTest::SetUp();
        OpQueue::shared().reset();
        addItem(QStringLiteral("i1"));
    }
    void TearDown() override
    {
        OpQueue::shared().reset();
        EndpointTest::TearDown();
    }
};

} // namespace

TEST_F(APIOpSenderTest, ReplayedWritesAreSentAsFinalAndThrowInsteadOfQueueing)
{
    APIOpSender sender(client());
    const QString id = runTask(sender.createItemNote("i1", "a note", QString("client-9")));
    EXPECT_EQ(id, QStringLiteral("client-9"));
    runTask(sender.saveItemOutput("i1", id, "a note, edited", QDateTime::currentDateTimeUtc()));
    EXPECT_EQ(bodyOf(*lastRequest("PATCH", "/api/items/i1/outputs/client-9")).value("finalize"), true);
    runTask(sender.renameItem("i1", "Renamed"));
    EXPECT_EQ(service().state().findItem(accountId(), "i1")->customTitle, QStringLiteral("Renamed"));

    goOffline();
    const std::vector<std::pair<const char *, std::function<QCoro::Task<void>()>>> writes{
        {"saveItemOutput", [&] { return sender.saveItemOutput("i1", "client-9", "offline", QDateTime::currentDateTimeUtc()); }},
        {"saveNote", [&] { return sender.saveNote("i1", "offline", QDateTime::currentDateTimeUtc()); }},
        {"renameItem", [&] { return sender.renameItem("i1", "Offline"); }},
        {"deleteItem", [&] { return sender.deleteItem("i1", false, QString("11111111-2222-4333-8444-555555555555")); }},
        {"analyzeText", [&] { return sender.analyzeText("A text long enough to be saved.", false); }},
    };
    for (const auto &[name, write] : writes) {
        SCOPED_TRACE(name);
        EXPECT_THROW(runTask(write()), TransportError);
    }
    EXPECT_THROW(runTask(sender.createItemNote("i1", "offline", QString("client-10"))), TransportError);
    EXPECT_TRUE(OpQueue::shared().ops().isEmpty());
}
