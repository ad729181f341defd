/*
 * Drives the client's profile and memory calls against the in-process dev service and checks each
 * one from both ends: the request that arrived and the value or error that came back. runTask runs
 * a call to its end, so the request log and the service state can be read on the next line.
 * Prepared state and answers have to be in place before the call that meets them.
 */
#include "EndpointFixture.h"

#include "api/TransportError.h"
#include "platform/QuillaryError.h"

using namespace quillary;
using quillary::test::runTask;

namespace {

class ProfileEndpoints : public test::EndpointTest {};

} // namespace

TEST_F(ProfileEndpoints, WritesSendTheirMethodPathAndBody)
{
    // The edit and delete cases both address this memory, so edit comes first in the table. The
    // slash in its id shows that ids are percent-encoded as one path segment: m/1 is sent as
    // m%2F1.
    service().state().endpoints.memories.push_back({"m/1", accountId(), "likes tea", "fact", "chat"});
    struct Case {
        const char *name;
        std::function<QCoro::Task<void>(APIClient &)> call;
        QByteArray method;
        QByteArray path;
        // An empty object stands for a request without fields. bodyOf also gives an empty object
        // for an empty body, so this table does not tell the two apart.
        QJsonObject body;
    };
    const std::vector<Case> cases{
        {"update", [](APIClient &c) { return c.updateProfile("Ada", "", "likes maths"); }, "PUT", "/api/profile",
         QJsonObject{{"name", "Ada"}, {"occupation", ""}, {"note", "likes maths"}}},
        {"reset", [](APIClient &c) { return c.resetInferredProfile(); }, "POST", "/api/profile/reset-inferred", QJsonObject{}},
        {"new memory", [](APIClient &c) { return c.saveMemory(std::nullopt, "prefers short notes"); }, "POST", "/api/profile/memories",
         QJsonObject{{"content", "prefers short notes"}}},
        {"edit memory", [](APIClient &c) { return c.saveMemory(QString("m/1"), "likes green tea"); }, "PATCH",
         "/api/profile/memories/m%2F1", QJsonObject{{"content", "likes green tea"}}},
        {"delete memory", [](APIClient &c) { return c.deleteMemory("m/1"); }, "DELETE", "/api/profile/memories/m%2F1", QJsonObject{}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A failed ASSERT leaves the whole test, so the rows after it do not run.
        ASSERT_NO_THROW(runTask(c.call(client())));
        const auto sent = lastRequest(c.method, c.path);
        ASSERT_TRUE(sent.has_value());
        EXPECT_EQ(bodyOf(*sent), c.body);
        EXPECT_TRUE(sent->rawQuery.isEmpty());
    }
    // The reset case ran after the update, so this also shows that resetting the inferred profile
    // leaves the declared note alone.
    EXPECT_EQ(service().state().endpoints.profileOf(accountId()).note, QStringLiteral("likes maths"));
}

TEST_F(ProfileEndpoints, ProfileAndMemoriesRoundTrip)
{
    runTask(client().updateProfile("Ada", "Engineer", "likes maths"));
    const PersonalProfile profile = runTask(client().fetchProfile());
    EXPECT_EQ(profile.name, QStringLiteral("Ada"));
    EXPECT_EQ(profile.declared.occupation, QStringLiteral("Engineer"));
    ASSERT_TRUE(profile.inferred.expertise.has_value());
    // The dev service infers an expertise from the declared occupation. value(0) gives a default
    // entry on an empty list, so a missing expertise fails the comparison instead of stopping the
    // run.
    EXPECT_EQ(profile.inferred.expertise->value(0).domain, QStringLiteral("Engineer"));

    runTask(client().resetInferredProfile());
    const PersonalProfile reset = runTask(client().fetchProfile());
    EXPECT_EQ(reset.inferred, PersonalProfile::Inferred{});

    runTask(client().saveMemory(std::nullopt, "prefers short notes"));
    const QList<ProfileMemory> memories = runTask(client().fetchMemories());
    ASSERT_EQ(memories.size(), 1);
    EXPECT_EQ(memories[0].content, QStringLiteral("prefers short notes"));

    // Offline, the reads answer from their last cached answers.
    goOffline();
    // The fetch above came after the save, so the cached list already holds the new memory.
    EXPECT_EQ(runTask(client().fetchMemories()), memories);
    // A memory write has no offline fallback: the caller gets the transport error.
    expectThrow<TransportError>([&] { runTask(client().saveMemory(std::nullopt, "x")); });
}

TEST_F(ProfileEndpoints, StrictDecodingFailsTheWholeAnswer)
{
    // An empty inferred object is accepted, but a missing one is an error. Optional fields may be
    // absent, yet not of the wrong type. In the last row the first memory is complete and only the
    // second lacks its source, and still no partial list is returned.
    const struct {
        const char *name;
        const char *path;
        QJsonObject answer;
        bool fails;
    } cases[] = {
        {"empty inferred", "/api/profile", QJsonObject{{"declared", QJsonObject{}}, {"inferred", QJsonObject{}}}, false},
        {"no inferred", "/api/profile", QJsonObject{{"declared", QJsonObject{}}}, true},
        {"expertise without level", "/api/profile",
         QJsonObject{{"declared", QJsonObject{}}, {"inferred", QJsonObject{{"expertise", QJsonArray{QJsonObject{{"domain", "x"}}}}}}}, true},
        {"mistyped optional", "/api/profile", QJsonObject{{"name", 3}, {"declared", QJsonObject{}}, {"inferred", QJsonObject{}}}, true},
        {"memory without source", "/api/profile/memories",
         QJsonObject{{"memories", QJsonArray{QJsonObject{{"id", "1"}, {"content", "c"}, {"kind", "k"}, {"source", "s"}},
                                             QJsonObject{{"id", "2"}, {"content", "c"}, {"kind", "k"}}}}}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        service().faults().respondNext("GET", c.path, dev::HttpResponse::json(200, c.answer));
        bool threw = false;
        try {
            // The QByteArray makes this a comparison of text; two plain char pointers would be
            // compared by address.
            if (QByteArray(c.path) == "/api/profile") {
                runTask(client().fetchProfile());
            } else {
                runTask(client().fetchMemories());
            }
        } catch (const DecodeError &) {
            threw = true;
        }
        EXPECT_EQ(threw, c.fails);
    }
}

TEST_F(ProfileEndpoints, FullMemoryBankIsAnHttpConflictWithItsCode)
{
    // Filling the state directly brings the bank exactly to its limit, so the one save through the
    // client is the first that is too many.
    for (int i = 0; i < dev::DevEndpointState::MemoryBankSize; ++i) {
        service().state().endpoints.memories.push_back({QString::number(i), accountId(), "m", "fact", "user"});
    }
    const APIError e = expectThrow<APIError>([&] { runTask(client().saveMemory(std::nullopt, "one more")); });
    EXPECT_EQ(e.httpStatus(), 409);
    EXPECT_EQ(e.code(), std::optional<QString>(QStringLiteral("bank_full")));
}
