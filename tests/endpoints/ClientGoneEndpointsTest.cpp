/*
 * Checks that a call ends as cancelled, with no request sent, when its client is destroyed while
 * the store is still working for it. A table holds the calls in one common shape, so a single test
 * can go through them. Each round blocks the store's worker, starts the call on a client of its
 * own, destroys that client and only then lets the worker go on; that order is what puts the call
 * in the state under test.
 */
#include "EndpointFixture.h"

#include "endpoints/SourceState.h"
#include "platform/QuillaryError.h"
#include "store/LibraryStore.h"
#include "support/StoreWorkerGate.h"

#include <functional>

using namespace quillary;

namespace {

// Drops the result so that calls of different types fit one table. The task is taken by value and
// lives in this coroutine's frame until it ends, and an exception from it passes through to
// whoever awaits the wrapper.
template <typename T>
QCoro::Task<void> endedCall(QCoro::Task<T> call)
{
    co_await std::move(call);
}

struct GoneCase {
    const char *name;
    std::function<QCoro::Task<void>(APIClient &)> start;
};

QDateTime editTime()
{
    return QDateTime::fromString(QStringLiteral("2026-01-01T00:00:00Z"), Qt::ISODate);
}

// Every call that waits for the store before it uses its client (to build or send its request,
// or to read its services); each starts with the store's worker held busy.
const QList<GoneCase> &goneCases()
{
    static const QList<GoneCase> cases{
        {"source read", [](APIClient &c) { return endedCall(c.fetchSourceState(QStringLiteral("item 1"))); }},
        {"outputs read", [](APIClient &c) { return endedCall(c.fetchItemOutputs(QStringLiteral("item 1"), true)); }},
        {"transcript update",
         [](APIClient &c) { return endedCall(c.updateItemTranscript(QStringLiteral("item 1"), QStringLiteral("fixed"))); }},
        {"rename", [](APIClient &c) { return endedCall(c.renameItem(QStringLiteral("item 1"), QStringLiteral("New"), false)); }},
        {"output creation",
         [](APIClient &c) {
             return endedCall(c.createItemNote(QStringLiteral("item 1"), QStringLiteral("# New"), std::nullopt, false));
         }},
        {"queued output creation",
         [](APIClient &c) {
             return endedCall(c.createItemNote(QStringLiteral("item 1"), QStringLiteral("# New"), QStringLiteral("c1"), true));
         }},
        {"note creation", [](APIClient &c) { return endedCall(c.createNote(std::nullopt, std::nullopt)); }},
        {"output save",
         [](APIClient &c) {
             return endedCall(c.saveItemOutput(QStringLiteral("item 1"), QStringLiteral("d1"), QStringLiteral("text"), false,
                                               false, editTime()));
         }},
        {"note save",
         [](APIClient &c) {
             return endedCall(c.saveNote(QStringLiteral("n1"), QStringLiteral("text"), false, false, editTime()));
         }},
        {"note patch",
         [](APIClient &c) {
             return endedCall(c.patchNote(QStringLiteral("n1"), QStringLiteral("text"), false, QStringLiteral("n1:source"),
                                          editTime()));
         }},
    };
    return cases;
}

class ClientGoneEndpoints : public test::EndpointTest {};

// The client's owner may go while the store still works for one of its calls: the call then
// ends as cancelled and sends nothing, instead of resuming in a freed client.
TEST_F(ClientGoneEndpoints, ACallWhoseClientWentWhileTheStoreWorkedForItSendsNothing)
{
    addItem(QStringLiteral("item 1"));
    LibraryStore *store = localStore();
    ASSERT_NE(store, nullptr);
    for (const GoneCase &gone : goneCases()) {
        SCOPED_TRACE(gone.name);
        BundleInfo bundle(QVariantMap{{BundleInfo::kBaseURL, service().baseUrl().toString()},
                                      {BundleInfo::kShortVersion, QStringLiteral("1.2.3")},
                                      {BundleInfo::kBuild, QStringLiteral("45")}});
        QNetworkAccessManager manager;
        auto owned = std::make_unique<APIClient>(&manager, nullptr, &m_bus, &bundle, &Clock::shared());
        // The short-lived client shares the fixture client's services, so its calls go to the same
        // store whose worker the gate holds.
        owned->setEndpointServices(client().endpointServices());
        // The log keeps growing from round to round, so each round compares with its own starting
        // count.
        const int sentBefore = service().requestLog().size();

        test::StoreWorkerGate gate(*store);
        // QCoro starts a task at once, so the call is already under way, and held up by the gate,
        // when the client goes on the next line.
        std::optional<QCoro::Task<void>> call(gone.start(*owned));
        owned.reset();
        gate.release();
        // Each turn lets the store finish and then delivers the events posted to this thread, so a
        // call that has to go to the store more than once can still end. The limit of 20 turns a
        // stuck call into a failure, not a hang.
        for (int round = 0; round < 20 && !call->isReady(); ++round) {
            ASSERT_TRUE(store->finishPendingWork(std::chrono::seconds(10)));
            QCoreApplication::sendPostedEvents();
        }
        EXPECT_TRUE(call->isReady());
        if (!call->isReady()) {
            continue;
        }
        expectThrow<CancelledError>([&] { test::runTask(std::move(*call)); });
        // Drains the store and the event loop once more, so that a request sent late would still
        // be in the log when it is counted.
        ASSERT_TRUE(store->finishPendingWork(std::chrono::seconds(10)));
        QCoreApplication::processEvents();
        EXPECT_EQ(service().requestLog().size(), sentBefore);
    }
}

} // namespace
