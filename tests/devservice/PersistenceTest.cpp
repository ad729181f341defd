/*
 * Runs the development service on temporary data folders and checks what a restart brings back.
 * The usual path is to change the state in memory, have it written by stop() or saveState(), then
 * start another service on the same folder and compare the two states as JSON. Two tests put
 * unreadable files in the folder and expect the start to fail and leave them untouched. One takes
 * over an older JSON state file, and one measures how many bytes a small change writes.
 */
#include "DevServiceFixture.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

namespace quillary::test {

namespace {

// Sets nothing but the folder, so two services built with the same argument differ in no option
// and can stand for one service before and after a restart.
dev::DevServiceOptions withDataDir(const QString &dir)
{
    dev::DevServiceOptions options;
    options.dataDir = dir;
    return options;
}

// Signs in with the demo account and returns the name=value part of the Set-Cookie header, cut at
// the first semicolon: "quillary_session=abc; Path=/" becomes "quillary_session=abc", which can go
// straight into a Cookie header. If the answer sets no cookie the result is empty, and the
// caller's check of the prefix fails.
QByteArray signInAndTakeCookie(dev::DevService &service, QNetworkAccessManager &network)
{
    QNetworkRequest request(QUrl(service.baseUrl().toString() + QStringLiteral("/api/auth/signin")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply = network.post(request, R"({"email":"demo@quillary.test","password":"quillary-demo"})");
    EXPECT_TRUE(waitUntil([reply] { return reply->isFinished(); }));
    const QByteArray setCookie = reply->rawHeader("Set-Cookie");
    reply->deleteLater();
    return setCookie.left(setCookie.indexOf(';'));
}

ClientAnswer getWithCookie(dev::DevService &service, QNetworkAccessManager &network, const QString &path, const QByteArray &cookie)
{
    QNetworkRequest request(QUrl(service.baseUrl().toString() + path));
    request.setRawHeader("Cookie", cookie);
    // The manager's cookie jar may still hold the cookie of an earlier sign-in to the same host.
    // Manual keeps the jar out of this request, so the answer depends on the cookie passed in and
    // on nothing else.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    QNetworkReply *reply = network.get(request);
    EXPECT_TRUE(waitUntil([reply] { return reply->isFinished(); }));
    // The answer is taken out of the reply first; deleteLater() then frees the reply once the
    // event loop runs again.
    const ClientAnswer answer = answerOf(reply);
    reply->deleteLater();
    return answer;
}

} // namespace

// Signs in and renames an item on a first service, stops it, looks at the raw bytes on disk, then
// starts a second service on the same folder. The old cookie has to open the library there without
// a new sign-in, which shows that the session came back along with the items.
TEST(PersistenceTest, StateSurvivesARestartThroughTheDataFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // filePath() only builds a name, so this folder does not exist yet and the first start has to
    // create it.
    const QString dataDir = dir.filePath(QStringLiteral("service"));
    QNetworkAccessManager network;
    QByteArray cookie;
    QString renamedOwner;
    QString renamedId;
    {
        // The inner block destroys the first service before the files are read and the second one
        // opens them. The cookie and the ids are declared outside it because they are needed after
        // that.
        dev::DevService first(withDataDir(dataDir));
        ASSERT_TRUE(first.start(0)) << first.errorString().toStdString();
        cookie = signInAndTakeCookie(first, network);
        ASSERT_TRUE(cookie.startsWith("quillary_session="));
        first.state().items.front().title = QStringLiteral("Renamed before the restart");
        renamedOwner = first.state().items.front().accountId;
        renamedId = first.state().items.front().userItemId;
        // The title was set directly on the state, so the service is told of the change here. No
        // saveState() follows: the rename has to be on disk after stop() alone.
        first.state().markChanged();
        first.stop();
    }

    QFile file(dir.filePath(QStringLiteral("service/state.sqlite")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray stored = file.readAll();
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther), 0);
    // SQLite's write-ahead log can hold commits that have not reached the main file, so its bytes
    // are searched too. It is normally removed when the last connection closes, which is why a
    // missing file is accepted.
    QFile journal(dir.filePath(QStringLiteral("service/state.sqlite-wal")));
    if (journal.open(QIODevice::ReadOnly)) {
        stored += journal.readAll();
        EXPECT_EQ(journal.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther), 0);
    }
    EXPECT_TRUE(stored.contains("Renamed before the restart"));
    // Neither the password nor a working session value is written down.
    EXPECT_FALSE(stored.contains("quillary-demo"));
    // The search is for the value after the equals sign. Looking for the whole name=value pair
    // would pass even if the bare value were stored.
    EXPECT_FALSE(stored.contains(cookie.mid(cookie.indexOf('=') + 1)));

    dev::DevService second(withDataDir(dataDir));
    ASSERT_TRUE(second.start(0)) << second.errorString().toStdString();
    const ClientAnswer page = getWithCookie(second, network, QStringLiteral("/api/library/items?sort=created&limit=100"), cookie);
    ASSERT_EQ(page.status, 200);
    QStringList titles;
    // Pinned items are listed apart from the other rows, and the renamed item may be in either
    // list, so titles are gathered from both.
    for (const QString &list : {QStringLiteral("rows"), QStringLiteral("pinned")}) {
        for (const QJsonValue &row : page.json().value(list).toArray()) {
            titles.append(row.toObject().value(QStringLiteral("title")).toString());
        }
    }
    EXPECT_TRUE(titles.contains(QStringLiteral("Renamed before the restart"))) << titles.join(QLatin1Char('|')).toStdString();
    // Reloaded, not seeded a second time.
    EXPECT_EQ(second.state().items.size(), 9u);
    EXPECT_EQ(second.state().accounts.size(), 1u);
    // Lookups by id work on what was read back.
    const dev::DevItem *renamed = second.state().findItem(renamedOwner, renamedId);
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->title, QStringLiteral("Renamed before the restart"));
}

// Puts broken JSON where the service looks for a state file. The start has to fail with an error
// that names the file, leave the port closed, and keep the bytes as they were, so that someone can
// still recover the data by hand.
TEST(PersistenceTest, AnUnreadableStateFileStopsTheStartAndIsKept)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("state.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{ not json");
    // Closing flushes what QFile has buffered, so the service sees the complete text. The same
    // object is opened again below and then reads from the beginning.
    file.close();

