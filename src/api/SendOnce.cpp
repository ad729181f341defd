/*
 * Starts a request on one of two paths chosen by its method. Idempotent methods give Qt plain
 * bytes that it may send again; the others give it a sequential device that refuses to rewind and
 * belongs to the reply.
 */
#include "SendOnce.h"

#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <algorithm>
#include <cstring>

namespace quillary {

namespace {

// A body that can be read from start to end once and never rewound.
class OneShotBody : public QIODevice {
public:
    explicit OneShotBody(QByteArray data)
        : m_data(std::move(data))
    {
        open(QIODevice::ReadOnly);
    }

    bool isSequential() const override { return true; }
    // Refusing the rewind is what stops the resend.
    bool reset() override { return false; }
    // The base class counts bytes already pulled into its own buffer, which m_read has moved past.
    // With 10 bytes all buffered and 4 handed out, this is 0 + 6.
    qint64 bytesAvailable() const override { return (m_data.size() - m_read) + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return m_read >= m_data.size() && QIODevice::bytesAvailable() == 0; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = std::min<qint64>(maxSize, m_data.size() - m_read);
        if (n <= 0) {
            // -1 reports the end of the data; 0 is left for a call that asked for no bytes while
            // some remain.
            return m_read >= m_data.size() ? -1 : 0;
        }
        std::memcpy(data, m_data.constData() + m_read, static_cast<size_t>(n));
        m_read += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_read = 0;
};

} // namespace

bool isIdempotentMethod(const QByteArray &method)
{
    static const QByteArrayList idempotent = {"GET", "HEAD", "OPTIONS", "PUT", "DELETE"};
    return idempotent.contains(method.toUpper());
}

QNetworkReply *sendOnceOrRepeatable(QNetworkAccessManager &manager, QNetworkRequest request, const QByteArray &method,
                                    const std::optional<QByteArray> &payload)
{
    if (isIdempotentMethod(method)) {
        return payload ? manager.sendCustomRequest(request, method, *payload) : manager.sendCustomRequest(request, method);
    }
    const QByteArray bytes = payload.value_or(QByteArray());
    // Qt cannot learn the length from a sequential device, and unbuffered sequential uploads need
    // this header set.
    request.setHeader(QNetworkRequest::ContentLengthHeader, bytes.size());
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    auto *body = new OneShotBody(bytes);
    QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
    // The reply reads the device after this function has returned, so the device must live as long
    // as the reply and is deleted with it.
    body->setParent(reply);
    return reply;
}

} // namespace quillary
