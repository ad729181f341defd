/*
 * Checks how onboarding answers are written to JSON and read back, for a version 1 record and for
 * a version 2 record whose reader also takes in version 1. The tests build a record, write it with
 * toJson or requestBody, then compare the decoded result with the original or expect a
 * DecodeError. Failure cases mostly start from a valid record and change one key, so that a thrown
 * error can be put down to that key. The version 2 tests also fix the rules that span several
 * fields: which time-loss options suit the roles, when a name is needed and when the record is
 * ready for an account.
 */
#include "api/OnboardingProgress.h"
#include "platform/JsonReader.h"

#include "support/TestSupport.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <vector>

using namespace quillary;

namespace {

using Role = OnboardingProgress::Role;
using TimeLoss = OnboardingProgressV2::TimeLoss;
using StepV2 = OnboardingProgressV2::Step;

using quillary::test::object;

// Sorting keeps the comparison independent of the order in which the object hands out its keys.
QStringList sortedKeys(const QJsonObject &o)
{
    QStringList keys = o.keys();
    keys.sort();
    return keys;
}

// Returns the decoder's detail text, or "decoded" if nothing was thrown. A test that searches the
// result for an error phrase therefore also fails when bad input is accepted.
std::string decodeFailure(const QJsonObject &json)
{
    try {
        OnboardingProgressV2::fromJson(json);
    } catch (const DecodeError &error) {
        return error.detail().toStdString();
    }
    return "decoded";
}

} // namespace

TEST(OnboardingProgress, FreshRecordWritesAndReadsBack)
{
    const OnboardingProgress fresh;
    const QJsonObject json = fresh.toJson();
    // An unanswered friction is written as an empty string. Null is not an equivalent form: the
    // reader refuses it in the strict test below.
    EXPECT_EQ(json.value("friction"), QJsonValue(""));
    EXPECT_EQ(json.value("step"), QJsonValue("role"));
    EXPECT_EQ(OnboardingProgress::fromJson(json), fresh);

    OnboardingProgress answered;
    answered.revision = 3;
    // The surrounding spaces must survive both writing and reading, so neither side may trim the
    // name.
    answered.name = " Ann ";
    answered.roles = {Role::builder, Role::student};
    answered.goals = {OnboardingProgress::Goal::present};
    answered.friction = OnboardingProgress::Friction::catchUp;
    answered.step = OnboardingProgress::Step::personal;
    const QJsonObject body = answered.requestBody();
    // The complete key list is compared, so a field added to or dropped from the body shows up
    // here.
    EXPECT_EQ(sortedKeys(body), QStringList({"friction", "goals", "name", "revision", "roles", "step", "version"}));
    EXPECT_EQ(body.value("roles"), QJsonValue(QJsonArray{"builder", "student"}));
    EXPECT_EQ(body.value("friction"), QJsonValue("catch_up"));
    EXPECT_EQ(body.value("name"), QJsonValue(" Ann "));
    EXPECT_EQ(body.value("version"), QJsonValue(1));
    EXPECT_EQ(OnboardingProgress::fromJson(body), answered);
}

TEST(OnboardingProgress, StrictKeysAndRawValues)
{
    const QJsonObject valid = OnboardingProgress().toJson();
    // The keys come from the writer itself, so a field added to toJson is tested as required
    // without touching this loop.
    for (const QString &key : valid.keys()) {
        QJsonObject missing = valid;
        missing.remove(key);
        EXPECT_THROW(OnboardingProgress::fromJson(missing), DecodeError) << key.toStdString();
    }
    // Each row breaks one rule: an enumerator name in place of its raw value, null for a string,
    // an unknown role, a number inside a list, an unknown step, a version sent as text, a
    // fractional revision and a numeric name.
    const std::vector<std::pair<const char *, QJsonValue>> wrong = {
        {"friction", "catchUp"}, {"friction", QJsonValue::Null}, {"roles", QJsonArray{"teacher"}},
        {"goals", QJsonArray{1}}, {"step", "done"},          {"version", "1"},
        {"revision", 1.5},       {"name", 3},
    };
    for (const auto &[key, value] : wrong) {
        QJsonObject json = valid;
        json.insert(key, value);
        EXPECT_THROW(OnboardingProgress::fromJson(json), DecodeError) << key;
    }
    // This reader takes an unknown version and keeps the number, whereas the version 2 reader
    // refuses versions it doesn't support.
    QJsonObject future = valid;
    future.insert("version", 5);
    EXPECT_EQ(OnboardingProgress::fromJson(future).version, 5);
    EXPECT_EQ(enumFromRawValue<OnboardingProgress::Friction>("catch_up"), OnboardingProgress::Friction::catchUp);
    EXPECT_EQ(enumFromRawValue<OnboardingProgress::Friction>("catchUp"), std::nullopt);
    EXPECT_EQ(enumFromRawValue<TimeLoss>("next_step"), TimeLoss::nextStep);
}

