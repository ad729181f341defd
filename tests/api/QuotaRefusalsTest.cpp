/*
 * Checks how a refused request, given as an HTTP status and an optional JSON body, is turned into
 * a typed refusal and then into text for the user. Three parsers cover plan caps, transcription
 * minutes and the shared AI allowance; each returns nothing when the answer isn't its kind, and
 * one answer can satisfy two of them. A parsed cap error then goes to the notice table, together
 * with the feature the user was in, to get a reason and an action. The last tests cover the
 * helpers beneath: reading integers from JSON, parsing reset times and wording the minutes
 * sentences.
 */
#include "api/QuotaRefusals.h"

#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <gtest/gtest.h>

#include <vector>

using namespace quillary;

namespace {

// Text that isn't valid JSON gives an empty object here, not an empty optional, so a typo in a row
// behaves like "{}". The tests pass std::nullopt directly when they mean that there is no body.
std::optional<QJsonObject> body(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Fills in just the status, code and resource. Tier, usage, cap and reset time keep their
// defaults, which suits tests of the notice wording.
CapError cap(int status, const char *error, std::optional<QString> resource = std::nullopt)
{
    CapError refusal;
    refusal.status = status;
    refusal.error = QString::fromUtf8(error);
    refusal.resource = std::move(resource);
    return refusal;
}

// Shared by the two storage_full rows of the notice table, the ones that expect a detail text.
const QString kStorageDetail = "Nothing is deleted. Notes keep working; new uploads wait until there's room.";

} // namespace

TEST(QuotaRefusals, ParseCapErrorRecognisesCodesByStatus)
{
    struct Case {
        int status;
        const char *json;
        std::optional<QString> error; // none: not a cap refusal
    };
    // Which codes count depends on the status: monthly_cap_reached is a cap refusal at 429 but not
    // at 402, and quota_exceeded the reverse. The code field is tried first, and error is used if
    // code isn't recognised: "unknown" with "quota_exceeded" gives quota_exceeded, while two known
    // codes give the one in code. Values that aren't strings and codes in capitals don't match.
    const std::vector<Case> cases = {
        {402, R"({"code": "storage_full"})", "storage_full"},
        {402, R"({"code": "unknown", "error": "quota_exceeded"})", "quota_exceeded"},
        {402, R"({"code": "upload_cap_exceeded", "error": "quota_exceeded"})", "upload_cap_exceeded"},
        {402, R"({"error": "monthly_cap_reached"})", std::nullopt},
        {429, R"({"error": "monthly_cap_reached", "resource": "transcription"})", "monthly_cap_reached"},
        {429, R"({"code": "monthly_cap_reached", "error": "ai_pool_limit_reached"})", "monthly_cap_reached"},
        {429, R"({"error": "quota_exceeded"})", std::nullopt},
        {403, R"({"error": "quota_exceeded"})", std::nullopt},
        {402, R"({"code": 402, "error": ["quota_exceeded"]})", std::nullopt},
        {402, R"({"error": "QUOTA_EXCEEDED"})", std::nullopt},
        {402, "{}", std::nullopt},
    };
    for (const auto &c : cases) {
        const auto parsed = parseCapError(c.status, body(c.json));
        // This must be an ASSERT because the lines below dereference c.error when a result was
        // parsed. A mismatch ends the test, so the rows after it don't run.
        ASSERT_EQ(parsed.has_value(), c.error.has_value()) << c.status << " " << c.json;
        if (parsed) {
            EXPECT_EQ(parsed->status, c.status) << c.json;
            EXPECT_EQ(parsed->error, *c.error) << c.json;
        }
    }
    EXPECT_EQ(parseCapError(402, std::nullopt), std::nullopt);
}

TEST(QuotaRefusals, ParseCapErrorReadsFieldsOfTheirOwnTypeOnly)
{
    // Both spellings of the reset key are present, and resetAt must win over reset_at. The error
    // kept is the recognised one, not the unknown code.
    const auto full = parseCapError(402, body(R"({"code": "unknown", "error": "quota_exceeded", "resource": "creations",
        "tier": "free", "used": 30, "cap": 30, "resetAt": "2026-03-05T12:00:00Z", "reset_at": "other"})"));
    ASSERT_TRUE(full);
    // Comparing whole records also catches a value that ends up in the wrong field. The order is
    // status, error, resource, tier, used, cap and reset time.
    EXPECT_EQ(*full, (CapError{402, "quota_exceeded", QString("creations"), QString("free"), 30, 30,
                               QString("2026-03-05T12:00:00Z")}));

    // Wrong types are missing; fractions and numeric strings are not integers; reset_at stands in.
    const auto odd = parseCapError(402, body(R"({"error": "storage_full", "resource": 5, "used": 2.5, "cap": "30",
        "resetAt": 7, "reset_at": "2026-04-01T00:00:00Z"})"));
    ASSERT_TRUE(odd);
    // Here 2.5 for used is dropped altogether. That is stricter than intFromJSON, tested below,
    // which would cut it to 2.
    EXPECT_EQ(*odd, (CapError{402, "storage_full", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              QString("2026-04-01T00:00:00Z")}));
}

TEST(QuotaRefusals, NoticeTable)
{
    struct Case {
        CapError refusal;
        RefusalFeature feature;
        RefusalNotice expected;
    };
    // Builds a notice without a detail text, the form expected for everything but full storage.
    const auto notice = [](const char *reason, const char *action, std::optional<QString> resource) {
        return RefusalNotice{reason, action, std::move(resource), std::nullopt};
    };
    // The order of the rules matters: storage_full first, then status 429, then
    // upload_cap_exceeded, which gives uploads even for a transcription resource. After that the
    // refusal's own resource decides, and the feature stands in when there is none: create gives
    // creations and save gives storage. Some resources are renamed, such as storage_bytes to
    // storage and transforms to summaries. An unknown resource gets the general notice but keeps
    // its name, so "bananas" comes back unchanged. For transcription, the adapt feature changes
    // the action but not the reason.
    const std::vector<Case> cases = {
        // storage_full wins over every resource and status.
        {cap(402, "storage_full"), RefusalFeature::none,
         RefusalNotice{"Your storage is full", "keep more files", QString("storage"), kStorageDetail}},
        {cap(402, "storage_full", "creations"), RefusalFeature::chat,
         RefusalNotice{"Your storage is full", "keep more files", QString("storage"), kStorageDetail}},
        // A 429 is always the chat notice, whatever its resource.
        {cap(429, "monthly_cap_reached", "transcription"), RefusalFeature::transcribe,
         notice("You've used this month's chat", "keep chatting", "chat")},
        {cap(402, "upload_cap_exceeded", "transcription"), RefusalFeature::none,
         notice("You've used this month's saves", "save more", "uploads")},
        {cap(402, "quota_exceeded", "creations"), RefusalFeature::none,
         notice("You've used this month's creations", "create more", "creations")},
        {cap(402, "quota_exceeded"), RefusalFeature::create,
         notice("You've used this month's creations", "create more", "creations")},
        {cap(402, "quota_exceeded"), RefusalFeature::none,
         notice("You've reached a limit on your plan", "continue", std::nullopt)},
        {cap(402, "quota_exceeded"), RefusalFeature::chat,
         notice("You've reached a limit on your plan", "continue", std::nullopt)},
        {cap(402, "quota_exceeded", "bananas"), RefusalFeature::create,
         notice("You've reached a limit on your plan", "continue", "bananas")},
        {cap(402, "quota_exceeded", "transcription"), RefusalFeature::transcribe,
         notice("You're out of transcription minutes", "transcribe this item", "transcription")},
        {cap(402, "quota_exceeded", "transcription"), RefusalFeature::adapt,
         notice("You're out of transcription minutes", "adapt this item", "transcription")},
        {cap(402, "quota_exceeded"), RefusalFeature::record,
         notice("You're out of transcription minutes", "transcribe this item", "transcription")},
        {cap(402, "quota_exceeded"), RefusalFeature::dictation,
         notice("You're out of transcription minutes", "transcribe this item", "transcription")},
        {cap(402, "quota_exceeded", "transforms"), RefusalFeature::none,
         notice("You've used this month's adaptive summaries", "adapt this item", "summaries")},
        {cap(402, "quota_exceeded", "summaries"), RefusalFeature::none,
         notice("You've used this month's adaptive summaries", "adapt this item", "summaries")},
        {cap(402, "quota_exceeded"), RefusalFeature::research,
         notice("You've used this month's deep research runs", "run more research", "research")},
        {cap(402, "quota_exceeded"), RefusalFeature::webSearch,
         notice("Web search from chat isn't available right now", "search the web from chat", "web_search")},
        {cap(402, "quota_exceeded", "storage_bytes"), RefusalFeature::none,
         notice("You're out of storage", "keep more files", "storage")},
        {cap(402, "quota_exceeded"), RefusalFeature::save, notice("You're out of storage", "keep more files", "storage")},
        // The refusal's own resource wins over the feature; matching is case-sensitive.
        {cap(402, "quota_exceeded", "research"), RefusalFeature::create,
         notice("You've used this month's deep research runs", "run more research", "research")},
        {cap(402, "quota_exceeded", "Storage"), RefusalFeature::save,
         notice("You've reached a limit on your plan", "continue", "Storage")},
    };
    // The label joins code, resource and feature number, since many rows share the same code.
    for (const auto &c : cases) {
        EXPECT_EQ(quotaRefusalNotice(c.refusal, c.feature), c.expected)
            << c.refusal.error.toStdString() << " " << c.refusal.resource.value_or("-").toStdString() << " feature "
            << int(c.feature);
    }
}

TEST(QuotaRefusals, ErrorTextIsTheReasonWithAFullStop)
{
    // No feature is passed here, so a refusal without a resource falls back to the general reason.
    // The storage detail isn't part of this text.
    EXPECT_EQ(capRefusalErrorText(*parseCapError(402, body(R"({"code": "storage_full"})"))), "Your storage is full.");
    EXPECT_EQ(capRefusalErrorText(cap(402, "quota_exceeded")), "You've reached a limit on your plan.");
    EXPECT_EQ(capRefusalErrorText(cap(402, "quota_exceeded", "web_search")),
              "Web search from chat isn't available right now.");
}

TEST(QuotaRefusals, TranscriptionCapWithoutAllowanceIsACapRefusal)
{
    // The cap of 0 is what separates the two kinds. A quota_exceeded for transcription is a
    // minutes refusal when its cap is above zero; with no allowance at all it must be left to the
    // cap parser, or the user would be told about minutes that were never theirs.
    const auto b = body(R"({"error": "quota_exceeded", "resource": "transcription", "cap": 0})");
    EXPECT_EQ(parseMinutesRefusal(402, b), std::nullopt);
    const auto refusal = parseCapError(402, b);
    ASSERT_TRUE(refusal);
    // Zero must stay distinct from a missing cap.
    EXPECT_EQ(refusal->cap, 0);
    EXPECT_EQ(quotaRefusalNotice(*refusal, RefusalFeature::transcribe).action, "transcribe this item");
    EXPECT_EQ(quotaRefusalNotice(*refusal, RefusalFeature::adapt).action, "adapt this item");
    EXPECT_EQ(quotaRefusalNotice(*refusal, RefusalFeature::adapt).reason, "You're out of transcription minutes");
}

TEST(QuotaRefusals, ParseMinutesRefusal)
{
    // An empty expected value means that the answer isn't a minutes refusal.
    struct Case {
        int status;
        const char *json;
        std::optional<MinutesRefusal> expected;
    };
    const QString exhausted = "You're out of transcription minutes.";
    // There are two ways in, both at status 402: transcription_minutes_exhausted in code or error,
    // or quota_exceeded in error with the transcription resource and a cap that is still above
    // zero once cut to an integer. So 600 passes and 0.9, cut to 0, does not; quota_exceeded in
    // code doesn't count either. A positive remainder gives the shortfall sentence, with 2.9 read
    // as 2. With 0 left, the server's message is used, trimmed, and a blank message falls back to
    // the standard text. An empty reset time is treated as missing, as are numbers out of range.
    const std::vector<Case> cases = {
        {402, R"({"error": "quota_exceeded", "resource": "transcription", "cap": 600, "minutesRemaining": 1,
                  "resetAt": "2026-03-05T12:00:00Z"})",
         MinutesRefusal{"This is longer than the 1 minute you have left. Minutes renew on March 5.", 1,
                        QString("2026-03-05T12:00:00Z"), 600}},
        {402, R"({"code": "transcription_minutes_exhausted", "minutesRemaining": 7})",
         MinutesRefusal{"This is longer than the 7 minutes you have left.", 7, std::nullopt, std::nullopt}},
        {402, R"({"code": "transcription_minutes_exhausted", "message": "  "})",
         MinutesRefusal{exhausted, std::nullopt, std::nullopt, std::nullopt}},
        {402, R"({"error": "transcription_minutes_exhausted", "message": "\n Used up \t", "minutesRemaining": 0})",
         MinutesRefusal{"Used up", 0, std::nullopt, std::nullopt}},
        {402, R"({"code": "other", "error": "transcription_minutes_exhausted", "minutesRemaining": 2.9, "cap": -0.5})",
         MinutesRefusal{"This is longer than the 2 minutes you have left.", 2, std::nullopt, 0}},
        {402, R"({"code": "transcription_minutes_exhausted", "minutesRemaining": "5", "resetAt": ""})",
         MinutesRefusal{exhausted, std::nullopt, std::nullopt, std::nullopt}},
        {402, R"({"code": "transcription_minutes_exhausted", "minutesRemaining": 1e300, "cap": true})",
         MinutesRefusal{exhausted, std::nullopt, std::nullopt, std::nullopt}},
        {402, R"({"code": "transcription_minutes_exhausted", "resetAt": "2026-03-01T00:30:00.000-02:00"})",
         MinutesRefusal{"You're out of transcription minutes. They renew on March 1.", std::nullopt,
                        QString("2026-03-01T00:30:00.000-02:00"), std::nullopt}},
        // A reset time that is no date stays in the record without a renewal sentence.
        {402, R"({"code": "transcription_minutes_exhausted", "resetAt": "next month"})",
         MinutesRefusal{exhausted, std::nullopt, QString("next month"), std::nullopt}},
        {402, R"({"error": "quota_exceeded", "resource": "transcription", "cap": 0.9})", std::nullopt},
        {402, R"({"error": "quota_exceeded", "resource": "transcription"})", std::nullopt},
        {402, R"({"error": "quota_exceeded", "resource": "creations", "cap": 30})", std::nullopt},
        {402, R"({"code": "quota_exceeded", "resource": "transcription", "cap": 30})", std::nullopt},
        {429, R"({"code": "transcription_minutes_exhausted"})", std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(parseMinutesRefusal(c.status, body(c.json)), c.expected) << c.json;
    }
    // A missing body is no refusal, even at the right status.
    EXPECT_EQ(parseMinutesRefusal(402, std::nullopt), std::nullopt);
}

