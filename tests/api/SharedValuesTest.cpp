/*
 * Checks small values used across the API: the password reset body, the wrapper for leniently read
 * fields, the texts about transcription minutes and the spotlight state. Meter and Usage exist
 * just for the wrapper's test, where Usage reads its plan strictly and hands the meter to Lenient
 * together with meterFromJson. Each test stands alone; the one that changes the default locale
 * puts it back before it ends.
 */
#include "api/Lenient.h"
#include "api/PasswordReset.h"
#include "api/SpotlightServerState.h"
#include "api/TranscriptionMinutes.h"
#include "platform/JsonReader.h"

#include "support/TestSupport.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <vector>

using namespace quillary;

namespace {

struct Meter {
    QString name;
    qint64 used = 0;
};

// Takes any JSON value, because a field read leniently may hold anything, and reports a bad one by
// throwing. Lenient turns that DecodeError into an empty wrapper, so this function needs no notion
// of leniency itself.
Meter meterFromJson(const QJsonValue &value)
{
    if (!value.isObject()) {
        throw DecodeError(QStringLiteral("meter: not an object"));
    }
    const JsonReader r(value.toObject());
    return {r.requireString(QStringLiteral("name")), r.requireInt(QStringLiteral("used"))};
}

// A record that reads one of its fields leniently, as the usage answer does.
struct Usage {
    QString plan;
    // The two layers mean different things: no wrapper when the key is missing or null, and a
    // wrapper without a value when content was sent but could not be read.
    std::optional<Lenient<Meter>> meter;

    static Usage fromJson(const QJsonObject &object)
    {
        const JsonReader r(object);
        return {r.requireString(QStringLiteral("plan")),
                Lenient<Meter>::decodeIfPresent(r, QStringLiteral("meter"), &meterFromJson)};
    }
};

} // namespace

// White space around the address, line breaks included, is trimmed and the letters are lowered.
// The redirect is the given base followed by a fixed path.
TEST(PasswordReset, RequestBodyNormalisesTheAddress)
{
    const QJsonObject body = PasswordReset::requestBody(" \n Ann.Lee@Example.COM\t\n", "https://api.example.app");
    EXPECT_EQ(body, (QJsonObject{{"email", "ann.lee@example.com"},
                                 {"redirect_to", "https://api.example.app/auth/callback?next=/reset-password"}}));
}

TEST(Lenient, UnreadableContentLeavesTheWrapperEmpty)
{
    const Usage good = Usage::fromJson(parseJsonObject(R"({"plan": "pro", "meter": {"name": "chat", "used": 3}})"));
    // Fatal and checked from the outside in, since the next line dereferences both layers.
    ASSERT_TRUE(good.meter && good.meter->value);
    EXPECT_EQ(good.meter->value->used, 3);

    // The meter is a string, then an object without its used count, then an array. In each case
    // the plan must survive, as one bad meter may not cost the whole record.
    for (const char *json : {R"({"plan": "pro", "meter": "chat"})", R"({"plan": "pro", "meter": {"name": "chat"}})",
                             R"({"plan": "pro", "meter": [1]})"}) {
        const Usage usage = Usage::fromJson(parseJsonObject(json));
        EXPECT_EQ(usage.plan, "pro") << json;
        ASSERT_TRUE(usage.meter.has_value()) << json;
        EXPECT_FALSE(usage.meter->value.has_value()) << json;
    }
    // With nothing sent there is nothing to misread, so not even an empty wrapper appears.
    for (const char *json : {R"({"plan": "pro"})", R"({"plan": "pro", "meter": null})"}) {
        EXPECT_FALSE(Usage::fromJson(parseJsonObject(json)).meter.has_value()) << json;
    }
    EXPECT_EQ(Lenient<int>{}, Lenient<int>{});
    EXPECT_NE(Lenient<int>{1}, Lenient<int>{});
}

