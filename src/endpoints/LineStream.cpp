#include "LineStream.h"

#include "api/APIClient.h"
#include "api/SendOnce.h"
#include "api/TransportError.h"
#include "platform/Clock.h"
#include "platform/QuillaryError.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <QCoroSignal>

namespace quillary {

namespace {

// Qt reports refused statuses as reply errors too (content, protocol-operation and server
// errors); those answers are whole answers, not failures of the transport. Only a refused
// status can be behind one: under a success status the same codes mean the connection broke.
// ContentReSendError is never a status: Qt gives it when a connection was lost and the request
// could not go again (Qt tries that when it loses the connection early in a streamed answer).
bool isStatusError(QNetworkReply::NetworkError error, const LineStreamHead &head)
{
    if (!head.isHTTP || (head.status >= 200 && head.status <= 299) || error == QNetworkReply::ContentReSendError) {
        return false;
    }
    const int code = static_cast<int>(error);
    return (code >= 201 && code <= 299) || error == QNetworkReply::ProtocolInvalidOperationError
        || (code >= 401 && code <= 499);
}

struct LaterDelete {
    void operator()(QObject *object) const { object->deleteLater(); }
};

} // namespace

LineStreamReader::LineStreamReader(QNetworkReply *reply, Clock &clock, LineStreamRequest request)
    : m_reply(reply)
    , m_clock(clock)
    , m_request(std::move(request))
{
    connect(reply, &QNetworkReply::metaDataChanged, this, &LineStreamReader::onMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &LineStreamReader::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &LineStreamReader::onFinished);
    m_lastActivity = m_clock.monotonicMs();
    armIdleTimer(m_request.idleTimeoutMs);
    QPointer<LineStreamReader> guard(this);
    m_registration = std::make_unique<CancelRegistration>(m_request.cancel, [guard] {
        // Cancellation may come from another thread or from an event handler in the middle of
        // our own reading: the abort always runs afterwards, on the reader's thread.
        if (guard) {
            QMetaObject::invokeMethod(guard.data(), [guard] {
                if (guard) {
                    guard->abortFor(Abort::cancelled);
                }
            }, Qt::QueuedConnection);
        }
    });
}

LineStreamReader::~LineStreamReader()
{
    if (m_timer != 0) {
        m_clock.cancel(m_timer);
    }
    m_registration.reset();
    if (m_reply) {
        m_reply->disconnect(this);
        if (m_reply->isRunning()) {
            m_reply->abort();
        }
        m_reply->deleteLater();
    }
}

LineStreamResult LineStreamReader::takeResult()
{
    if (m_error) {
        std::rethrow_exception(m_error);
    }
    return std::move(m_result);
}

void LineStreamReader::onMetaData()
{
    m_lastActivity = m_clock.monotonicMs();
    if (!m_mode) {
        decideHead();
    }
}

bool LineStreamReader::decideHead()
{
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        return false;
    }
    const int code = status.toInt();
    if (code >= 300 && code <= 399 && m_reply->isRunning()) {
        return false; // a redirect being followed; its target's head decides
    }
    m_result.head.isHTTP = true;
    m_result.head.status = code;
    m_result.head.contentType = m_reply->rawHeader("Content-Type");
    m_mode = m_request.onHead(m_result.head);
    if (*m_mode == LineStreamMode::stop) {
        stopReading();
    }
    return true;
}

void LineStreamReader::onReadyRead()
{
    if (m_complete) {
        return;
    }
    m_lastActivity = m_clock.monotonicMs();
    if (!m_mode && !decideHead()) {
        return; // the bytes wait in the reply until the head is known
    }
    if (m_complete) {
        return;
    }
    if (*m_mode == LineStreamMode::lines) {
        readLines(m_reply->readAll());
    } else {
        m_result.body += m_reply->readAll();
    }
}

void LineStreamReader::readLines(const QByteArray &chunk)
{
    bool cancelled = false;
    bool reading = true;
    try {
        reading = m_splitter.feed(chunk, [this, &cancelled](QByteArrayView line) {
            // A consumer that cancels gets no further line, even from the same read.
            if (m_request.cancel.isCancelled()) {
                cancelled = true;
                return false;
            }
            return m_request.onLine(line);
        });
    } catch (...) {
        fail(std::current_exception());
        return;
    }
    if (cancelled) {
        abortFor(Abort::cancelled);
    } else if (!reading) {
        stopReading();
    }
}