    dev::DevService service(withDataDir(dir.path()));
    EXPECT_FALSE(service.start(0));
    EXPECT_TRUE(service.errorString().contains(QStringLiteral("state.json")));
    EXPECT_FALSE(service.isListening());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "{ not json");
}

// The same demands as for a broken state.json, now for the database. The 15 bytes repeated 100
// times make 1500, more than SQLite's 100-byte header, so the file is clearly no database; an
// empty file would not do, since SQLite takes that for a new one.
TEST(PersistenceTest, AnUnreadableDatabaseStopsTheStartAndIsKept)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("state.sqlite")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray garbage = QByteArray("not a database ").repeated(100);
    file.write(garbage);
    file.close();

    dev::DevService service(withDataDir(dir.path()));
    EXPECT_FALSE(service.start(0));
    EXPECT_TRUE(service.errorString().contains(QStringLiteral("state.sqlite"))) << service.errorString().toStdString();
    EXPECT_FALSE(service.isListening());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), garbage);
}

namespace {

// A state with a record in every collection the service keeps, several in some, and two items
// that share owner and id.
void fillEveryCollection(dev::DevState &state, const QDateTime &now)
{
    const QString owner = state.accounts.front().id;
    state.createSession(owner, now);
    state.folders.push_back({QStringLiteral("f-1"), owner, QStringLiteral("Folder"), std::nullopt, now});
    // The twin is a full copy with another title, so owner and id stay equal. A store that used
    // those two as a unique key would lose one of the records.
    dev::DevItem twin = state.items.front();
    twin.title = QStringLiteral("A twin");
    state.items.push_back(twin);
    dev::DevEndpointState &endpoints = state.endpoints;
    endpoints.profileOf(owner).occupation = QStringLiteral("Writer");
    endpoints.memories.push_back({QStringLiteral("m-1"), owner, QStringLiteral("Likes tea"), QStringLiteral("fact"), QStringLiteral("user")});
    endpoints.documents.push_back({QStringLiteral("d-1"), owner, state.items.front().userItemId, QStringLiteral("note"), QStringLiteral("T"),
                                   QStringLiteral("# Text\n"), 3, QStringLiteral("2026-01-01T00:00:00.000Z"),
                                   QStringLiteral("2026-01-02T00:00:00.000Z"), {}});
    // This map and several below are keyed by the owner's id, a space and a second part, as in
    // "<owner> key-1".
    endpoints.idempotentAnswers[owner + QStringLiteral(" key-1")] = QJsonObject{{"status", 200}, {"body", QJsonObject{{"ok", true}}}};
    endpoints.tourStates[owner + QStringLiteral(" library")] = QStringLiteral("completed");
    endpoints.supportMessages.push_back(QJsonObject{{"account_id", owner}, {"message", "Help"}});
    endpoints.supportMessages.push_back(QJsonObject{{"account_id", owner}, {"message", "Thanks"}});
    endpoints.shares.push_back({QStringLiteral("s-1"), QStringLiteral("slug"), owner, state.items.front().userItemId, QString()});
    endpoints.conversationTitles[owner + QStringLiteral(" c-1")] = QStringLiteral("Renamed chat");
    endpoints.importedNoteDates[owner + QStringLiteral(" n-1")] = QStringLiteral("2026-01-01T00:00:00Z");
    endpoints.streams.sources[owner + QStringLiteral(" i-1")] = {QStringLiteral("Transcript"), 2, QJsonArray{QJsonObject{{"text", "b"}}}};
    endpoints.streams.noteImages[QStringLiteral("img.png")] = {owner, QStringLiteral("image/png"), 3, QStringLiteral("t0k"), "abc", true};
    endpoints.streams.runningTransforms.insert(owner + QStringLiteral(" i-2"));
    state.signup.of(owner).claimedEmail = QStringLiteral("demo@quillary.test");
    state.chat.conversations.push_back({QStringLiteral("c-1"), owner, QStringLiteral("Chat"), QStringLiteral("2026-01-01T00:00:00Z"),
                                        QJsonArray{QJsonObject{{"role", "user"}, {"content", "Hi"}}}});
    state.chat.researchRuns.push_back({QStringLiteral("r-1"), owner, QStringLiteral("c-1"), QStringLiteral("Why?"), std::nullopt, 1, std::nullopt});
    state.chat.attachments.push_back({QStringLiteral("a-1"), owner, QStringLiteral("a.pdf"), QStringLiteral("document"),
                                      QStringLiteral("application/pdf"), QStringLiteral("uploads/a"), QStringLiteral("ready"), std::nullopt});
    state.chat.itemThreads[owner + QStringLiteral(" i-1")] = QJsonArray{QJsonObject{{"role", "user"}, {"content", "Q"}}};
    state.chat.botRuns.push_back({QStringLiteral("b-1"), owner, QStringLiteral("c-2"), QStringLiteral("Do it"), QStringLiteral("done"),
                                  QJsonArray{QJsonObject{{"kind", "done"}}}, QString(), QStringLiteral("2026-01-01T00:00:00Z")});
    state.markChanged();
}

// Starts another service on the folder and returns its state as JSON. The caller's own service may
// still be running on that folder: port 0 gives each a free port, and the new one sees just what
// has been written to disk. It is gone again when the function returns.
QJsonObject restartedState(const QString &dataDir)
{
    dev::DevService again(withDataDir(dataDir));
    EXPECT_TRUE(again.start(0)) << again.errorString().toStdString();
    return again.state().toJson();
}

} // namespace

