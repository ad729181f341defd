/*
 * Sends requests to the dev service as two accounts and checks that neither can read or change
 * what the other keeps. make() fills an account, partly through the routes and partly by writing
 * into service.state(), and puts the account's name into what it makes, so a leak shows up as the
 * other name in a response body. The first test reads the listings in both directions. The second
 * follows media, chosen ids, undo and account deletion in one sequence, where steps that trash or
 * delete something come after the checks that still need it.
 */
#include "DevServiceFixture.h"

#include "devservice/DevState.h"
#include "devservice/MediaRoutes.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

namespace quillary::test {

namespace {

// Two accounts with a library each: every listing answers a signed-in account with its own data
// only, whatever it asks for.
class AccountsApart : public DevServiceFixture {
protected:
    // The item ids are those the service gave out, while the conversation and attachment ids are
    // built from the name. The cookie is what makes a request count as this person's.
    struct Person {
        QString name;
        QByteArray cookie;
        QString liveItem;
        QString trashedItem;
        QString conversation;
        QString attachment;
    };

    // A second account beside the demo one.
    dev::DevAccount addOtherAccount()
    {
        dev::DevAccount other;
        other.id = QStringLiteral("0b6f4a52-0d1e-4c9f-8a53-2f0f4c1a7e90");
        other.email = QStringLiteral("other@example.com");
        other.displayName = QStringLiteral("Other");
        other.createdAt = clock.now();
        // Written straight into the state, without a sign-up request. The tests copy the demo
        // account's id before this, so nothing found in the list earlier is used after it grows.
        service.state().accounts.push_back(other);
        return other;
    }

