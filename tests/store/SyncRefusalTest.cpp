/*
 * Pins down how a failed sync request is sorted into a lasting refusal or a retry. An error goes
 * through mapAPIRefusalCode, which gives a SyncRefusal or nothing, and mapSyncRefusal turns the
 * refusal into its text code; no refusal means that the request may be tried again. The tables
 * check the second step alone, then both steps together over transport, HTTP and other errors. A
 * last test covers the parser that reads a revision conflict from a response body.
 */
#include "store/SyncRefusal.h"

#include "api/APIError.h"
#include "api/RevisionConflict.h"
#include "api/TransportError.h"

#include "support/TestSupport.h"

#include <QJsonDocument>

#include <stdexcept>

using namespace quillary;

namespace {

// Joins both mapping steps for an error passed by reference. An empty result means a retry, not an
// unknown error, since unknown ones come out as "rejected_0".
std::optional<QString> codeFor(const std::exception &error)
{
    const std::optional<SyncRefusal> refusal = mapAPIRefusalCode(error);
    return refusal ? std::optional<QString>(mapSyncRefusal(*refusal)) : std::nullopt;
}

// Sets only the status and the error text; the other fields keep the defaults of CapError.
CapError cap(int status, const QString &error)
{
    CapError c;
    c.status = status;
    c.error = error;
    return c;
}

} // namespace

TEST(SyncRefusal, EveryCaseHasItsCode)
{
    // Two kinds carry a value into their code: planLimit hands its text through unchanged, and
    // rejected appends its status, so 422 gives "rejected_422".
    const std::pair<SyncRefusal, const char *> cases[] = {
        {SyncRefusal::planLimit("storage_full"), "storage_full"},
        {SyncRefusal::planLimit("transcription_minutes_exhausted"), "transcription_minutes_exhausted"},
        {SyncRefusal::rejected(0), "rejected_0"},
        {SyncRefusal::rejected(422), "rejected_422"},
        {SyncRefusal::verificationRequired(), "verification_required"},
        {SyncRefusal::noteLimit(), "note_limit"},
        {SyncRefusal::tooLarge(), "too_large"},
        {SyncRefusal::inTrash(), "item_in_trash"},
        {SyncRefusal::stalled(), "stalled"},
        {SyncRefusal::changedElsewhere(), "changed_elsewhere"},
        {SyncRefusal::combined(), "combined"},
        {SyncRefusal::usageLimited(), "usage_limited"},
    };
    for (const auto &[refusal, code] : cases) {
        EXPECT_EQ(mapSyncRefusal(refusal), QString(code));
    }
    // Equality has to look at the carried value as well as the kind, or two different statuses
    // would compare as the same refusal.
    EXPECT_EQ(SyncRefusal::rejected(400), SyncRefusal::rejected(400));
    EXPECT_NE(SyncRefusal::rejected(400), SyncRefusal::rejected(401));
    EXPECT_NE(SyncRefusal::planLimit("storage_full"), SyncRefusal::planLimit("transcription_minutes_exhausted"));
}

