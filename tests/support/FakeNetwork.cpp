/*
 * Stands in for the network: createRequest() logs a request, asks the handler for a response and
 * wraps it in a FakeReply. The reply's constructor queues respond(), so the answer arrives on a
 * later turn of the event loop. respond() and abort() can each end a reply, and m_done lets only
 * the first of them act. The body is then read through the usual QIODevice calls, which reach
 * readData().
 */
#include "FakeNetwork.h"

#include <QTimer>

namespace quillary::test {

FakeResponse FakeResponse::json(int status, const QByteArray &body)
{
    FakeResponse r;
    r.status = status;
    r.body = body;
    r.headers = {{"Content-Type", "application/json"}};
    return r;
}

FakeResponse FakeResponse::failure(QNetworkReply::NetworkError error)
{
    FakeResponse r;
    r.error = error;
    return r;
}

FakeResponse FakeResponse::hanging()
{
    FakeResponse r;
    r.hang = true;
    return r;
}

QByteArray FakeRequest::header(const QByteArray &name) const
{
    for (const auto &[n, v] : headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0) {
            return v;
        }
    }
    // An absent header and one with an empty value look the same here; hasHeader() tells them
    // apart.
    return {};
}

bool FakeRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

FakeReply::FakeReply(const QNetworkRequest &request, QNetworkAccessManager::Operation op, const QByteArray &verb,
                     FakeResponse response, QObject *parent)
    : QNetworkReply(parent)
    , m_response(std::move(response))
{
    setRequest(request);
    setUrl(request.url());
    setOperation(op);
    setAttribute(QNetworkRequest::CustomVerbAttribute, verb);
    open(QIODevice::ReadOnly);
    if (!m_response.hang) {
        // Queued so that the caller has the reply, and can connect to its signals, before any is
        // emitted.
        QMetaObject::invokeMethod(this, &FakeReply::respond, Qt::QueuedConnection);
    }
}

void FakeReply::respond()
{
    if (m_done) {
        return;
    }
    // Set before the signals, so a slot that calls abort() changes nothing.
    m_done = true;
    if (m_response.error != QNetworkReply::NoError) {
        setError(m_response.error, QStringLiteral("fake transport failure"));
        setFinished(true);
        Q_EMIT errorOccurred(m_response.error);
        Q_EMIT finished();
        return;
    }
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, m_response.status);
    for (const auto &[name, value] : m_response.headers) {
        setRawHeader(name, value);
    }
    m_body = m_response.body;
    if (m_response.status >= 400) {
        // Like a real reply: Qt reports error statuses as errors too.
        setError(m_response.status == 404 ? QNetworkReply::ContentNotFoundError
                                           : QNetworkReply::UnknownContentError,
                 QStringLiteral("HTTP error"));
    }
    setFinished(true);
    Q_EMIT metaDataChanged();
    if (!m_body.isEmpty()) {
        Q_EMIT readyRead();
    }
    // Replaces an error set for the status above; the body stays readable.
    if (m_response.brokenBy != QNetworkReply::NoError) {
        setError(m_response.brokenBy, QStringLiteral("fake broken connection"));
        Q_EMIT errorOccurred(m_response.brokenBy);
    }
    Q_EMIT finished();
}

void FakeReply::abort()
{
    // A respond() still queued after an abort returns at its own check, so finished() comes once.
    if (m_done) {
        return;
    }
    m_done = true;
    setError(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"));
    setFinished(true);
    Q_EMIT errorOccurred(QNetworkReply::OperationCanceledError);
    Q_EMIT finished();
}

qint64 FakeReply::bytesAvailable() const
{
    // The base class counts bytes already moved to its own buffer: with 10 read into it and 4
    // taken by the caller, this is 0 + 6.
    return (m_body.size() - m_offset) + QIODevice::bytesAvailable();
}

qint64 FakeReply::readData(char *data, qint64 maxSize)
{
    const qint64 n = qMin(maxSize, qint64(m_body.size()) - m_offset);
    if (n <= 0) {
        // Before the end, 0 means nothing yet; afterwards -1 means no more will come.
        return m_done ? -1 : 0;
    }
    memcpy(data, m_body.constData() + m_offset, static_cast<size_t>(n));
    m_offset += n;
    return n;
}

FakeNetworkAccessManager::FakeNetworkAccessManager(QObject *parent)
    : QNetworkAccessManager(parent)
{
}

QNetworkReply *FakeNetworkAccessManager::createRequest(Operation op, const QNetworkRequest &request,
                                                       QIODevice *outgoingData)
{
    FakeRequest logged;
    switch (op) {
    case GetOperation: logged.method = "GET"; break;
    case PostOperation: logged.method = "POST"; break;
    case PutOperation: logged.method = "PUT"; break;
    case DeleteOperation: logged.method = "DELETE"; break;
    case HeadOperation: logged.method = "HEAD"; break;
    default: logged.method = request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray(); break;
    }
    logged.url = request.url();
    for (const QByteArray &name : request.rawHeaderList()) {
        logged.headers.append({name, request.rawHeader(name)});
    }
    if (outgoingData != nullptr) {
        // This reads the caller's device to its end, so the handler must take the body from the
        // log entry.
        logged.body = outgoingData->readAll();
    }
    logged.request = request;
    // Logged before the handler runs, so a handler that looks at requests() finds its own request
    // last.
    m_requests.append(logged);
    FakeResponse response = m_handler ? m_handler(logged) : FakeResponse::json(200, "{}");
    return new FakeReply(request, op, logged.method, std::move(response), this);
}

} // namespace quillary::test
