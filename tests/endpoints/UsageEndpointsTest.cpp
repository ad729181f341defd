/*
 * Checks how the client fetches and decodes the account's usage answer, and how transcription
 * minutes are worked out from it. The first test reads the fixture service's own answer and then
 * its cached copy; the others script the JSON, built by meter and withMeters and sent through
 * fetchWith, so each case runs the client's real request and decoding.
 */
#include "EndpointFixture.h"

#include "api/TransportError.h"
#include "platform/QuillaryError.h"

using namespace quillary;
using quillary::test::runTask;

namespace {

class UsageEndpoints : public test::EndpointTest {
protected:
    MeUsage fetchWith(const QJsonObject &answer)
    {
        // The reply must be queued before the fetch, which then uses it up; a case that fetches
        // twice has to queue twice.
        service().faults().respondNext("GET", "/api/me/usage", dev::HttpResponse::json(200, answer));
        return runTask(client().fetchUsage(true));
    }

    static QJsonObject meter(const QString &key, double used, double cap, QJsonObject extra = {})
    {
        // Fields given in extra win, so a case can spoil one of them.
        QJsonObject object{{"key", key}, {"label", key.toUpper()}, {"used", used}, {"cap", cap}};
        // insert replaces a key already present, so {"used", "1"} turns the numeric field into a
        // string.
        for (auto it = extra.begin(); it != extra.end(); ++it) {
            object.insert(it.key(), it.value());
        }
        return object;
    }

    static QJsonObject withMeters(const QJsonArray &meters, QJsonObject block = {})
    {
        block.insert("meters", meters);
        return QJsonObject{{"usage", block}};
    }
};

} // namespace

TEST_F(UsageEndpoints, ReadsTheServiceAnswerAndItsCacheWhileOffline)
{
    const MeUsage usage = runTask(client().fetchUsage(true));
    const auto sent = lastRequest("GET", "/api/me/usage");
    ASSERT_TRUE(sent.has_value());
    EXPECT_TRUE(sent->rawQuery.isEmpty());
    EXPECT_EQ(usage.userId, accountId());
    EXPECT_EQ(usage.bot, true);
    ASSERT_EQ(usage.usage.aiMeters().size(), 1);
    EXPECT_EQ(usage.usage.nonAIMeters().value(0).key, QStringLiteral("transcription"));
    EXPECT_TRUE(transcriptionMinutes(usage).has_value());

    // The fetch above has filled the cache by now. Offline, true lets that copy answer, while
    // false lets the transport error through.
    goOffline();
    EXPECT_EQ(runTask(client().fetchUsage(true)), usage);
    expectThrow<TransportError>([&] { runTask(client().fetchUsage(false)); });
}

TEST_F(UsageEndpoints, LenientReadingKeepsWhatIsUsable)
{
    // An email of the wrong type reads as absent and does not fail the answer.
    const MeUsage empty = fetchWith(QJsonObject{{"usage", QJsonObject{}}, {"email", 5}});
    EXPECT_EQ(empty.usage, MeUsage::UsageBlock{});
    EXPECT_FALSE(empty.email.has_value());
    EXPECT_FALSE(transcriptionMinutes(empty).has_value());

    // Two of six entries survive: "a" has a blank label, "b" a string for used, the second "ai_x"
    // repeats a key, and the last is no object. The first "ai_x" wins, so used stays 1, not 9.
    const MeUsage odd = fetchWith(withMeters(QJsonArray{
        meter("a", 1, 2, {{"label", "   "}}),
        meter("b", 1, 2, {{"used", "1"}}),
        meter("ai_x", 1, 2, {{"display", ""}, {"unit", " min "}, {"window", "  "}, {"locked", "yes"}, {"resets", 0}}),
        meter("AI_y", 1, 2),
        meter("ai_x", 9, 9),
        QJsonValue("not a meter"),
    }));
    ASSERT_EQ(odd.usage.meters.size(), 2);
    const MeUsage::Meter &first = odd.usage.meters[0];
    EXPECT_EQ(first.key, QStringLiteral("ai_x"));
    EXPECT_EQ(first.used, 1);
    // Unusable optional fields fall back one by one: an empty display becomes "count", a blank
    // window is absent, and the non-boolean locked and resets become false and true.
    EXPECT_EQ(first.display, QStringLiteral("count"));
    EXPECT_EQ(first.unit, QStringLiteral("min"));
    EXPECT_FALSE(first.window.has_value());
    EXPECT_FALSE(first.locked);
    EXPECT_TRUE(first.resets);
    EXPECT_EQ(odd.usage.aiMeters().size(), 1) << "the prefix test is case-sensitive";
    EXPECT_EQ(odd.usage.nonAIMeters().value(0).key, QStringLiteral("AI_y"));

    // A usage that is not an object fails the whole decode, even with true as the argument.
    service().faults().respondNext("GET", "/api/me/usage", dev::HttpResponse::json(200, QJsonObject{{"usage", 3}}));
    expectThrow<DecodeError>([&] { runTask(client().fetchUsage(true)); });
}

TEST_F(UsageEndpoints, TranscriptionMinutesFromTheMeterOrTheRawCounters)
{
    // 3600 seconds give a limit of 60 minutes; 4000 used exceeds it, so the remainder stops at 0.
    const QJsonObject rawLimits{{"limits", QJsonObject{{"transcribed_seconds", 3600}}},
                                {"used", QJsonObject{{"transcribed_seconds", 4000}}},
                                {"reset_date_iso", "2027-01-01T00:00:00Z"}};
    struct Case {
        const char *name;
        QJsonObject answer;
        std::optional<TranscriptionMinutes> expected;
    };
    // Without explicit minutes the remainder is cap minus used, 120 - 30 = 90. A given
    // remaining_minutes takes precedence, with -5 raised to 0, and fractions are cut: 60.9 and
    // 12.7 become 60 and 12. A locked meter yields nothing even when raw counters are there.
    const Case cases[] = {
        {"cap minus used", withMeters({meter("transcription", 30, 120)}), TranscriptionMinutes{90, 120, QString(""), TranscriptionMinutes::Window::month}},
        {"negative remaining", withMeters({meter("transcription", 30, 120, {{"remaining_minutes", -5}, {"window", "week"}, {"reset_at", "r"}})}),
         TranscriptionMinutes{0, 120, QString("r"), TranscriptionMinutes::Window::week}},
        {"limit minutes first", withMeters({meter("transcription", 0, 120, {{"limit_minutes", 60.9}, {"remaining_minutes", 12.7}})}),
         TranscriptionMinutes{12, 60, QString(""), TranscriptionMinutes::Window::month}},
        {"locked beats raw counters", withMeters({meter("transcription", 0, 120, {{"locked", true}})}, rawLimits), std::nullopt},
        {"no limit", withMeters({meter("transcription", 0, 0)}), std::nullopt},
        {"huge limit", withMeters({meter("transcription", 0, 1e9)}), std::nullopt},
        {"raw counters", withMeters({}, rawLimits),
         TranscriptionMinutes{0, 60, QString("2027-01-01T00:00:00Z"), TranscriptionMinutes::Window::month}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(transcriptionMinutes(fetchWith(c.answer)), c.expected);
    }
}