TEST(OnboardingProgressV2, FreshRecordAndTimeLossOptions)
{
    OnboardingProgressV2 fresh;
    EXPECT_EQ(fresh.step, StepV2::name);
    EXPECT_FALSE(fresh.hasRequiredName());
    EXPECT_FALSE(fresh.isReadyForAccount());
    // With no roles chosen there is still a default set of options. List equality also compares
    // order, so the order of the options is fixed here.
    EXPECT_EQ(fresh.timeLossOptions(), QList<TimeLoss>({TimeLoss::savedMedia, TimeLoss::findingSaved, TimeLoss::usingKnowledge}));

    // Two roles give one joined list, and the three default options are no longer in it.
    fresh.roles = {Role::builder, Role::student};
    EXPECT_EQ(fresh.timeLossOptions(), QList<TimeLoss>({TimeLoss::lectures, TimeLoss::readings, TimeLoss::assignments,
                                                        TimeLoss::research, TimeLoss::feedback, TimeLoss::nextStep}));
    EXPECT_EQ(OnboardingProgressV2::role(TimeLoss::decisions), Role::professional);
    EXPECT_EQ(OnboardingProgressV2::title(TimeLoss::nextStep), "Connecting research to my next step");
    EXPECT_EQ(OnboardingProgressV2::title(TimeLoss::usingKnowledge), "Turning what I learn into something useful");
    EXPECT_EQ(rawValue(TimeLoss::findingSaved), "finding_saved");
}

TEST(OnboardingProgressV2, PruningNameRuleAndReadiness)
{
    // Readiness needs both a name and time losses that all suit the chosen roles. Here meetings
    // suits a professional and savedMedia does not, so the record stays unready after the name is
    // filled in.
    OnboardingProgressV2 progress;
    progress.roles = {Role::professional};
    progress.timeLoss = {TimeLoss::meetings, TimeLoss::savedMedia};
    EXPECT_FALSE(progress.isReadyForAccount()); // no name yet
    progress.name = "Ann";
    EXPECT_FALSE(progress.isReadyForAccount()); // savedMedia belongs to learners
    // Pruning works in place, so a copy is pruned and the original keeps both entries for the next
    // step.
    OnboardingProgressV2 pruned = progress;
    pruned.pruneTimeLoss();
    EXPECT_EQ(pruned.timeLoss, QList<TimeLoss>({TimeLoss::meetings}));
    EXPECT_TRUE(pruned.isReadyForAccount());

    // Without roles the default options apply, so the same list now prunes the other way: meetings
    // goes and savedMedia stays.
    progress.roles.clear();
    progress.pruneTimeLoss();
    EXPECT_EQ(progress.timeLoss, QList<TimeLoss>({TimeLoss::savedMedia}));
    // An empty time-loss list doesn't block readiness.
    progress.timeLoss.clear();
    EXPECT_TRUE(progress.isReadyForAccount());

    // A name made of spaces counts as missing while the record is on the name step. Once the step
    // is role, the same name is accepted, so the check depends on the step as well as the text.
    progress.name = "  ";
    EXPECT_FALSE(progress.hasRequiredName());
    EXPECT_FALSE(progress.isReadyForAccount());
    progress.step = StepV2::role;
    EXPECT_TRUE(progress.hasRequiredName());
}

TEST(OnboardingProgressV2, BodiesAndDraftForm)
{
    OnboardingProgressV2 progress;
    progress.name = "Ann";
    progress.roles = {Role::learner};
    progress.concerns = {OnboardingProgressV2::Concern::privacy};
    progress.step = StepV2::interlinked;
    const QJsonObject body = progress.requestBody();
    EXPECT_EQ(sortedKeys(body), QStringList({"concerns", "friction", "goals", "name", "revision", "roles", "step",
                                             "time_loss", "version"}));
    // An empty list is still sent, as an empty array, instead of being left out.
    EXPECT_EQ(body.value("time_loss"), QJsonValue(QJsonArray{}));
    EXPECT_EQ(body.value("step"), QJsonValue("interlinked"));
    EXPECT_EQ(body.value("version"), QJsonValue(2));

    progress.timeLoss = {TimeLoss::savedMedia};
    // The two writers spell one key differently: toJson uses timeLoss and requestBody uses
    // time_loss. The reader must accept both, which the two round trips below check with a list
    // that isn't empty.
    const QJsonObject draft = progress.toJson();
    EXPECT_TRUE(draft.contains("timeLoss"));
    EXPECT_FALSE(draft.contains("time_loss"));
    EXPECT_EQ(OnboardingProgressV2::fromJson(draft), progress);
    // The service's answer spells it in snake case.
    EXPECT_EQ(OnboardingProgressV2::fromJson(progress.requestBody()), progress);
}

