/*
 * Checks share links for a whole item and for one of its documents, from creation through lookup
 * to removal, and the renaming of a conversation. The same calls serve both kinds of link, and an
 * optional document id chooses between them. The ids contain slashes, so the tests also show how
 * ids are encoded in paths, queries and bodies.
 */
#include "EndpointFixture.h"

#include "api/TransportError.h"
#include "platform/QuillaryError.h"

using namespace quillary;
using quillary::test::runTask;

namespace {

class ShareEndpoints : public test::EndpointTest {
protected:
    void SetUp() override
    {
        EndpointTest::SetUp();
        addItem(QStringLiteral("i/7"));
        // Belongs to the item above, so a link can be made for the document as well as for the
        // item.
        service().state().endpoints.documents.push_back({"o/1", accountId(), "i/7", "note", {}, "text", 1, "", ""});
    }
};

} // namespace

TEST_F(ShareEndpoints, LinksOfTheItemAndOfOneDocument)
{
    // Having no link yet is a normal answer, not an error.
    EXPECT_FALSE(runTask(client().fetchShareLink("i/7", std::nullopt)).has_value());
    EXPECT_TRUE(lastRequest("GET", "/api/items/i%2F7/share")->rawQuery.isEmpty());

    const ShareLink item = runTask(client().createShareLink("i/7", std::nullopt));
    EXPECT_EQ(bodyOf(*lastRequest("POST", "/api/items/i%2F7/share")), QJsonObject{});
    const ShareLink doc = runTask(client().createShareLink("i/7", QString("o/1")));
    EXPECT_EQ(bodyOf(*lastRequest("POST", "/api/items/i%2F7/share")), (QJsonObject{{"output_id", "o/1"}}));
    EXPECT_NE(item, doc);

    EXPECT_EQ(runTask(client().fetchShareLink("i/7", QString("o/1"))), doc);
    // In the query the slash stays as it is, while in the path it becomes %2F.
    EXPECT_EQ(lastRequest("GET", "/api/items/i%2F7/share")->rawQuery, "output_id=o/1");

    // Removal goes by the link's own id, not by the item.
    runTask(client().deleteShareLink(item.id));
    ASSERT_TRUE(lastRequest("DELETE", "/api/shares/" + QUrl::toPercentEncoding(item.id)).has_value());
    EXPECT_FALSE(runTask(client().fetchShareLink("i/7", std::nullopt)).has_value());
}

TEST_F(ShareEndpoints, AnswersWithoutALink)
{
    // A null link and a missing one mean the same. A lookup returns nothing, but a creation must
    // give a link, so there the client raises a 500 of its own although the service answered 200.
    const QJsonObject answers[] = {QJsonObject{{"link", QJsonValue::Null}}, QJsonObject{}};
    for (const QJsonObject &answer : answers) {
        service().faults().respondNext("GET", "/api/items/i%2F7/share", dev::HttpResponse::json(200, answer));
        EXPECT_FALSE(runTask(client().fetchShareLink("i/7", std::nullopt)).has_value());
        service().faults().respondNext("POST", "/api/items/i%2F7/share", dev::HttpResponse::json(200, answer));
        const APIError e = expectThrow<APIError>([&] { runTask(client().createShareLink("i/7", std::nullopt)); });
        EXPECT_EQ(e.httpStatus(), 500);
        EXPECT_EQ(e.message(), std::optional<QString>("No link in response."));
    }
    // A link that is present but incomplete is a decoding error and is not taken for no link.
    service().faults().respondNext("GET", "/api/items/i%2F7/share", dev::HttpResponse::json(200, QJsonObject{{"link", QJsonObject{{"id", "x"}}}}));
    expectThrow<DecodeError>([&] { runTask(client().fetchShareLink("i/7", std::nullopt)); });
}

TEST_F(ShareEndpoints, ConversationTitleIsSentAsGiven)
{
    // The spaces around the title are kept, unlike those around a saved text.
    runTask(client().renameConversation("c/1", "  Plans "));
    EXPECT_EQ(bodyOf(*lastRequest("PATCH", "/api/kb/conversations/c%2F1")), (QJsonObject{{"title", "  Plans "}}));
    // The state files titles under the account id, a space and the decoded conversation id.
    EXPECT_EQ(service().state().endpoints.conversationTitles[accountId() + " c/1"], QStringLiteral("  Plans "));
}
