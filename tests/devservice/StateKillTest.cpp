/*
 * Runs the service as a child process, streams folder creations at it, kills it partway, then
 * starts a second process on the same data folder and compares its folder list with the names that
 * were acknowledged. ServiceProcess owns the child and finds its address in its output;
 * jsonRequest() and signIn() build the requests and the session cookie they carry. Replies arrive
 * through the event loop while waitUntil() waits, so the set of acknowledged names is complete
 * once all the replies have finished.
 */
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillary::test {

namespace {

// quillary-devservice as its own process on a free port, with its state in a folder.
class ServiceProcess {
public:
    explicit ServiceProcess(const QString &dataDir)
    {
        m_process.setProgram(QStringLiteral(QUILLARY_DEVSERVICE));
        // With port 0 the number is not known in advance, so waitForBaseUrl() has to read it from
        // the output.
        m_process.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data-dir"), dataDir});
        // Standard error goes straight to the test's own, which leaves standard output to be
        // searched for the address.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
    }
    ~ServiceProcess()
    {
        // Does nothing after kill(). It ends the child when a failed ASSERT leaves the test early.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    // The base URL once the service says it listens; empty when it does not.
    QString waitForBaseUrl()
    {
        const QByteArray prefix = "listening on ";
        // Output comes in pieces, so it is collected until the line's newline is there too;
        // otherwise a port number could be cut in half.
        EXPECT_TRUE(waitUntil(
            [&] {
                m_output += m_process.readAllStandardOutput();
                return m_output.contains(prefix) && m_output.indexOf('\n', m_output.indexOf(prefix)) > 0;
            },
            30000))
            << m_output.constData();
        const qsizetype at = m_output.indexOf(prefix);
        // The EXPECT above does not end the method, so a timeout without the prefix gets here.
        if (at < 0) {
            return {};
        }
        const qsizetype start = at + prefix.size();
        return QString::fromUtf8(m_output.mid(start, m_output.indexOf('\n', start) - start)).trimmed();
    }

    // SIGKILL: nothing of the process runs after it.
    void kill()
    {
        // QProcess::kill() does not wait. The next process may use the folder only after this one
        // is gone.
        m_process.kill();
        EXPECT_TRUE(m_process.waitForFinished(10000));
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

QNetworkRequest jsonRequest(const QString &url, const QByteArray &cookie)
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (!cookie.isEmpty()) {
        request.setRawHeader("Cookie", cookie);
    }
    // Keeps the manager from adding cookies out of its own jar, so the header set above decides
    // which session is used.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    return request;
}

QByteArray signIn(QNetworkAccessManager &network, const QString &baseUrl)
{
    QNetworkReply *reply = network.post(jsonRequest(baseUrl + QStringLiteral("/api/auth/signin"), {}),
                                        R"({"email":"demo@quillary.test","password":"quillary-demo"})");
    EXPECT_TRUE(waitUntil([reply] { return reply->isFinished(); }, 30000));
    const QByteArray setCookie = reply->rawHeader("Set-Cookie");
    reply->deleteLater();
    // Keeps the name and value and drops the attributes: "quillary_session=abc; Path=/" becomes
    // "quillary_session=abc".
    return setCookie.left(setCookie.indexOf(';'));
}

} // namespace

// The service is killed (SIGKILL) while changes stream in: every change it acknowledged is there
// after a restart on the same folder.
TEST(StateKillTest, EveryAcknowledgedChangeOutlivesAKill)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QNetworkAccessManager network;
    QSet<QString> acknowledged;
    // 23 characters times 20000 is 460,000 per note, so the twenty notes below come to about 9.2
    // million.
    const QString longText = QStringLiteral("A line of a long note.\n").repeated(20000);
    {
        ServiceProcess service(dir.path());
        const QString baseUrl = service.waitForBaseUrl();
        ASSERT_FALSE(baseUrl.isEmpty());
        const QByteArray cookie = signIn(network, baseUrl);
        ASSERT_TRUE(cookie.startsWith("quillary_session="));
        // Long notes make the state large and each commit take a while, so the kill lands
        // among writes.
        for (int i = 0; i < 20; ++i) {
            QNetworkReply *reply = network.post(jsonRequest(baseUrl + QStringLiteral("/api/import/apple-notes"), cookie),
                                                QJsonDocument(QJsonObject{{"notes", QJsonArray{QJsonObject{{"external_id", QString::number(i)},
                                                                                                            {"title", "Long"},
                                                                                                            {"markdown", longText}}}}})
                                                    .toJson(QJsonDocument::Compact));
            ASSERT_TRUE(waitUntil([reply] { return reply->isFinished(); }, 30000));
            ASSERT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
            reply->deleteLater();
        }
        constexpr int Changes = 1000;
        // Counts failed replies as well, so it reaches Changes even though the kill breaks many of
        // them.
        int finished = 0;
        for (int i = 0; i < Changes; ++i) {
            const QString name = QStringLiteral("kill-%1").arg(i);
            QNetworkReply *reply = network.post(jsonRequest(baseUrl + QStringLiteral("/api/folders"), cookie),
                                                QJsonDocument(QJsonObject{{"name", name}}).toJson(QJsonDocument::Compact));
            QObject::connect(reply, &QNetworkReply::finished, reply, [reply, name, &acknowledged, &finished] {
                ++finished;
                if (reply->error() == QNetworkReply::NoError && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
                    acknowledged.insert(name);
                }
                reply->deleteLater();
            });
        }
        // All requests are posted before this wait begins, so plenty are still open when the
        // sixtieth acknowledgement arrives.
        ASSERT_TRUE(waitUntil([&] { return acknowledged.size() >= 60; }, 60000));
        service.kill();
        // Answers already received may still be reported after the kill and count as acknowledged.
        // The callbacks also write to finished, which ends with this block.
        ASSERT_TRUE(waitUntil([&] { return finished == Changes; }, 60000));
        // If all were acknowledged, the kill hit an idle service and the test would show nothing.
        ASSERT_LT(acknowledged.size(), Changes) << "the kill came after every change";
    }

    ServiceProcess restarted(dir.path());
    const QString baseUrl = restarted.waitForBaseUrl();
    ASSERT_FALSE(baseUrl.isEmpty());
    const QByteArray cookie = signIn(network, baseUrl);
    QNetworkReply *reply = network.get(jsonRequest(baseUrl + QStringLiteral("/api/folders"), cookie));
    ASSERT_TRUE(waitUntil([reply] { return reply->isFinished(); }, 30000));
    QSet<QString> stored;
    for (const QJsonValue &folder : QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("folders")).toArray()) {
        stored.insert(folder.toObject().value(QStringLiteral("name")).toString());
    }
    reply->deleteLater();
    // Compared in one direction: a folder may be stored although its answer was lost in the kill.
    for (const QString &name : acknowledged) {
        EXPECT_TRUE(stored.contains(name)) << name.toStdString() << " was acknowledged and is gone";
    }
}

} // namespace quillary::test