TEST(OnboardingProgressV2, ReadsVersionOneRecords)
{
    struct Case {
        const char *name;
        QString personName;
        QJsonArray roles;
        const char *step;
        StepV2 expected;
    };
    // A complete record stays complete whatever it lacks. Otherwise the first missing answer
    // decides the new step, in the order name, role, time: "Ann" without roles lands on role, and
    // an empty name lands on name even though a role is set. The old step, welcome or goal, makes
    // no difference in these rows.
    const std::vector<Case> cases = {
        {"answered", "Ann", QJsonArray{"student"}, "welcome", StepV2::time},
        {"no roles", "Ann", QJsonArray{}, "welcome", StepV2::role},
        {"no name", "", QJsonArray{"student"}, "welcome", StepV2::name},
        {"blank name counts as present", "  ", QJsonArray{"student"}, "goal", StepV2::time},
        {"complete", "", QJsonArray{}, "complete", StepV2::complete},
    };
    for (const Case &c : cases) {
        // The goal "apply" has no place in version 2 and is dropped, while the other two keep
        // their order. The "bogus" time loss must be ignored without an error, since a version 1
        // record has no such field.
        const QJsonObject v1{{"version", 1},          {"revision", 7},     {"name", c.personName},
                             {"roles", c.roles},      {"goals", QJsonArray{"apply", "present", "learn"}},
                             {"friction", "forget"},  {"step", c.step},    {"time_loss", QJsonArray{"bogus"}}};
        const OnboardingProgressV2 read = OnboardingProgressV2::fromJson(v1);
        // The record is upgraded on reading: the version becomes 2 while the revision is carried
        // over unchanged.
        EXPECT_EQ(read.version, 2) << c.name;
        EXPECT_EQ(read.revision, 7) << c.name;
        EXPECT_EQ(read.step, c.expected) << c.name;
        EXPECT_EQ(read.goals, QList<OnboardingProgressV2::Goal>({OnboardingProgressV2::Goal::present,
                                                                  OnboardingProgressV2::Goal::learn}))
            << c.name;
        EXPECT_EQ(read.friction, OnboardingProgress::Friction::forget) << c.name;
        EXPECT_TRUE(read.timeLoss.isEmpty()) << c.name;
        EXPECT_TRUE(read.concerns.isEmpty()) << c.name;
    }
}

TEST(OnboardingProgressV2, UnsupportedVersionsAndMalformedContentFail)
{
    // These are the nearest numbers on either side of the supported versions 1 and 2.
    for (const int version : {0, 3}) {
        QJsonObject json = OnboardingProgressV2().toJson();
        json.insert("version", version);
        EXPECT_NE(decodeFailure(json).find("Unsupported onboarding version"), std::string::npos) << version;
    }
    // After the old goal come an enumerator name in place of a raw value, a string where a list is
    // expected, and a step with a trailing space, which must not be trimmed into a match.
    const std::vector<std::pair<const char *, QJsonValue>> wrong = {
        {"goals", QJsonArray{"apply"}}, // a version-1 goal in a version-2 record
        {"timeLoss", QJsonArray{"savedMedia"}},
        {"concerns", "memory"},
        {"step", "role "},
    };
    for (const auto &[key, value] : wrong) {
        QJsonObject json = OnboardingProgressV2().toJson();
        json.insert(key, value);
        EXPECT_THROW(OnboardingProgressV2::fromJson(json), DecodeError) << key;
    }
    // A version 2 record must carry its concerns key even when the list is empty, although a
    // version 1 record is read without one.
    QJsonObject missing = OnboardingProgressV2().toJson();
    missing.remove("concerns");
    EXPECT_THROW(OnboardingProgressV2::fromJson(missing), DecodeError);
    EXPECT_THROW(OnboardingProgressV2::fromJson(object(R"({"version": 2})")), DecodeError);
}