void LineStreamReader::onFinished()
{
    if (m_complete) {
        return;
    }
    const QNetworkReply::NetworkError error = m_reply->error();
    if (!m_mode) {
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            m_result.head.isHTTP = true;
            m_result.head.status = status.toInt();
            m_result.head.contentType = m_reply->rawHeader("Content-Type");
        } else if (error != QNetworkReply::NoError) {
            fail(error == QNetworkReply::OperationCanceledError
                     ? std::make_exception_ptr(CancelledError())
                     : std::make_exception_ptr(TransportError(TransportError::codeFor(error))));
            return;
        }
        m_mode = m_request.onHead(m_result.head);
        if (*m_mode == LineStreamMode::stop) {
            stopReading();
            return;
        }
    }
    if (error != QNetworkReply::NoError && !isStatusError(error, m_result.head)) {
        // The body broke off: what was read stays delivered, the stream ends with the error.
        fail(error == QNetworkReply::OperationCanceledError
                 ? std::make_exception_ptr(CancelledError())
                 : std::make_exception_ptr(TransportError(TransportError::codeFor(error))));
        return;
    }
    if (*m_mode == LineStreamMode::lines) {
        readLines(m_reply->readAll());
        if (m_complete) {
            return;
        }
        try {
            m_splitter.finish([this](QByteArrayView line) { return m_request.onLine(line); });
        } catch (...) {
            fail(std::current_exception());
            return;
        }
    } else {
        m_result.body += m_reply->readAll();
    }
    complete();
}

void LineStreamReader::stopReading()
{
    if (m_complete) {
        return;
    }
    // The reply is closed when the reader goes, outside the reply's own signal: aborting it
    // from its head or read handlers makes Qt report the abort twice.
    m_reply->disconnect(this);
    complete();
}

void LineStreamReader::abortFor(Abort reason)
{
    if (m_complete) {
        return;
    }
    fail(reason == Abort::cancelled ? std::make_exception_ptr(CancelledError())
                                    : std::make_exception_ptr(TransportError(TransportError::Code::timedOut)));
}

void LineStreamReader::fail(std::exception_ptr error)
{
    if (m_complete) {
        return;
    }
    m_error = std::move(error);
    if (m_reply) {
        m_reply->disconnect(this);
        if (m_reply->isRunning()) {
            m_reply->abort();
        }
    }
    complete();
}

void LineStreamReader::complete()
{
    if (m_complete) {
        return;
    }
    m_complete = true;
    if (m_timer != 0) {
        m_clock.cancel(m_timer);
        m_timer = 0;
    }
    // The awaiting coroutine may resume inside this emission; it deletes the reader later.
    Q_EMIT completed();
}

void LineStreamReader::armIdleTimer(qint64 delayMs)
{
    QPointer<LineStreamReader> guard(this);
    m_timer = m_clock.schedule(delayMs, [guard] {
        if (guard) {
            guard->idleTimerFired();
        }
    });
}

void LineStreamReader::idleTimerFired()
{
    m_timer = 0;
    if (m_complete) {
        return;
    }
    // One timer for the whole stream: when bytes came meanwhile it is set again for the rest
    // of the wait instead of being replaced on every read.
    const qint64 idle = m_clock.monotonicMs() - m_lastActivity;
    if (idle >= m_request.idleTimeoutMs) {
        abortFor(Abort::timedOut);
    } else {
        armIdleTimer(m_request.idleTimeoutMs - idle);
    }
}

QCoro::Task<LineStreamResult> runLineStream(QNetworkAccessManager &manager, Clock &clock, LineStreamRequest request)
{
    request.cancel.throwIfCancelled();
    QNetworkReply *reply = sendOnceOrRepeatable(manager, request.request, request.method, request.payload);
    const std::unique_ptr<LineStreamReader, LaterDelete> reader(new LineStreamReader(reply, clock, std::move(request)));
    if (!reader->isComplete()) {
        LineStreamReader *raw = reader.get();
        co_await qCoro(raw, &LineStreamReader::completed);
    }
    LineStreamResult result = reader->takeResult();
    co_return result;
}

QCoro::Task<LineStreamResult> runLineStream(APIClient &api, LineStreamRequest request)
{
    // The caller's token or the shutdown, whichever comes first.
    CancelSource either;
    const CancelRegistration byCaller(request.cancel, [&either] { either.cancel(); });
    const CancelRegistration byShutDown(api.shutDownToken(), [&either] { either.cancel(); });
    request.cancel = either.token();
    const QByteArray method = request.method;
    const QUrl url = request.request.url();
    QPointer<APIClient> client(&api);
    QCoro::Task<LineStreamResult> running = runLineStream(*api.networkAccessManager(), api.clock(), std::move(request));
    LineStreamResult result = co_await std::move(running);
    if (client && result.head.isHTTP && result.head.status >= 200 && result.head.status <= 299) {
        client->noteAcceptedWrite(method, url);
    }
    co_return result;
}

} // namespace quillary
