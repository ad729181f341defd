/*
 * Posts notes and outputs under ids chosen by the client and checks which of them the service
 * takes. SetUp() signs in first, then remembers the demo account's id and one item it already has,
 * because an output is posted under an item and a stored note is looked up by owner and id. Each
 * refused id is tried on both routes between two readings of the stored count, and the accepted
 * ids follow once the refusals are done.
 */
#include "DevServiceFixture.h"

#include <QJsonDocument>

namespace quillary::test {

namespace {

class NoteIdTest : public DevServiceFixture {
protected:
    void SetUp() override
    {
        DevServiceFixture::SetUp();
        signIn();
        m_account = service.state().findAccountByEmail(service.options().demoEmail)->id;
        m_itemId = service.state().items.front().userItemId;
    }

    // One sum covers both routes: a refused note would show up among the items and a refused
    // output among the documents, so either one changes the result.
    int storedCount()
    {
        return static_cast<int>(service.state().items.size() + service.state().endpoints.documents.size());
    }

    QString m_account;
    QString m_itemId;
};

} // namespace

// Ids a client picks end up as keys (and paths) of the service's data, so only the form the
// service gives its own ids is taken; anything else is refused and stores nothing.
TEST_F(NoteIdTest, OnlyLowerCaseUuidsAreTakenAsClientChosenIds)
{
    // It has hex letters in it, so good.toUpper() really differs from it, and differs in nothing
    // but case.
    const QString good = QStringLiteral("0b4e1c9a-3f6d-4a2b-8e7c-1d2f3a4b5c6d");
    const struct {
        const char *name;
        QString id;
    } refused[] = {
        {"path", QStringLiteral("../../x")},
        {"upper case", good.toUpper()},
        {"braces", QLatin1Char('{') + good + QLatin1Char('}')},
        {"plain name", QStringLiteral("note-a")},
        {"empty", QString()},
        {"uuid and more", good + QStringLiteral("/..")},
    };
    const QString outputs = QStringLiteral("/api/items/%1/outputs").arg(m_itemId);
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        const int before = storedCount();
        const ClientAnswer note = postJson(QStringLiteral("/api/notes"), QJsonObject{{QStringLiteral("id"), c.id}});
        EXPECT_EQ(note.status, 400);
        EXPECT_EQ(note.json().value(QStringLiteral("error")).toString(), QStringLiteral("bad_request"));
        const ClientAnswer output = postJson(outputs, QJsonObject{{QStringLiteral("id"), c.id}, {QStringLiteral("markdown"), QStringLiteral("x")}});
        EXPECT_EQ(output.status, 400);
        EXPECT_EQ(storedCount(), before);
    }

    const ClientAnswer note = postJson(QStringLiteral("/api/notes"), QJsonObject{{QStringLiteral("id"), good}});
    EXPECT_EQ(note.status, 200);
    EXPECT_EQ(note.json().value(QStringLiteral("user_item_id")).toString(), good);
    EXPECT_NE(service.state().findItem(m_account, good), nullptr);
    // A second id, so that the output_id in the answer cannot be the note's id from above coming
    // back.
    const QString otherGood = QStringLiteral("7f3c2a10-9b8e-4d6f-a5c4-b3a2918f7e6d");
    const ClientAnswer output = postJson(outputs, QJsonObject{{QStringLiteral("id"), otherGood}, {QStringLiteral("markdown"), QStringLiteral("x")}});
    EXPECT_EQ(output.status, 200);
    EXPECT_EQ(output.json().value(QStringLiteral("output_id")).toString(), otherGood);
    // Without an id the service makes one.
    EXPECT_EQ(postJson(QStringLiteral("/api/notes"), QJsonObject{}).status, 200);
}

} // namespace quillary::test
