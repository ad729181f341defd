/*
 * Runs a DevService inside the test process and talks to it in two ways. call() and what is built
 * on it go through QNetworkAccessManager, which keeps cookies, and copy the finished reply into a
 * ClientAnswer. rawExchange() writes bytes to a socket of its own, for tests that care about the
 * exact bytes or about the connection closing, and splitResponses() cuts what came back into
 * answers. Waiting for an answer does not move the service's virtual clock; tests do that
 * themselves.
 */
#include "DevServiceFixture.h"

#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QTcpSocket>

namespace quillary::test {

// A body that is empty, not JSON or not an object gives an empty object, so a look-up in it yields
// a default and not an error.
QJsonObject ClientAnswer::json() const
{
    return QJsonDocument::fromJson(body).object();
}

QByteArrayList ClientAnswer::headerValues(const QByteArray &name) const
{
    QByteArrayList values;
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            values.append(value);
        }
    }
    return values;
}

// With no answer at all the status attribute is unset and the status becomes 0. readAll() drains
// the reply, so a second call on the same reply would find an empty body.
ClientAnswer answerOf(QNetworkReply *reply)
{
    ClientAnswer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.error = reply->error();
    answer.body = reply->readAll();
    answer.headers = reply->rawHeaderPairs();
    return answer;
}

// Stops at the first answer that is not complete and leaves it out, so it can be run again on the
// same buffer as more bytes arrive.
QList<RawResponse> splitResponses(const QByteArray &bytes)
{
    QList<RawResponse> responses;
    qsizetype pos = 0;
    while (true) {
        const qsizetype headEnd = bytes.indexOf("\r\n\r\n", pos);
        if (headEnd < 0) {
            break;
        }
        const QList<QByteArray> lines = bytes.mid(pos, headEnd - pos).split('\n');
        RawResponse response;
        // In "HTTP/1.1 200 OK" the second word is the status; a line without one gives 0.
        response.status = lines.first().split(' ').value(1).toInt();
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // Splitting at "\n" leaves a "\r" at the end of each line, which trimmed() removes.
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            response.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
            if (line.left(colon).compare("Content-Length", Qt::CaseInsensitive) == 0) {
                length = line.mid(colon + 1).trimmed().toLongLong();
            }
        }
        // With the head ending at 100 and a length of 20, 124 bytes are needed: the 4 are the
        // blank line. Without a Content-Length the body counts as empty.
        if (bytes.size() < headEnd + 4 + length) {
            break;
        }
        response.body = bytes.mid(headEnd + 4, length);
        responses.append(response);
        pos = headEnd + 4 + length;
    }
    return responses;
}

QByteArray rawExchange(quint16 port, const QByteArray &bytes, int responses)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!waitUntil([&socket] { return socket.state() == QAbstractSocket::ConnectedState; })) {
        ADD_FAILURE() << "could not connect";
        return {};
    }
    socket.write(bytes);
    QByteArray received;
    const auto done = [&] {
        // Reads before looking at the state, so that bytes which arrived together with the close
        // are kept.
        received += socket.readAll();
        if (socket.state() == QAbstractSocket::UnconnectedState) {
            return true;
        }
        // With `responses` at 0 only a close ends the wait, and a connection that stays open runs
        // into the ten-second limit.
        return responses > 0 && splitResponses(received).size() >= responses;
    };
    EXPECT_TRUE(waitUntil(done, 10000)) << "received so far: " << received.constData();
    return received;
}

void DevServiceFixture::SetUp()
{
    // The clock is set before the service starts, so that nothing it does while running goes by
    // another time. A fatal failure in SetUp keeps the test body from running.
    service.setClock(&clock);
    ASSERT_TRUE(service.start(0)) << service.errorString().toStdString();
}

QUrl DevServiceFixture::url(const QString &pathAndQuery) const
{
    return QUrl(service.baseUrl().toString() + pathAndQuery);
}

QNetworkReply *DevServiceFixture::send(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body,
                                       const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QNetworkRequest request(url(pathAndQuery));
    for (const auto &[name, value] : headers) {
        request.setRawHeader(name, value);
    }
    // Fills in JSON only when the caller named no type, so a test can still send another one.
    if (!body.isEmpty() && !request.hasRawHeader("Content-Type")) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    }
    return network.sendCustomRequest(request, method, body);
}

ClientAnswer DevServiceFixture::call(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body,
                                     const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QNetworkReply *reply = send(method, pathAndQuery, body, headers);
    EXPECT_TRUE(waitUntil([reply] { return reply->isFinished(); }, 10000)) << "no answer to " << pathAndQuery.toStdString();
    const ClientAnswer answer = answerOf(reply);
    reply->deleteLater();
    return answer;
}

ClientAnswer DevServiceFixture::postJson(const QString &path, const QJsonObject &object)
{
    return call("POST", path, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void DevServiceFixture::signIn()
{
    const ClientAnswer answer = postJson(QStringLiteral("/api/auth/signin"),
                                         QJsonObject{{QStringLiteral("email"), QStringLiteral("demo@quillary.test")},
                                                     {QStringLiteral("password"), QStringLiteral("quillary-demo")}});
    // ASSERT leaves only signIn(); the calling test goes on after a failure.
    ASSERT_EQ(answer.status, 200) << answer.body.constData();
}

bool DevServiceFixture::waitForLoggedRequests(int n)
{
    return waitUntil([this, n] { return service.requestLog().size() >= n; }, 10000);
}

} // namespace quillary::test
