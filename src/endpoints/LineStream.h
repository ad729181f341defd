#pragma once

#include "StreamLineSplitter.h"
#include "platform/CancelToken.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace quillary {

class APIClient;

class Clock;

// The head of a streamed answer.
struct LineStreamHead {
    // False for an answer without an HTTP status; status is then 0.
    bool isHTTP = false;
    int status = 0;
    QByteArray contentType;
};

// What to do with the body once the head is known.
enum class LineStreamMode {
    lines, // hand every line to onLine as it arrives
    body,  // collect the whole body
    stop,  // read nothing more
};

struct LineStreamResult {
    LineStreamHead head;
    // The whole body in body mode; empty otherwise.
    QByteArray body;
};

// One request whose answer is read while it arrives, outside the request pipeline: no
// offline flag, no response cache, no answer mapping. The wait is an idle limit on the given
// clock: it starts again whenever bytes arrive, so a long stream that keeps talking is never
// cut, while a silent one ends with a timed-out TransportError.
struct LineStreamRequest {
    QNetworkRequest request;
    QByteArray method;
    std::optional<QByteArray> payload;
    qint64 idleTimeoutMs = 300'000;
    CancelToken cancel;
    std::function<LineStreamMode(const LineStreamHead &)> onHead;
    // Called on the reply's thread for each line as soon as it is complete; false stops the
    // reading (the connection is closed and the stream ends normally).
    std::function<bool(QByteArrayView line)> onLine;
};

// Sends the request and reads the answer as the head says. Throws TransportError when no
// answer or only part of it arrived (lost connection, idle limit), CancelledError when the
// token was cancelled, and whatever onLine threw.
QCoro::Task<LineStreamResult> runLineStream(QNetworkAccessManager &manager, Clock &clock, LineStreamRequest request);
// The same over the API client's manager and clock. Such streams go around the client's
// request pipeline, so this is where they also end (CancelledError) when the client shuts down.
QCoro::Task<LineStreamResult> runLineStream(APIClient &api, LineStreamRequest request);

// The reader behind runLineStream: owns the reply and finishes once.
class LineStreamReader : public QObject {
    Q_OBJECT
public:
    LineStreamReader(QNetworkReply *reply, Clock &clock, LineStreamRequest request);
    ~LineStreamReader() override;

    bool isComplete() const { return m_complete; }
    // The result, or the error the stream ended with.
    LineStreamResult takeResult();

Q_SIGNALS:
    void completed();

private:
    enum class Abort { timedOut, cancelled };

    void onMetaData();
    void onReadyRead();
    void onFinished();
    bool decideHead();
    void readLines(const QByteArray &chunk);
    void stopReading();
    void abortFor(Abort reason);
    void fail(std::exception_ptr error);
    void complete();
    void armIdleTimer(qint64 delayMs);
    void idleTimerFired();

    QPointer<QNetworkReply> m_reply;
    Clock &m_clock;
    LineStreamRequest m_request;
    StreamLineSplitter m_splitter;
    LineStreamResult m_result;
    std::exception_ptr m_error;
    std::optional<LineStreamMode> m_mode;
    bool m_complete = false;
    qint64 m_lastActivity = 0;
    int m_timer = 0;
    std::unique_ptr<CancelRegistration> m_registration;
};

} // namespace quillary
