/*
 * Runs the client's support message, tour and account deletion calls against a test service and
 * checks both ends: what the service logged as sent, and what the client returned or threw. A call
 * is run to its end with runTask before lastRequest or the service's state is read. Special
 * answers are armed as faults just before the call that should meet them, so the order of those
 * lines matters.
 */
#include "EndpointFixture.h"

#include "api/ResponseCache.h"
#include "api/TransportError.h"
#include "platform/QuillaryError.h"

using namespace quillary;
using quillary::test::runTask;

namespace {

class SupportEndpoints : public test::EndpointTest {};

} // namespace

TEST_F(SupportEndpoints, SupportMessageGoesOutUnchangedWithTheFixedPageUrl)
{
    runTask(client().sendSupportMessage("Line one\nline two "));
    // The message holds a newline and a trailing space, so trimming or joining lines in the client
    // would fail here.
    EXPECT_EQ(bodyOf(*lastRequest("POST", "/api/support")), (QJsonObject{{"message", "Line one\nline two "}, {"pageUrl", "quillary-macos"}}));
    ASSERT_EQ(service().state().endpoints.supportMessages.size(), 1u);
}

TEST_F(SupportEndpoints, TourStateIsReadFreshAndCompletionReportsPersistence)
{
    EXPECT_EQ(runTask(client().fetchTourState("mac")), SpotlightServerState::pending);
    EXPECT_EQ(lastRequest("GET", "/api/me/tour")->rawQuery, "surface=mac");
    EXPECT_TRUE(runTask(client().completeTour("mac", "skipped")));
    EXPECT_EQ(bodyOf(*lastRequest("POST", "/api/me/tour/complete")), (QJsonObject{{"surface", "mac"}, {"status", "skipped"}}));
    // The first read gave pending, so done shows that the completion reached the service and that
    // this read did not reuse the earlier answer.
    EXPECT_EQ(runTask(client().fetchTourState("mac")), SpotlightServerState::done);

    // An unknown word such as "later" maps to unavailable, while an absent state key is a decoding
    // error.
    const struct {
        const char *name;
        QJsonObject answer;
        std::optional<SpotlightServerState> state; // none: a decoding error
    } states[] = {
        {"done", QJsonObject{{"state", "done"}}, SpotlightServerState::done},
        {"other", QJsonObject{{"state", "later"}}, SpotlightServerState::unavailable},
        {"missing", QJsonObject{}, std::nullopt},
    };
    for (const auto &c : states) {
        SCOPED_TRACE(c.name);
        service().faults().respondNext("GET", "/api/me/tour", dev::HttpResponse::json(200, c.answer));
        if (c.state) {
            EXPECT_EQ(runTask(client().fetchTourState("mac")), *c.state);
        } else {
            expectThrow<DecodeError>([&] { runTask(client().fetchTourState("mac")); });
        }
    }

    // A 200 answer that lacks the expected confirmation gives false, whereas the 500 armed next
    // must throw.
    service().faults().respondNext("POST", "/api/me/tour/complete", dev::HttpResponse::json(200, QJsonObject{}));
    EXPECT_FALSE(runTask(client().completeTour("mac", "completed")));
    service().faults().failNext("POST", "/api/me/tour/complete", 500, QJsonObject{{"error", "internal"}});
    expectThrow<APIError>([&] { runTask(client().completeTour("mac", "completed")); });

    // Never cached: offline the read fails although it succeeded before.
    const QUrl url = *client().buildURL("/api/me/tour", {{"surface", "mac"}});
    EXPECT_FALSE(ResponseCache::read(ResponseCache::keyForGet(url.toString(QUrl::FullyEncoded))).has_value());
    goOffline();
    expectThrow<TransportError>([&] { runTask(client().fetchTourState("mac")); });
}

TEST_F(SupportEndpoints, AccountDeletionConfirmsWithTheWordAndRemovesTheAccount)
{
    runTask(client().deleteAccount());
    EXPECT_EQ(bodyOf(*lastRequest("POST", "/api/account/delete")), (QJsonObject{{"confirm", "DELETE"}}));
    EXPECT_EQ(service().state().findAccount(accountId()), nullptr);

    // The account is already gone from the service's state, so the fault supplies this answer. A
    // 503 with accountRemoved set must come out as its own kind, not as a plain HTTP error.
    service().faults().failNext("POST", "/api/account/delete", 503,
                                QJsonObject{{"error", "recovery_pending"}, {"accountRemoved", true}});
    const APIError pending = expectThrow<APIError>([&] { runTask(client().deleteAccount()); });
    EXPECT_EQ(pending.kind(), APIError::Kind::accountRemovedRecoveryPending);
}