// The renewal day is the day in UTC: 01:00 on April 1 at +02:00 is 23:00 on March 31. A reset time
// that is absent, empty or a bare date drops the second sentence and keeps the first.
TEST(TranscriptionMinutes, ExhaustedMessage)
{
    const std::vector<std::pair<std::optional<QString>, QString>> cases = {
        {QString("2025-04-01T00:05:00.250Z"), "You're out of transcription minutes. They renew on April 1."},
        {QString("2025-04-01T00:05:00Z"), "You're out of transcription minutes. They renew on April 1."},
        {QString("2025-04-01T01:00:00+02:00"), "You're out of transcription minutes. They renew on March 31."},
        {QString(""), "You're out of transcription minutes."},
        {QString("2025-04-01"), "You're out of transcription minutes."},
        {std::nullopt, "You're out of transcription minutes."},
    };
    for (const auto &[resetAt, expected] : cases) {
        TranscriptionMinutes minutes;
        minutes.resetAt = resetAt;
        EXPECT_EQ(minutes.exhaustedMessage(), expected) << resetAt.value_or("none").toStdString();
    }
}

TEST(TranscriptionMinutes, LabelsWindowsAndResetDates)
{
    using Window = TranscriptionMinutes::Window;
    // Numbers appear as they are, with no digit grouping for 12345 and no clamping of -3.
    EXPECT_EQ(TranscriptionMinutes::leftLabel(0, Window::week), "0 min left this week");
    EXPECT_EQ(TranscriptionMinutes::leftLabel(1, Window::month), "1 min left this month");
    EXPECT_EQ(TranscriptionMinutes::leftLabel(12345, Window::month), "12345 min left this month");
    EXPECT_EQ(TranscriptionMinutes::leftLabel(-3, Window::week), "-3 min left this week");

    EXPECT_EQ(TranscriptionMinutes::windowFromRawValue("week"), Window::week);
    EXPECT_EQ(TranscriptionMinutes::windowFromRawValue("month"), Window::month);
    // Matching is case-sensitive, and an unknown word gives nullopt, not a default window.
    EXPECT_EQ(TranscriptionMinutes::windowFromRawValue("Month"), std::nullopt);
    EXPECT_EQ(TranscriptionMinutes::windowFromRawValue(""), std::nullopt);

    EXPECT_EQ((TranscriptionMinutes{5, 60, QString("x"), Window::week}),
              (TranscriptionMinutes{5, 60, QString("x"), Window::week}));
    // These two differ in the second member alone, 60 against none.
    EXPECT_NE((TranscriptionMinutes{5, 60, std::nullopt, Window::week}),
              (TranscriptionMinutes{5, std::nullopt, std::nullopt, Window::week}));

    // The default locale belongs to the whole process, so it is saved here and restored below;
    // otherwise later tests would run under French.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    // 23:30 at five hours behind UTC is 04:30 UTC on the next day, hence Mar 6. The month stays
    // English despite the French default.
    const QDateTime evening(QDate(2025, 3, 5), QTime(23, 30), Qt::OffsetFromUTC, -5 * 3600);
    EXPECT_EQ(formatResetDate(evening), "Mar 6");
    EXPECT_EQ(formatResetDate(QDateTime(QDate(2025, 12, 1), QTime(0, 0, 1), Qt::UTC)), "Dec 1");
    QLocale::setDefault(previous);
}

// An unfamiliar string, even one that differs only in case, falls back to unavailable, while a
// value that is no string at all throws.
TEST(SpotlightServerState, DecodedFromOneString)
{
    const std::vector<std::pair<QJsonValue, SpotlightServerState>> cases = {
        {"done", SpotlightServerState::done},
        {"pending", SpotlightServerState::pending},
        {"Done", SpotlightServerState::unavailable},
        {"", SpotlightServerState::unavailable},
        {"unavailable", SpotlightServerState::unavailable},
    };
    for (const auto &[json, expected] : cases) {
        EXPECT_EQ(spotlightServerStateFromJson(json), expected) << json.toString().toStdString();
    }
    for (const QJsonValue &json : {QJsonValue(1), QJsonValue(QJsonValue::Null), QJsonValue(true), QJsonValue()}) {
        EXPECT_THROW(spotlightServerStateFromJson(json), DecodeError);
    }
    EXPECT_EQ(rawValue(SpotlightServerState::pending), "pending");
}