    // An account whose every kept thing carries its name: items, folder, memory, chat
    // conversation, agent run and chat attachment.
    Person make(const QString &name, const QString &accountId)
    {
        // The session is created in the state as well, so no login is needed; the cookie is the
        // complete header value that later requests send.
        Person person{name, "quillary_session=" + service.state().createSession(accountId, clock.now())};
        const auto sendAs = [&](const QByteArray &method, const QString &path, const QJsonObject &body) {
            const ClientAnswer answer = call(method, path, QJsonDocument(body).toJson(QJsonDocument::Compact), {{"Cookie", person.cookie}});
            // EXPECT and not ASSERT, because a lambda that returns a value can't hold a fatal
            // assertion. After a failure the setup goes on with whatever JSON came back.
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
        // Results are read by position: the first belongs to the "-live" note, the second to the
        // "-gone" one, so the order of the notes in the request matters.
        person.liveItem = results.at(0).toObject().value("user_item_id").toString();
        person.trashedItem = results.at(1).toObject().value("user_item_id").toString();
        // Deleting moves the note to the Trash, which gives the trash listing something of this
        // account's to show.
        EXPECT_EQ(call("DELETE", "/api/items/" + person.trashedItem, {}, {{"Cookie", person.cookie}}).status, 200);
        sendAs("POST", QStringLiteral("/api/folders"), QJsonObject{{"name", name + " folder"}});
        sendAs("POST", QStringLiteral("/api/profile/memories"), QJsonObject{{"content", name + " memory"}});

        // Chat records are written directly, with no chat or agent turn run to produce them. The
        // word "question" in the message is what the conversation search in the first test looks
        // for.
        dev::DevChatState &chat = service.state().chat;
        person.conversation = name + "-conversation";
        chat.conversations.push_back({person.conversation, accountId, name + " chat", "2026-03-01T12:00:00Z",
                                      QJsonArray{QJsonObject{{"role", "user"}, {"content", name + " question"}}}});
        // The run has a conversation id of its own, such as "Alpha-agent-conversation" beside the
        // chat's "Alpha-conversation", so the tests can ask for either kind.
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
    const dev::DevAccount other = addOtherAccount();
    // The two names serve as search markers, so neither may be part of the other or turn up in the
    // other account's data. The demo account brings its own content, which must not contain
    // "Bravo".
    const Person alpha = make(QStringLiteral("Alpha"), demoId);
    const Person bravo = make(QStringLiteral("Bravo"), other.id);

    // Paths with %1 to %4 are filled with item ids and those with %5 and %6 with attachment ids,
    // in each case the reader's own first and then the other account's.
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
    // Each account takes a turn as the reader, so a rule that held only for the demo account or
    // only for the added one would fail.
    for (const Person *me : people) {
        const Person *them = me == &alpha ? &bravo : &alpha;
        for (const auto &route : routes) {
            SCOPED_TRACE(me->name.toStdString() + ": " + route.name);
            QString path = route.path;
            if (path.contains(QLatin1String("%1"))) {
                // The reader asks outright for the other account's items too, so the route has to
                // drop them itself.
                path = path.arg(me->liveItem, me->trashedItem, them->liveItem, them->trashedItem);
            } else if (path.contains(QLatin1String("%5"))) {
                path = path.replace("%5", me->attachment).replace("%6", them->attachment);
            }
            const ClientAnswer answer = call("GET", path, {}, {{"Cookie", me->cookie}});
            // An error body would contain none of the other account's data either, so without this
            // check a failing route would pass the ones below.
            ASSERT_EQ(answer.status, 200) << answer.body.constData();
            const QString body = QString::fromUtf8(answer.body);
            // An empty listing would also leak nothing, so the reader must find something of its
            // own. An id is enough, for answers that carry no titles.
            EXPECT_TRUE(body.contains(me->name) || body.contains(me->liveItem) || body.contains(me->trashedItem))
                << "none of its own: " << answer.body.constData();
            // This applies to the echoing routes too. An attachment id contains the name, so even
            // repeating "Bravo-attachment" to Alpha fails here.
            EXPECT_FALSE(body.contains(them->name)) << answer.body.constData();
            // Item ids don't need to contain a name, so they are looked for separately, except
            // where the request itself contained them.
            if (!route.echoesAskedIds) {
                EXPECT_FALSE(body.contains(them->liveItem) || body.contains(them->trashedItem)) << answer.body.constData();
            }
        }
        // What names one item or conversation of the other account is not found.
        for (const QString &path : {"/api/items/" + them->liveItem, "/api/items/" + them->liveItem + "/outputs?all=1",
                                    "/api/items/" + them->liveItem + "/source", "/api/items/" + them->trashedItem}) {
            SCOPED_TRACE(me->name.toStdString() + ": " + path.toStdString());
            // The answer is 404 and not a refusal, so it doesn't reveal that the id exists in
            // another account.
            EXPECT_EQ(call("GET", path, {}, {{"Cookie", me->cookie}}).status, 404);
        }
        // The other account does have a run under this conversation id, so empty lists can only
        // come from the account check. Unlike the item routes, this one is judged by its lists and
        // not by a status.
        const ClientAnswer history = call("GET", "/api/bot/history?conversation_id=" + them->name + "-agent-conversation", {},
                                          {{"Cookie", me->cookie}});
        EXPECT_TRUE(history.json().value("messages").toArray().isEmpty()) << history.body.constData();
        EXPECT_TRUE(history.json().value("runs").toArray().isEmpty()) << history.body.constData();
    }
}

// Media, note images and ids belong to one account: media are served to their owner only (its
// session, or the location its file route signed), never from the Trash; a note image goes
// with its account; a client-chosen id that another account uses is refused, not made twice;
// and no account undoes an action that is not its own.
TEST_F(AccountsApart, MediaNoteImagesAndIdsBelongToOneAccount)
{
    // Redirects must not be followed, or the file route's 302 and its Location header would never
    // reach the checks.
    network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    const QString demoId = service.state().findAccountByEmail(QStringLiteral("demo@quillary.test"))->id;
    const dev::DevAccount other = addOtherAccount();
    const Person alpha = make(QStringLiteral("Alpha"), demoId);
    const Person bravo = make(QStringLiteral("Bravo"), other.id);
    QString media;
    // The media item comes from the demo account's own content, as make() imports only text notes.
    // One already in the Trash would not be served, so it is passed over.
    for (const dev::DevItem &item : service.state().items) {
        if (item.accountId == demoId && item.mediaKind && !item.isInTrash()) {
            media = item.userItemId;
            break;
        }
    }
    ASSERT_FALSE(media.isEmpty());
    const QString storage = "/storage/media/" + media;

    // Only the owner's session, or the location its file route signs, reads the media.
    EXPECT_EQ(call("GET", storage).status, 401) << "no session";
    EXPECT_EQ(call("GET", storage, {}, {{"Cookie", bravo.cookie}}).status, 404) << "another account";
    EXPECT_EQ(call("GET", storage, {}, {{"Cookie", alpha.cookie}}).status, 200);
    EXPECT_EQ(call("GET", "/api/items/" + media + "/file?inline=1", {}, {{"Cookie", bravo.cookie}}).status, 404);
    const ClientAnswer file = call("GET", "/api/items/" + media + "/file?inline=1", {}, {{"Cookie", alpha.cookie}});
    ASSERT_EQ(file.status, 302);
    // A missing header gives an empty string, which makes an invalid URL and stops at the next
    // assertion.
    const QUrl location(QString::fromUtf8(file.headerValues("Location").value(0)));
    ASSERT_TRUE(location.isValid());
    EXPECT_EQ(location.path(), storage);
    // Only path and query are sent back, with the query left percent-encoded so that the signed
    // values arrive unchanged.
    const QString signedPath = location.path() + '?' + location.query(QUrl::FullyEncoded);
    const ClientAnswer played = call("GET", signedPath);
    EXPECT_EQ(played.status, 200) << "the player sends no cookie";
    EXPECT_FALSE(played.body.isEmpty());
    // Ten bytes asked for, 0 to 9 inclusive, must come as partial content, and the signed location
    // has to allow that without a cookie as well.
    EXPECT_EQ(call("GET", signedPath, {}, {{"Range", "bytes=0-9"}}).status, 206);
    QString tampered = signedPath;
    // The id is swapped while the signature stays, and the target is a real item of Bravo's, so
    // the refusal isn't just for an unknown id.
    tampered.replace(media, bravo.liveItem);
    EXPECT_EQ(call("GET", tampered).status, 403) << "a signature names one item";
    // Naming the owner's account in the query must not stand in for a signature.
    EXPECT_EQ(call("GET", storage + "?account=" + demoId).status, 403) << "no signature";
    // One second past the lifetime, in milliseconds: a lifetime of 60 seconds would give 61000.
    // The session has to outlast this jump, since Alpha's cookie is used again below.
    clock.advance((dev::MediaLocationLifetimeSeconds + 1) * 1000);
    EXPECT_EQ(call("GET", signedPath).status, 403) << "expired";
    // A new location is needed because the old one now answers 403 for its age, which would hide
    // what the Trash does.
    const QString fresh = QUrl(QString::fromUtf8(call("GET", "/api/items/" + media + "/file?inline=1", {}, {{"Cookie", alpha.cookie}})
                                                     .headerValues("Location")
                                                     .value(0)))
                              .toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded);
    // Shows that the location works before the item is trashed, so the 404 afterwards is due to
    // the Trash.
    ASSERT_EQ(call("GET", fresh).status, 200);
    // In the Trash: no media, by any way.
    ASSERT_EQ(call("DELETE", "/api/items/" + media, {}, {{"Cookie", alpha.cookie}}).status, 200);
    EXPECT_EQ(call("GET", fresh).status, 404);
    EXPECT_EQ(call("GET", storage, {}, {{"Cookie", alpha.cookie}}).status, 404);
    EXPECT_EQ(call("GET", "/api/items/" + media + "/file?inline=1", {}, {{"Cookie", alpha.cookie}}).status, 404);

    // A client-chosen id that the other account uses is refused and nothing is made.
    const QString noteId = QStringLiteral("0b4e1c9a-3f6d-4a2b-8e7c-1d2f3a4b5c6d");
    const QByteArray noteBody = QJsonDocument(QJsonObject{{"id", noteId}}).toJson(QJsonDocument::Compact);
    // Alpha takes the id first; Bravo then sends the identical body, so only the account differs.
    ASSERT_EQ(call("POST", "/api/notes", noteBody, {{"Cookie", alpha.cookie}}).status, 200);
    const ClientAnswer taken = call("POST", "/api/notes", noteBody, {{"Cookie", bravo.cookie}});
    EXPECT_EQ(taken.status, 409);
    EXPECT_EQ(taken.json().value("error").toString(), QStringLiteral("id_in_use"));
    // The status alone would not show a note stored before the refusal, so the state is searched
    // as well.
    EXPECT_EQ(service.state().findItem(other.id, noteId), nullptr);
    const QString outputId = QStringLiteral("7f3c2a10-9b8e-4d6f-a5c4-b3a2918f7e6d");
    const QByteArray outputBody = QJsonDocument(QJsonObject{{"id", outputId}, {"markdown", "x"}}).toJson(QJsonDocument::Compact);
    ASSERT_EQ(call("POST", "/api/items/" + alpha.liveItem + "/outputs", outputBody, {{"Cookie", alpha.cookie}}).status, 200);
    // The two outputs belong to different items, yet the id still clashes: it has to be unique
    // across accounts, not just within one item.
    EXPECT_EQ(call("POST", "/api/items/" + bravo.liveItem + "/outputs", outputBody, {{"Cookie", bravo.cookie}}).status, 409);
    // Counted after the setup and before the refused requests, to show afterwards that none of
    // them left a record.
    const std::size_t conversations = service.state().chat.conversations.size();
    const std::size_t runs = service.state().chat.botRuns.size();
    const struct {
        const char *name;
        QString path;
        QJsonObject body;
    } conversationIds[] = {
        {"research", "/api/kb/chat/research", {{"question", "What?"}, {"conversation_id", alpha.conversation}}},
        {"chat", "/api/kb/chat", {{"messages", QJsonArray{QJsonObject{{"role", "user"}, {"content", "What?"}}}}, {"conversation_id", alpha.conversation}}},
        {"agent", "/api/bot/turn", {{"message", "hello"}, {"scope", QJsonObject{{"kind", "library"}}}, {"conversation_id", "Alpha-agent-conversation"}}},
        {"agent, a chat's id", "/api/bot/turn", {{"message", "hello"}, {"scope", QJsonObject{{"kind", "library"}}}, {"conversation_id", alpha.conversation}}},
    };
    // Bravo sends each request with a conversation id of Alpha's. The last one gives a chat's id
    // to the agent route, so ids must be checked across both kinds.
    for (const auto &c : conversationIds) {
        SCOPED_TRACE(c.name);
        const ClientAnswer answer = call("POST", c.path, QJsonDocument(c.body).toJson(QJsonDocument::Compact), {{"Cookie", bravo.cookie}});
        EXPECT_EQ(answer.status, 409) << answer.body.left(300).constData();
    }
    EXPECT_EQ(service.state().chat.conversations.size(), conversations);
    // Compared here because the next step adds a run of its own.
    EXPECT_EQ(service.state().chat.botRuns.size(), runs);

    // An action is undone only by the account whose agent took it; an unknown one by nobody.
    service.state().chat.botRuns.push_back({"Alpha-acting-run", demoId, "Alpha-acting", "act", "done",
                                            QJsonArray{QJsonObject{{"kind", "action_finished"}, {"seq", 1}, {"actionId", "alpha-action"},
                                                                   {"undoable", true}}},
                                            QString(), "2026-03-01T12:00:00Z"});
    EXPECT_EQ(call("POST", "/api/bot/actions/no-such-action/undo", {}, {{"Cookie", alpha.cookie}}).status, 404);
    // Bravo tries before Alpha does, so this 404 can't be explained by the action having been
    // undone already.
    EXPECT_EQ(call("POST", "/api/bot/actions/alpha-action/undo", {}, {{"Cookie", bravo.cookie}}).status, 404);
    EXPECT_EQ(call("POST", "/api/bot/actions/alpha-action/undo", {}, {{"Cookie", alpha.cookie}}).status, 200);

    // A note image goes with its account.
    const ClientAnswer signedImage =
        call("POST", "/api/note-images/sign", R"({"mime":"image/png","size":4})", {{"Cookie", bravo.cookie}});
    ASSERT_EQ(signedImage.status, 200) << signedImage.body.constData();
    const QUrl put(signedImage.json().value("signed_url").toString());
    // The signed URL is enough here, with no cookie sent. The body is four bytes, matching the
    // size that was signed.
    ASSERT_EQ(call("PUT", put.path() + '?' + put.query(QUrl::FullyEncoded), "\x89PNG", {{"Content-Type", "image/png"}}).status, 200);
    const QString image = "/storage/note-images/" + signedImage.json().value("name").toString();
    // Read without a cookie both here and after the deletion, so the later 404 comes from the
    // image being gone.
    ASSERT_EQ(call("GET", image).status, 200);
    // Bravo's account goes last, as the steps above still need its session.
    ASSERT_EQ(call("POST", "/api/account/delete", R"({"confirm":"DELETE"})", {{"Cookie", bravo.cookie}}).status, 200);
    EXPECT_EQ(call("GET", image).status, 404);
    // Alpha's session still works, so the deletion reached only the account that asked for it.
    EXPECT_EQ(call("GET", "/api/kb/conversations?scope=main", {}, {{"Cookie", alpha.cookie}}).status, 200);
}

} // namespace quillary::test
