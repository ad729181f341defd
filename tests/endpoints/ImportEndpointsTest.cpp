/*
 * Drives the client's Apple Notes import and status calls against the fixture's dev service. Each
 * call runs to its end through runTask; then the body and headers the service logged are compared
 * with the exact JSON expected, and the decoded list with the service's answer. Notes imported
 * earlier in a test stay known to the service, so later calls in the same test depend on that
 * order.
 */
#include "EndpointFixture.h"

#include "platform/QuillaryError.h"

using namespace quillary;
using quillary::test::runTask;

namespace {

class ImportEndpoints : public test::EndpointTest {};

} // namespace

TEST_F(ImportEndpoints, UploadsCarryOnlyWhatTheyHave)
{
    const QDateTime created = QDateTime::fromString("2026-03-05T14:02:09.750Z", Qt::ISODateWithMs);
    // The creation time carries 750 ms, yet the body must hold 14:02:09Z: the fraction is cut off,
    // not rounded up to :10. Adding 60 seconds gives 14:03:09Z for the modification time.
    AppleNoteUpload full{"n1", "# Plans\nmore", QString("Plans"), QString("Work"), created, created.addSecs(60), true};
    AppleNoteUpload bare{"n2", "text", {}, {}, {}, {}, false};
    const QList<AppleNoteResult> results = runTask(client().importAppleNotes({full, bare}, true, std::nullopt));
    const auto sent = lastRequest("POST", "/api/import/apple-notes");
    ASSERT_TRUE(sent.has_value());
    EXPECT_FALSE(sent->header("x-quillary-account-id").has_value());
    const QJsonObject body = bodyOf(*sent);
    EXPECT_EQ(body.value("match_dates"), true);
    EXPECT_EQ(body.value("notes").toArray().at(0).toObject(),
              (QJsonObject{{"external_id", "n1"}, {"markdown", "# Plans\nmore"}, {"title", "Plans"}, {"folder", "Work"},
                           {"created_at", "2026-03-05T14:02:09Z"}, {"modified_at", "2026-03-05T14:03:09Z"}, {"overwrite", true}}));
    // Whole-object equality proves that unset fields and a false overwrite are left out of the
    // body; a null or false sent for them would fail here.
    EXPECT_EQ(body.value("notes").toArray().at(1).toObject(), (QJsonObject{{"external_id", "n2"}, {"markdown", "text"}}));
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0].status, QStringLiteral("created"));
    EXPECT_TRUE(results[0].userItemId.has_value());

    // Given in upper case, the id must reach the header in lower case and without the braces that
    // QUuid's default text form has.
    const QUuid account = QUuid::fromString(QStringLiteral("ABCDEF01-2345-4678-89AB-CDEF01234567"));
    // The first call already sent n2, so this one reports it as imported before. value(0) yields a
    // default result for an empty list, which fails the comparison instead of reading out of
    // range.
    EXPECT_EQ(runTask(client().importAppleNotes({bare}, false, account)).value(0).status, QStringLiteral("already_imported"));
    EXPECT_EQ(lastRequest("POST", "/api/import/apple-notes")->header("x-quillary-account-id").value_or(""),
              "abcdef01-2345-4678-89ab-cdef01234567");
    // An empty import still sends a request, with an empty array under "notes".
    runTask(client().importAppleNotes({}, false, std::nullopt));
    EXPECT_EQ(bodyOf(*lastRequest("POST", "/api/import/apple-notes")).value("notes"), QJsonArray{});
}

TEST_F(ImportEndpoints, StatesAskWithOptionalDatesAndDecodeStrictly)
{
    // n1 must be imported first, so that the query below meets one known and one new note.
    runTask(client().importAppleNotes({AppleNoteUpload{"n1", "text", {}, {}, {}, {}, false}}, false, std::nullopt));
    const QList<AppleNoteState> states = runTask(client().fetchAppleNoteStates(
        {AppleNoteStatusQuery{"n1", std::nullopt}, AppleNoteStatusQuery{"n9", QDateTime::fromString("2026-01-02T03:04:05Z", Qt::ISODate)}}));
    EXPECT_EQ(bodyOf(*lastRequest("POST", "/api/import/apple-notes/status")),
              (QJsonObject{{"notes", QJsonArray{QJsonObject{{"external_id", "n1"}},
                                                QJsonObject{{"external_id", "n9"}, {"modified_at", "2026-01-02T03:04:05Z"}}}}}));
    ASSERT_EQ(states.size(), 2);
    EXPECT_EQ(states[0].status, QStringLiteral("imported"));
    EXPECT_EQ(states[1], (AppleNoteState{"n9", "new", std::nullopt}));

    // A status the client doesn't know is passed on as text, while a missing status or a missing
    // result list is a DecodeError.
    const struct {
        const char *name;
        QJsonObject answer;
        bool fails;
    } cases[] = {
        {"unknown status", QJsonObject{{"results", QJsonArray{QJsonObject{{"external_id", "a"}, {"status", "odd"}}}}}, false},
        {"no status", QJsonObject{{"results", QJsonArray{QJsonObject{{"external_id", "a"}, {"user_item_id", "x"}}}}}, true},
        {"no results", QJsonObject{}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        service().faults().respondNext("POST", "/api/import/apple-notes/status", dev::HttpResponse::json(200, c.answer));
        bool threw = false;
        try {
            // Even an empty query has to send a request, or the failing cases would get no answer
            // to decode.
            runTask(client().fetchAppleNoteStates({}));
        } catch (const DecodeError &) {
            threw = true;
        }
        EXPECT_EQ(threw, c.fails);
    }
}
