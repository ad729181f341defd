#pragma once

#include "devservice/DevService.h"
#include "platform/Clock.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

namespace quillary::test {

// What a client saw of one exchange.
struct ClientAnswer {
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;

    QJsonObject json() const;
    QByteArrayList headerValues(const QByteArray &name) const;
};

// Reads a reply that has finished.
ClientAnswer answerOf(QNetworkReply *reply);

// One answer read off the wire.
struct RawResponse {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};
// Splits bytes into the complete answers they hold (bodies framed by Content-Length).
QList<RawResponse> splitResponses(const QByteArray &bytes);

// Sends raw bytes on a fresh connection and returns everything received until the server
// closes the connection (or until `responses` complete answers arrived, when given).
QByteArray rawExchange(quint16 port, const QByteArray &bytes, int responses = 0);

// An in-process service on port 0 with a virtual clock and a plain client.
class DevServiceFixture : public ::testing::Test {
protected:
    void SetUp() override;

    QUrl url(const QString &pathAndQuery) const;
    // Starts a request; the reply is owned by the network manager.
    QNetworkReply *send(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body = {},
                        const QList<QPair<QByteArray, QByteArray>> &headers = {});
    // Sends and waits for the answer.
    ClientAnswer call(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body = {},
                      const QList<QPair<QByteArray, QByteArray>> &headers = {});
    ClientAnswer postJson(const QString &path, const QJsonObject &object);
    // Signs the demo account in; the client's cookie jar keeps the session.
    void signIn();
    // Waits until the service has logged n requests.
    bool waitForLoggedRequests(int n);

    ManualClock clock;
    dev::DevService service;
    QNetworkAccessManager network;
};

} // namespace quillary::test
