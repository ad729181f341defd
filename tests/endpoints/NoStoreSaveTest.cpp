// Saves on a device whose offline store could not be opened.
#include "EndpointFixture.h"

#include "store/OpQueue.h"

using namespace quillary;
using quillary::test::runTask;

namespace {

// Runs saves without a local store against a service that already holds document o1, and gathers
// the notifications that tell an editor to replace its text.
class NoStoreSave : public test::EndpointTest {
protected:
    void SetUp() override
    {
        EndpointTest::SetUp();
        withoutStore();
        QObject::connect(&m_bus, &NotificationBus::posted, [this](const QString &name, const QVariantMap &info) {
            // Other notifications are passed over, so the size of replacements counts document
            // replacements alone.
            if (name == QLatin1String(Notifications::kDocumentReplacedByServer)) {
                replacements.append(info);
            }
        });
        addItem(QStringLiteral("i1"));
        dev::DevDocument document;
        document.id = QStringLiteral("o1");
        document.accountId = accountId();
        document.itemId = QStringLiteral("i1");
        document.kind = QStringLiteral("note");
        document.markdown = QStringLiteral("theirs\nsame");
        // The refusal set up in the test reports the same text and revision as its current state.
        document.revision = 5;
        service().state().endpoints.documents.push_back(document);
    }
    QList<QVariantMap> replacements;
};

} // namespace

TEST_F(NoStoreSave, AConflictStillTellsTheEditorWhatTheServiceKept)
{
    // Without a store the body carries no base, so the service's refusal is set up directly.
    service().faults().failNext("PATCH", "/api/items/i1/outputs/o1", 409,
                                QJsonObject{{"error", "revision_conflict"}, {"copy_id", "copy-1"},
                                            {"current", QJsonObject{{"markdown", "theirs\nsame"}, {"revision", 5}}}});
    // The save returns normally despite the 409; the editor hears of the conflict through the
    // notification.
    runTask(client().saveItemOutput("i1", "o1", "mine\nsame", false, false, QDateTime::currentDateTimeUtc()));
    ASSERT_EQ(replacements.size(), 1);
    EXPECT_EQ(replacements[0], (QVariantMap{{"docId", "o1"}, {"markdown", "theirs\nsame"}, {"notice", "changed_elsewhere"}}));
    // The service has answered, so no operation may stay queued that would send the refused text
    // again.
    EXPECT_TRUE(queue().ops().isEmpty());

    // Accepted saves and merges leave nothing to replace.
    runTask(client().saveItemOutput("i1", "o1", "mine\nsame", false, false, QDateTime::currentDateTimeUtc()));
    // The fault served one request and is used up, so this save reaches the service and replaces
    // its text.
    EXPECT_EQ(service().state().endpoints.findDocument(accountId(), "o1")->markdown, QStringLiteral("mine\nsame"));
    EXPECT_EQ(replacements.size(), 1);
}
