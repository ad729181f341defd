#include "DevServiceFixture.h"

#include "devservice/DevState.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace quillary::test {

namespace {

// Two accounts with a library each: every listing answers a signed-in account with its own data
// only, whatever it asks for.
class AccountsApart : public DevServiceFixture {
protected:
    struct Person {
        QString name;
        QByteArray cookie;
        QString liveItem;
        QString trashedItem;
        QString conversation;
        QString attachment;
    };

    // An account whose every kept thing carries its name: items, folder, memory, chat
    // conversation, agent run and chat attachment.
    Person make(const QString &name, const QString &accountId)
    {
        Person person{name, "quillary_session=" + service.state().createSession(accountId, clock.now())};
        const auto sendAs = [&](const QByteArray &method, const QString &path, const QJsonObject &body) {
            const ClientAnswer answer = call(method, path, QJsonDocument(body).toJson(QJsonDocument::Compact), {{"Cookie", person.cookie}});
            EXPECT_TRUE(answer.status == 200 || answer.status == 201) << path.toStdString() << " " << answer.body.constData();
            return answer.json();
        };
        const QJsonArray results =
            sendAs("POST", QStringLiteral("/api/import/apple-notes"),
                   QJsonObject{{"notes", QJsonArray{QJsonObject{{"external_id", name + "-live"}, {"title", name + " live note"},
                                                                {"markdown", name + " live text"}},
                                                    QJsonObject{{"external_id", name + "-gone"}, {"title", name + " trashed note"},
                                                                {"markdown", name + " trashed text"}}}}})
                .value("results")
                .toArray();
        person.liveItem = results.at(0).toObject().value("user_item_id").toString();
        person.trashedItem = results.at(1).toObject().value("user_item_id").toString();
        EXPECT_EQ(call("DELETE", "/api/items/" + person.trashedItem, {}, {{"Cookie", person.cookie}}).status, 200);
        sendAs("POST", QStringLiteral("/api/folders"), QJsonObject{{"name", name + " folder"}});
        sendAs("POST", QStringLiteral("/api/profile/memories"), QJsonObject{{"content", name + " memory"}});

        dev::DevChatState &chat = service.state().chat;
        person.conversation = name + "-conversation";
        chat.conversations.push_back({person.conversation, accountId, name + " chat", "2026-03-01T12:00:00Z",
                                      QJsonArray{QJsonObject{{"role", "user"}, {"content", name + " question"}}}});
        chat.botRuns.push_back({name + "-run", accountId, name + "-agent-conversation", name + " agent request", "completed",
                                QJsonArray(), QString(), "2026-03-01T12:00:00Z"});
        person.attachment = name + "-attachment";
        chat.attachments.push_back({person.attachment, accountId, name + " attachment.pdf", "document", "application/pdf",
                                    "uploads/" + name, "ready", std::nullopt});
        return person;
    }
};

} // namespace

TEST_F(AccountsApart, EveryListingAnswersWithTheSignedInAccountsOwnDataOnly)
{
    const QString demoId = service.state().findAccountByEmail(QStringLiteral("demo@quillary.test"))->id;
    dev::DevAccount other;
    other.id = QStringLiteral("0b6f4a52-0d1e-4c9f-8a53-2f0f4c1a7e90");
    other.email = QStringLiteral("other@example.com");
    other.displayName = QStringLiteral("Other");
    other.createdAt = clock.now();
    service.state().accounts.push_back(other);
    const Person alpha = make(QStringLiteral("Alpha"), demoId);
    const Person bravo = make(QStringLiteral("Bravo"), other.id);

    const struct {
        const char *name;
        QString path;
        // The route names the other account's ids only because they were asked for.
        bool echoesAskedIds = false;
    } routes[] = {
        {"map page", "/kb/embed"},
        {"map page, deeper", "/kb/embed/cluster"},
        {"library", "/api/library/items?limit=100"},
        {"library search", "/api/library/items?q=note"},
        {"trash", "/api/library/items?trash=1"},
        {"folders", "/api/folders"},
        {"sync manifest", "/api/library/sync/manifest?limit=1000"},
        {"sync items", "/api/library/sync/items?ids=%1,%2,%3,%4", true},
        {"memories", "/api/profile/memories"},
        {"conversations", "/api/kb/conversations?scope=main"},
        {"conversations search", "/api/kb/conversations?scope=main&q=question"},
        {"attachments", "/api/kb/chat/attachments?ids=%5,%6", true},
    };
    const Person *people[] = {&alpha, &bravo};
    for (const Person *me : people) {
        const Person *them = me == &alpha ? &bravo : &alpha;
        for (const auto &route : routes) {
            SCOPED_TRACE(me->name.toStdString() + ": " + route.name);
            QString path = route.path;
            if (path.contains(QLatin1String("%1"))) {
                path = path.arg(me->liveItem, me->trashedItem, them->liveItem, them->trashedItem);
            } else if (path.contains(QLatin1String("%5"))) {
                path = path.replace("%5", me->attachment).replace("%6", them->attachment);
            }
            const ClientAnswer answer = call("GET", path, {}, {{"Cookie", me->cookie}});
            ASSERT_EQ(answer.status, 200) << answer.body.constData();
            const QString body = QString::fromUtf8(answer.body);
            EXPECT_TRUE(body.contains(me->name) || body.contains(me->liveItem) || body.contains(me->trashedItem))
                << "none of its own: " << answer.body.constData();
            EXPECT_FALSE(body.contains(them->name)) << answer.body.constData();
            if (!route.echoesAskedIds) {
                EXPECT_FALSE(body.contains(them->liveItem) || body.contains(them->trashedItem)) << answer.body.constData();
            }
        }
        // What names one item or conversation of the other account is not found.
        for (const QString &path : {"/api/items/" + them->liveItem, "/api/items/" + them->liveItem + "/outputs?all=1",
                                    "/api/items/" + them->liveItem + "/source", "/api/items/" + them->trashedItem}) {
            SCOPED_TRACE(me->name.toStdString() + ": " + path.toStdString());
            EXPECT_EQ(call("GET", path, {}, {{"Cookie", me->cookie}}).status, 404);
        }
        const ClientAnswer history = call("GET", "/api/bot/history?conversation_id=" + them->name + "-agent-conversation", {},
                                          {{"Cookie", me->cookie}});
        EXPECT_TRUE(history.json().value("messages").toArray().isEmpty()) << history.body.constData();
        EXPECT_TRUE(history.json().value("runs").toArray().isEmpty()) << history.body.constData();
    }
}

} // namespace quillary::test
