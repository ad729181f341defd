/*
 * Feeds hand-built JSON objects to the signup decoders and checks which they accept, what values
 * come out and which they refuse. Refusal is by DecodeError, so a bad answer never yields a
 * half-filled record.
 */
#include "api/OnboardingSnapshot.h"
#include "api/SignupEmailVerification.h"
#include "platform/QuillaryError.h"

#include "support/TestSupport.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace quillary;

TEST(AccountRecords, UserIdsAreReadOnlyInTheStandardTextForm)
{
    const QUuid expected = QUuid::fromString(QStringLiteral("6f1c2b3a-4d5e-4f60-8a71-b2c3d4e5f6a7"));
    struct Row {
        const char *text;
        bool accepted;
    };
    // Only the 36-character hyphenated form passes, in either letter case, and both accepted rows
    // must give the same id. QUuid::fromString by itself also takes the form in braces, so the
    // third row needs a stricter check than that call.
    const QList<Row> rows{
        {"6f1c2b3a-4d5e-4f60-8a71-b2c3d4e5f6a7", true},
        {"6F1C2B3A-4D5E-4F60-8A71-B2C3D4E5F6A7", true},
        {"{6f1c2b3a-4d5e-4f60-8a71-b2c3d4e5f6a7}", false},
        {"6f1c2b3a4d5e4f608a71b2c3d4e5f6a7", false},
        {"6f1c2b3a-4d5e-4f60-8a71-b2c3d4e5f6a", false},
        {"6f1c2b3a-4d5e-4f60-8a71_b2c3d4e5f6a7", false},
        {"6g1c2b3a-4d5e-4f60-8a71-b2c3d4e5f6a7", false},
        {"", false},
    };
    for (const Row &row : rows) {
        const QJsonObject access{{"user_id", row.text}, {"destination", "signup"}};
        if (row.accepted) {
            EXPECT_EQ(SignupAccess::fromJson(access).userId, expected) << row.text;
        } else {
            EXPECT_THROW(SignupAccess::fromJson(access), DecodeError) << row.text;
        }
    }
    // A number is refused like a malformed text; it is not converted.
    EXPECT_THROW(SignupAccess::fromJson(QJsonObject{{"user_id", 5}, {"destination", "signup"}}), DecodeError);
}

TEST(AccountRecords, AnswerKeysMayComeInCamelCase)
{
    const QJsonObject status{{"userId", "6f1c2b3a-4d5e-4f60-8a71-b2c3d4e5f6a7"},
                             {"verificationState", "awaiting_activation"},
                             {"contact", QJsonObject{{"claimedEmail", "a@example.com"}, {"revision", 2}, {"state", "unverified"}}}};
    // Only the keys change spelling: the state's value keeps its underscore and must still map to
    // the enumerator.
    const SignupEmailVerification decoded = SignupEmailVerification::fromJson(status);
    EXPECT_EQ(decoded.verificationState, SignupEmailVerification::State::awaitingActivation);
    EXPECT_EQ(decoded.contact->claimedEmail, "a@example.com");
    const auto challenge = SignupVerificationChallenge::fromJson(
        QJsonObject{{"challengeId", "6f1c2b3a-4d5e-4f60-8a71-b2c3d4e5f6a7"}, {"retryAfterSec", 30}});
    EXPECT_EQ(challenge.retryAfterSec, 30);
    // A contact missing a member fails the whole answer.
    QJsonObject partial = status;
    // insert replaces the contact already stored under this key, and the new one has no revision.
    partial.insert("contact", QJsonObject{{"claimed_email", "a@example.com"}, {"state", "unverified"}});
    EXPECT_THROW(SignupEmailVerification::fromJson(partial), DecodeError);
}