TEST(QuotaRefusals, ParseUsageRefusal)
{
    // Expected whenever the answer has no message of its own.
    const QString fallback = "Shared AI usage limit reached. Check Settings for the reset time.";
    struct Case {
        int status;
        const char *json;
        std::optional<UsageRefusal> expected;
    };
    // Only status 429 with the code in error fits; the same code in the code field is ignored. The
    // reset time comes from resetAt, then from weeklyResetAt inside pool, and values that aren't
    // strings are skipped. It isn't checked for being a date, so "a" is kept and wins over "b".
    // Unlike the minutes parser, this one doesn't trim the message or replace a blank one.
    const std::vector<Case> cases = {
        {429, R"({"error": "ai_pool_limit_reached"})", UsageRefusal{fallback, std::nullopt}},
        {429, R"({"error": "ai_pool_limit_reached", "pool": {"weeklyResetAt": "2026-03-09T00:00:00Z"}})",
         UsageRefusal{fallback, QString("2026-03-09T00:00:00Z")}},
        {429, R"({"error": "ai_pool_limit_reached", "resetAt": "a", "pool": {"weeklyResetAt": "b"}})",
         UsageRefusal{fallback, QString("a")}},
        {429, R"({"error": "ai_pool_limit_reached", "resetAt": 1, "pool": {"weeklyResetAt": 2}})",
         UsageRefusal{fallback, std::nullopt}},
        // A usage message goes to the user exactly as sent, even when empty.
        {429, R"({"error": "ai_pool_limit_reached", "message": ""})", UsageRefusal{"", std::nullopt}},
        {429, R"({"error": "ai_pool_limit_reached", "message": " Wait "})", UsageRefusal{" Wait ", std::nullopt}},
        {429, R"({"code": "ai_pool_limit_reached"})", std::nullopt},
        {402, R"({"error": "ai_pool_limit_reached"})", std::nullopt},
        {429, "{}", std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(parseUsageRefusal(c.status, body(c.json)), c.expected) << c.json;
    }
    EXPECT_EQ(parseUsageRefusal(429, std::nullopt), std::nullopt);
}

TEST(QuotaRefusals, OneAnswerCanFitTwoParsers)
{
    // The parsers don't exclude each other, so the order in which a caller tries them decides what
    // the user sees. This answer fits as minutes because its cap is above zero, and as a cap error
    // because of its code.
    const auto transcription = body(R"({"error": "quota_exceeded", "resource": "transcription", "cap": 600})");
    EXPECT_TRUE(parseMinutesRefusal(402, transcription));
    EXPECT_TRUE(parseCapError(402, transcription));
    // The cap parser reads the code field here, while the usage parser reads error, so each finds
    // a value it knows in the same body.
    const auto pool = body(R"({"code": "monthly_cap_reached", "error": "ai_pool_limit_reached"})");
    EXPECT_TRUE(parseUsageRefusal(429, pool));
    EXPECT_TRUE(parseCapError(429, pool));
}

TEST(QuotaRefusals, TranscriptionMinutesRaisesCapToOne)
{
    struct Case {
        std::optional<qint64> cap;
        qint64 expected;
    };
    // A missing, zero or negative cap becomes 1, and larger values such as 600 pass unchanged. The
    // resulting refusal therefore never shows a cap of zero, the value that elsewhere marks a plan
    // without an allowance.
    for (const auto &c : std::vector<Case>{{std::nullopt, 1}, {0, 1}, {-3, 1}, {1, 1}, {600, 600}}) {
        const CapError refusal = CapError::transcriptionMinutes(QString("2026-03-05T12:00:00Z"), c.cap);
        // Status, code and resource are fixed by the factory and the reset time is passed through,
        // while tier and used stay empty because the caller supplies neither.
        EXPECT_EQ(refusal, (CapError{402, "quota_exceeded", QString("transcription"), std::nullopt, std::nullopt,
                                     c.expected, QString("2026-03-05T12:00:00Z")}));
    }
}

TEST(QuotaRefusals, IntFromJson)
{
    struct Case {
        QJsonValue value;
        std::optional<qint64> expected;
    };
    // The first value is 2^53 + 1, which a double can't hold, so it survives only if integers are
    // read without a detour through double. Fractions are cut towards zero: 2.9 gives 2, -2.9
    // gives -2 and -0.5 gives 0. 1e19 lies beyond the qint64 limit of about 9.22e18 and must give
    // nothing instead of an overflowing conversion. Booleans and numeric strings aren't numbers
    // here.
    const std::vector<Case> cases = {
        {QJsonValue(qint64(9007199254740993)), 9007199254740993},
        {QJsonValue(2.9), 2},
        {QJsonValue(-0.5), 0},
        {QJsonValue(-2.9), -2},
        {QJsonValue("5"), std::nullopt},
        {QJsonValue(true), std::nullopt},
        {QJsonValue(1e19), std::nullopt},
        {QJsonValue(-1e19), std::nullopt},
        {QJsonValue(QJsonValue::Null), std::nullopt},
        {QJsonValue(QJsonValue::Undefined), std::nullopt},
    };
    for (const auto &c : cases) {
        // The value is wrapped in an array because a QJsonDocument holds an array or an object,
        // not a bare value.
        EXPECT_EQ(intFromJSON(c.value), c.expected) << QJsonDocument(QJsonArray{c.value}).toJson().toStdString();
    }
}

TEST(QuotaRefusals, RenewalDateIsEnglishInUtc)
{
    // The user's own locale must not change the month names.
    const QLocale previous;
    // The default locale belongs to the whole process, so the previous one is saved before this
    // line and put back at the end. With German in force, a date text that followed the default
    // would not read "March".
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    struct Case {
        const char *resetAt;
        const char *expected; // empty: no date
    };
    // The day is taken after conversion to UTC: 02:00 at +05:00 on April 1 is 21:00 on March 31,
    // and 00:30 at -02:00 on March 1 is 02:30 the same day. A date alone, or a time without a
    // zone, gives no date, since it doesn't name a definite moment.
    const std::vector<Case> cases = {
        {"2026-03-05T12:00:00Z", "March 5"},
        {"2026-04-01T02:00:00+05:00", "March 31"},
        {"2026-03-01T00:30:00.000-02:00", "March 1"},
        {"2026-12-31T23:59:59.999Z", "December 31"},
        {"2026-03-05", ""},
        {"2026-03-05T12:00:00", ""},
        {"", ""},
    };
    for (const auto &c : cases) {
        const auto date = parseResetDate(c.resetAt);
        // A null QString equals an empty one, so rows without a date can be written as "" in the
        // table.
        EXPECT_EQ(date ? minutesRenewalDateText(*date) : QString(), QString(c.expected)) << c.resetAt;
    }
    // The loop uses EXPECT, so a failed row doesn't skip this line and leave later tests in
    // German.
    QLocale::setDefault(previous);
}

TEST(QuotaRefusals, MinutesTexts)
{
    const std::optional<QString> march5 = QString("2026-03-05T12:00:00Z");
    // One minute takes the singular; 12 and 3 below take the plural.
    EXPECT_EQ(minutesShortfallText(1, std::nullopt), "This is longer than the 1 minute you have left.");
    EXPECT_EQ(minutesShortfallText(12, march5),
              "This is longer than the 12 minutes you have left. Minutes renew on March 5.");
    // A reset time that can't be parsed drops the renewal sentence and leaves the rest of the text
    // as it is.
    EXPECT_EQ(minutesShortfallText(3, QString("soon")), "This is longer than the 3 minutes you have left.");
    // The renewal sentence is worded differently here: "They renew" follows a sentence that ends
    // in minutes, while the shortfall text has to say "Minutes renew".
    EXPECT_EQ(minutesExhaustedText(march5), "You're out of transcription minutes. They renew on March 5.");
    EXPECT_EQ(minutesExhaustedText(std::nullopt), "You're out of transcription minutes.");
}