TEST(SyncRefusal, ErrorsMapToRefusalsOrToARetry)
{
    // Each case throws from a closure instead of holding an error object, so that one table can
    // take unrelated types, even a plain int.
    struct Case {
        const char *name;
        std::function<void()> raise;
        std::optional<QString> code;
    };
    // An empty optional is the expected value for errors that must not become a refusal.
    const std::optional<QString> retry;
    // The rows mark the edges of each rule. 599 is still a retry while 600 is a rejection, and
    // 408, 425 and 429 are retries among the 4xx statuses. The verification code counts only at
    // 403, in the code argument and in exact case: the same text at 404 gives a retry, and as a
    // 403 message it gives "rejected_403". Likewise "storage_full" is a plan limit at 402 but not
    // at 403.
    const Case cases[] = {
        {"offline", [] { throw TransportError(TransportError::Code::notConnectedToInternet); }, retry},
        {"timed out", [] { throw TransportError(TransportError::Code::timedOut); }, retry},
        {"cancelled", [] { throw CancelledError(); }, retry},
        {"decoding", [] { throw DecodeError("x"); }, "rejected_0"},
        {"other std error", [] { throw std::runtime_error("x"); }, "rejected_0"},
        {"not even std", [] { throw 42; }, "rejected_0"},
        {"404 with a code", [] { throw APIError::http(404, "email_verification_required", "email_verification_required"); }, retry},
        {"408", [] { throw APIError::http(408); }, retry},
        {"425", [] { throw APIError::http(425); }, retry},
        {"429", [] { throw APIError::http(429); }, retry},
        {"500", [] { throw APIError::http(500); }, retry},
        {"502", [] { throw APIError::http(502); }, retry},
        {"599", [] { throw APIError::http(599); }, retry},
        {"403 verification code", [] { throw APIError::http(403, "Verify your email", "email_verification_required"); }, "verification_required"},
        {"403 code only in the message", [] { throw APIError::http(403, "email_verification_required"); }, "rejected_403"},
        {"403 no message", [] { throw APIError::http(403); }, "rejected_403"},
        {"403 other case", [] { throw APIError::http(403, std::nullopt, "Email_Verification_Required"); }, "rejected_403"},
        {"409 note limit", [] { throw APIError::http(409, "Too many notes", "note_limit_reached"); }, "note_limit"},
        {"409 other", [] { throw APIError::http(409, std::nullopt, "conflict"); }, "rejected_409"},
        {"413", [] { throw APIError::http(413); }, "too_large"},
        {"400", [] { throw APIError::http(400); }, "rejected_400"},
        {"600", [] { throw APIError::http(600); }, "rejected_600"},
        {"cap 402 storage full", [] { throw APIError::cap(cap(402, "storage_full")); }, "storage_full"},
        {"cap 402 other", [] { throw APIError::cap(cap(402, "saves_exhausted")); }, "rejected_402"},
        {"cap 403 storage full", [] { throw APIError::cap(cap(403, "storage_full")); }, "rejected_403"},
        {"usage limited", [] { throw APIError::usageLimited(UsageRefusal{"used up", std::nullopt}); }, "usage_limited"},
        {"revision conflict", [] { throw APIError::revisionConflict(RevisionConflict{"c", "m", 3}); }, "changed_elsewhere"},
        {"rate limited", [] { throw APIError::rateLimited(30); }, retry},
        {"item in trash", [] { throw APIError::itemInTrash("in trash"); }, "item_in_trash"},
        {"restore conflict", [] { throw APIError::restoreConflict("x"); }, "rejected_409"},
        {"verification for AI", [] { throw APIError::verificationRequiredForAI("x"); }, "rejected_403"},
        {"minutes exhausted", [] { throw APIError::minutesExhausted(MinutesRefusal{"x", 0, std::nullopt, 60}); }, "transcription_minutes_exhausted"},
        {"unauthorized", [] { throw APIError::unauthorized(); }, retry},
        {"invalid credentials", [] { throw APIError::invalidCredentials(); }, "rejected_0"},
        {"account removed", [] { throw APIError::accountRemovedRecoveryPending(); }, "rejected_0"},
        {"recovery scope", [] { throw APIError::recoveryScopeChanged(); }, "rejected_0"},
        {"bad url", [] { throw APIError::badURL(); }, "rejected_0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::exception_ptr error;
        try {
            c.raise();
        } catch (...) {
            // Keeps whatever was thrown without naming its type, which a handler for
            // std::exception could not do for the int.
            error = std::current_exception();
        }
        const std::optional<SyncRefusal> refusal = mapAPIRefusalCode(error);
        EXPECT_EQ(refusal ? std::optional<QString>(mapSyncRefusal(*refusal)) : std::nullopt, c.code);
    }
    // The overload that takes a reference must agree with the one above that takes an
    // exception_ptr.
    EXPECT_EQ(codeFor(APIError::http(413)), "too_large");
    EXPECT_EQ(mapAPIRefusalCode(APIError::http(400)), SyncRefusal::rejected(400));
}

TEST(RevisionConflictBody, ParsesOnlyTheExpectedShape)
{
    struct Case {
        const char *body;
        std::optional<RevisionConflict> parsed;
    };
    // The copy id, the text and a numeric revision are all required, while "error" may be absent,
    // as the second row shows. There an empty text is still a text, and revision 7.9 is cut to 7.
    // A revision given as the string "7" is not converted, so that body parses to nothing.
    const Case cases[] = {
        {R"({"error":"revision_conflict","copy_id":"c1","current":{"markdown":"# Now","revision":7}})",
         RevisionConflict{"c1", "# Now", 7}},
        {R"({"copy_id":"c1","current":{"markdown":"","revision":7.9}})", RevisionConflict{"c1", "", 7}},
        {R"({"copy_id":"c1","current":{"markdown":"x","revision":"7"}})", std::nullopt},
        {R"({"copy_id":5,"current":{"markdown":"x","revision":7}})", std::nullopt},
        {R"({"copy_id":"c1","current":"x"})", std::nullopt},
        {R"({"copy_id":"c1","current":{"revision":7}})", std::nullopt},
        {R"({"current":{"markdown":"x","revision":7}})", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(parseRevisionConflict(QJsonDocument::fromJson(c.body).object()), c.parsed);
    }
    // A response without a JSON body is no conflict either, and must not fail.
    EXPECT_EQ(parseRevisionConflict(std::nullopt), std::nullopt);
}