// Every collection comes back as it was, in its order, after changes of every kind: records
// added, changed in place, removed and put before others.
TEST(PersistenceTest, EveryRecordComesBackAsItWasAfterChangesOfEveryKind)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    dev::DevService service(withDataDir(dir.path()));
    ASSERT_TRUE(service.start(0)) << service.errorString().toStdString();
    dev::DevState &state = service.state();
    fillEveryCollection(state, QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(service.saveState());
    EXPECT_EQ(restartedState(dir.path()), state.toJson());

    state.items.front().title = QStringLiteral("Changed in place");
    state.endpoints.documents.front().markdown += QStringLiteral("More\n");
    state.chat.botRuns.front().events.append(QJsonObject{{"kind", "text"}});
    // Removing the first of two messages moves the second to the front, so the stored order has to
    // follow and not just the set of records.
    state.endpoints.supportMessages.erase(state.endpoints.supportMessages.begin());
    // Picks the twin by title because its id and owner also match the first item, which has to
    // stay.
    state.items.removeIf([&](const dev::DevItem &item) { return item.title == QStringLiteral("A twin"); });
    state.endpoints.streams.noteImages.clear();
    // The new record goes in front, which moves m-1 from position 0 to 1 although its own content
    // is unchanged.
    state.endpoints.memories.insert(state.endpoints.memories.begin(),
                                    dev::DevMemory{QStringLiteral("m-0"), state.accounts.front().id, QStringLiteral("First"),
                                                   QStringLiteral("fact"), QStringLiteral("user")});
    state.signup.of(state.accounts.front().id).verified = true;
    // No markChanged() comes between the edits above and this save, so the comparison that follows
    // also expects saveState() to write them without it.
    ASSERT_TRUE(service.saveState());
    EXPECT_EQ(restartedState(dir.path()), state.toJson());
}

