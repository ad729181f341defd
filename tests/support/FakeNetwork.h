#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <QUrl>

#include <functional>

namespace quillary::test {

// What a fake request is answered with.
struct FakeResponse {
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // A transport failure instead of an answer (no HTTP status).
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // Never answers; only abort() ends it (timeouts, cancellation).
    bool hang = false;
    // The answer's head and body arrive, then the reply ends with this error (a broken connection).
    QNetworkReply::NetworkError brokenBy = QNetworkReply::NoError;

    static FakeResponse json(int status, const QByteArray &body);
    static FakeResponse failure(QNetworkReply::NetworkError error);
    static FakeResponse hanging();
};

// One request as the fake saw it.
struct FakeRequest {
    QByteArray method;
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QNetworkRequest request;

    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
};

// A reply that finishes later through a queued call, like a real one.
class FakeReply : public QNetworkReply {
    Q_OBJECT
public:
    FakeReply(const QNetworkRequest &request, QNetworkAccessManager::Operation op, const QByteArray &verb,
              FakeResponse response, QObject *parent);

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private:
    void respond();

    FakeResponse m_response;
    QByteArray m_body;
    qint64 m_offset = 0;
    bool m_done = false;
};

// A network manager that answers from a handler instead of the network and logs every request.
// Cookies are neither sent nor stored: cookie behaviour is tested against the development service.
class FakeNetworkAccessManager : public QNetworkAccessManager {
    Q_OBJECT
public:
    using Handler = std::function<FakeResponse(const FakeRequest &)>;

    explicit FakeNetworkAccessManager(QObject *parent = nullptr);

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    const QList<FakeRequest> &requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    Handler m_handler;
    QList<FakeRequest> m_requests;
};

} // namespace quillary::test
