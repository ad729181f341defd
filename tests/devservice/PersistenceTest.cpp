#include "DevServiceFixture.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

namespace quillary::test {

namespace {

dev::DevServiceOptions withDataDir(const QString &dir)
{
    dev::DevServiceOptions options;
    options.dataDir = dir;
    return options;
}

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
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    QNetworkReply *reply = network.get(request);
    EXPECT_TRUE(waitUntil([reply] { return reply->isFinished(); }));
    const ClientAnswer answer = answerOf(reply);
    reply->deleteLater();
    return answer;
}

} // namespace

TEST(PersistenceTest, StateSurvivesARestartThroughTheDataFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString dataDir = dir.filePath(QStringLiteral("service"));
    QNetworkAccessManager network;
    QByteArray cookie;
    QString renamedOwner;
    QString renamedId;
    {
        dev::DevService first(withDataDir(dataDir));
        ASSERT_TRUE(first.start(0)) << first.errorString().toStdString();
        cookie = signInAndTakeCookie(first, network);
        ASSERT_TRUE(cookie.startsWith("quillary_session="));
        first.state().items.front().title = QStringLiteral("Renamed before the restart");
        renamedOwner = first.state().items.front().accountId;
        renamedId = first.state().items.front().userItemId;
        first.state().markChanged();
        first.stop();
    }

    QFile file(dir.filePath(QStringLiteral("service/state.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther), 0);
    // Neither the password nor a working session value is written down.
    EXPECT_FALSE(stored.contains("quillary-demo"));
    EXPECT_FALSE(stored.contains(cookie.mid(cookie.indexOf('=') + 1)));

    dev::DevService second(withDataDir(dataDir));
    ASSERT_TRUE(second.start(0)) << second.errorString().toStdString();
    const ClientAnswer page = getWithCookie(second, network, QStringLiteral("/api/library/items?sort=created&limit=100"), cookie);
    ASSERT_EQ(page.status, 200);
    QStringList titles;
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

TEST(PersistenceTest, AnUnreadableStateFileStopsTheStartAndIsKept)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("state.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{ not json");
    file.close();

    dev::DevService service(withDataDir(dir.path()));
    EXPECT_FALSE(service.start(0));
    EXPECT_TRUE(service.errorString().contains(QStringLiteral("state.json")));
    EXPECT_FALSE(service.isListening());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "{ not json");
}

} // namespace quillary::test