// A state file of an earlier version is read once into the database and then set aside.
TEST(PersistenceTest, AStateFileOfAnEarlierVersionIsTakenOver)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QJsonObject written;
    {
        dev::DevService memory;
        ASSERT_TRUE(memory.start(0));
        fillEveryCollection(memory.state(), QDateTime::currentDateTimeUtc());
        // The JSON is copied out before the block ends, because the service that produced it is
        // destroyed there.
        written = memory.state().toJson();
    }
    QFile file(dir.filePath(QStringLiteral("state.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(written).toJson());
    file.close();

    // The first restart reads state.json and renames it. The second call further down finds no
    // such file any more, so an equal result there has to come from the database.
    EXPECT_EQ(restartedState(dir.path()), written);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("state.json"))));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("state.json.migrated"))));
    // Read from the database from now on.
    EXPECT_EQ(restartedState(dir.path()), written);
}

// A change writes what it changed: renaming one item of a large state writes a few kilobytes,
// not the state.
TEST(PersistenceTest, AChangeWritesInProportionToItselfNotToTheState)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    dev::DevService service(withDataDir(dir.path()));
    ASSERT_TRUE(service.start(0)) << service.errorString().toStdString();
    dev::DevState &state = service.state();
    const QString owner = state.accounts.front().id;
    const QString longText = QStringLiteral("A long line of a long note.\n").repeated(40000);
    for (int i = 0; i < 24; ++i) {
        state.endpoints.documents.push_back({QStringLiteral("long-%1").arg(i), owner, state.items.front().userItemId, QStringLiteral("note"),
                                             std::nullopt, longText + QString::number(i), 1, QStringLiteral("2026-01-01T00:00:00.000Z"),
                                             QStringLiteral("2026-01-01T00:00:00.000Z"), {}});
    }
    state.markChanged();
    ASSERT_TRUE(service.saveState());
    const qint64 stateBytes = qint64(24) * longText.size();
    // The repeated text is 28 characters long, so 40000 of them make 1,120,000 and 24 documents
    // 26,880,000, above the 24,000,000 asked for here.
    ASSERT_GT(stateBytes, 24 * 1000 * 1000);

    // Reads the running total of bytes this process has passed to write calls, from the wchar
    // entry that Linux keeps for it: "wchar: 4096" gives 4096 once the six characters of the name
    // are dropped. It returns -1 where the file or the entry is missing, and the check on the
    // first reading then ends the test.
    const auto writtenBytes = [] {
        QFile io(QStringLiteral("/proc/self/io"));
        if (!io.open(QIODevice::ReadOnly)) {
            return qint64(-1);
        }
        for (const QByteArray &line : io.readAll().split('\n')) {
            if (line.startsWith("wchar:")) {
                return line.mid(6).trimmed().toLongLong();
            }
        }
        return qint64(-1);
    };
    // Taken after the large save, so that the difference covers the rename and its save but not
    // the 24 documents.
    const qint64 before = writtenBytes();
    ASSERT_GE(before, 0);
    state.items.front().title = QStringLiteral("A new title");
    state.markChanged();
    ASSERT_TRUE(service.saveState());
    const qint64 written = writtenBytes() - before;
    // The bound of 1,048,576 bytes lies below the 1,120,000 characters of a single long document,
    // so writing even one of them again would break it.
    EXPECT_LT(written, 1024 * 1024) << "of a state of " << stateBytes << " bytes";
    // Comes after the measurement, so the restart's own writes are not counted. It shows that the
    // small write was also a complete one.
    EXPECT_EQ(restartedState(dir.path()), state.toJson());
}

} // namespace quillary::test
