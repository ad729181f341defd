/*
 * Runs the two line-streamed calls, creating a document and following a transform, and passes
 * their events to the caller's handler as lines arrive. Each call builds a LineStreamRequest whose
 * onHead decides from the status and headers how the body is treated and whose onLine decodes a
 * line into an event. Once runLineStream returns, the call looks at the head again and turns an
 * answer that did not stream into one closing event or an exception.
 */
#include "api/APIClient.h"

#include "CreateDocEvent.h"
#include "LineStream.h"
#include "TransformEvent.h"
#include "api/APIError.h"
#include "platform/JsonReader.h"

#include <QJsonDocument>
#include <QNetworkRequest>

namespace quillary {

namespace {

// 300,000 ms is five minutes, set as an idle timeout on both streams.
constexpr qint64 kStreamWaitMs = 300'000;

// Only Origin and the client header (and the body's type): no Accept, no surface header.
QNetworkRequest streamRequest(const QUrl &url, const QString &origin, const std::optional<QString> &client, bool jsonBody)
{
    QNetworkRequest request(url);
    if (jsonBody) {
        request.setRawHeader("Content-Type", "application/json");
    }
    request.setRawHeader("Origin", origin.toUtf8());
    if (client) {
        request.setRawHeader("x-quillary-client", client->toUtf8());
    }
    return request;
}

QUrl streamURL(const APIClient &client, const QString &itemId, const QString &action)
{
    const std::optional<QUrl> url = client.buildURL(APIClient::path({QStringLiteral("api"), QStringLiteral("items"), itemId, action}));
    // Thrown while the request is being built, so a URL that cannot be formed fails the call
    // before a stream is opened.
    if (!url) {
        throw APIError::badURL();
    }
    return *url;
}

std::optional<QString> stringMember(const std::optional<QJsonObject> &body, const char *key)
{
    // No body, a missing key and a value of another type all give none, so callers can compare the
    // result without checking the JSON first.
    if (!body) {
        return std::nullopt;
    }
    const QJsonValue value = body->value(QLatin1String(key));
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// The one event that stands for a create answer other than the stream; scope_changed is thrown.
CreateDocEvent createRefusal(const LineStreamHead &head, const QByteArray &body)
{
    const int status = head.status;
    const std::optional<QJsonObject> errorBody = jsonObjectIfAny(body);
    const std::optional<QString> code = stringMember(errorBody, "error");
    // Has to come before the plain 409 case below, which would otherwise report a changed scope as
    // an item without a transcript. It is the only outcome thrown rather than returned as an
    // event.
    if (status == 409 && code == QLatin1String("scope_changed")) {
        throw APIError::recoveryScopeChanged();
    }
    if (auto message = parseVerificationRequiredForAI(status, errorBody)) {
        return CreateDocEvent::errorMessage(*message);
    }
    if (auto cap = parseCapError(status, errorBody)) {
        return CreateDocEvent::cap(*cap);
    }
    if (auto usage = parseUsageRefusal(status, errorBody)) {
        return CreateDocEvent::usageLimited(*usage);
    }
    // Matched on the code alone, whatever the status. The server's own message is preferred, and
    // the fixed text stands in when it is missing or not a string.
    if (code == QLatin1String("ai_pool_limit_reached")) {
        return CreateDocEvent::errorMessage(stringMember(errorBody, "message")
                                                .value_or(QStringLiteral("Shared AI usage limit reached. Check Settings for reset times.")));
    }
    // A 409 gets here only when none of the more specific readings above matched it.
    if (status == 409) {
        return CreateDocEvent::errorMessage(QStringLiteral("Item needs to be transcribed first."));
    }
    return CreateDocEvent::errorMessage(QStringLiteral("Create failed (%1).").arg(status));
}

LineStreamRequest createDocRequest(const APIClient &client, const QString &itemId, const QString &prompt,
                                   const std::function<void(const CreateDocEvent &)> &onEvent, const CancelToken &cancel)
{
    LineStreamRequest request;
    request.request = streamRequest(streamURL(client, itemId, QStringLiteral("create-doc")), client.apiOrigin(),
                                    client.clientIdentifier(), true);
    request.method = "POST";
    request.payload = QJsonDocument(QJsonObject{{QStringLiteral("prompt"), prompt}}).toJson(QJsonDocument::Compact);
    request.idleTimeoutMs = kStreamWaitMs;
    request.cancel = cancel;
    // Any answer but an HTTP 200 is collected as a body, because createRefusal needs its JSON to
    // tell one refusal from another.
    request.onHead = [](const LineStreamHead &head) {
        return head.isHTTP && head.status == 200 ? LineStreamMode::lines : LineStreamMode::body;
    };
    // The handler is captured by copy: the lambda runs long after this function and its reference
    // parameter are gone.
    request.onLine = [onEvent](QByteArrayView line) {
        const std::optional<CreateDocFrame> frame = CreateDocFrame::fromLine(line);
        // A line that gives no frame is skipped and the stream goes on.
        if (!frame) {
            return true;
        }
        const CreateDocStep step = interpretFrame(*frame);
        if (step.event) {
            // The event goes out before the end is checked, so a step that both carries an event
            // and ends the stream still delivers it.
            onEvent(*step.event);
        }
        return !step.ends;
    };
    return request;
}

LineStreamRequest followRequest(const APIClient &client, const QString &itemId,
                                const std::function<void(const TransformEvent &)> &onEvent, const CancelToken &cancel)
{
    LineStreamRequest request;
    request.request = streamRequest(streamURL(client, itemId, QStringLiteral("follow-transform")), client.apiOrigin(),
                                    client.clientIdentifier(), false);
    request.method = "GET";
    request.idleTimeoutMs = kStreamWaitMs;
    request.cancel = cancel;
    // Only a 200 that is not JSON streams; every other answer is settled by its head alone.
    request.onHead = [](const LineStreamHead &head) {
        // The JSON test must agree with the one in followTransformStream. A JSON 200 is stopped
        // here and reported there as one event; if the two differed, it could be read as lines as
        // well, or be reported by neither.
        const bool streams = head.isHTTP && head.status == 200 && !head.contentType.contains("application/json");
        return streams ? LineStreamMode::lines : LineStreamMode::stop;
    };
    request.onLine = [onEvent](QByteArrayView line) {
        // Lines without a frame and frames without an event are both passed over silently.
        if (const std::optional<TransformFrame> frame = TransformFrame::fromLine(line)) {
            if (const std::optional<TransformEvent> event = frame->event()) {
                onEvent(*event);
            }
        }
        return true; // "done" does not end this stream; the end of the body does
    };
    return request;
}

} // namespace

QCoro::Task<void> APIClient::createDocStream(QString itemId, QString prompt, CreateDocHandler onEvent, CancelToken cancel)
{
    LineStreamRequest request = createDocRequest(*this, itemId, prompt, onEvent, cancel);
    QCoro::Task<LineStreamResult> running = runLineStream(*this, std::move(request));
    const LineStreamResult result = co_await std::move(running);
    // The same test as in onHead: after a 200 the events have already been delivered line by line,
    // and anything else becomes one last event. createRefusal may throw instead, and the handler
    // is then not called.
    if (!(result.head.isHTTP && result.head.status == 200)) {
        onEvent(createRefusal(result.head, result.body));
    }
}

QCoro::Task<void> APIClient::followTransformStream(QString itemId, TransformHandler onEvent, CancelToken cancel)
{
    LineStreamRequest request = followRequest(*this, itemId, onEvent, cancel);
    QCoro::Task<LineStreamResult> running = runLineStream(*this, std::move(request));
    const LineStreamResult result = co_await std::move(running);
    const LineStreamHead &head = result.head;
    // Checked first because the status means nothing without an HTTP answer; the error then
    // carries 0.
    if (!head.isHTTP) {
        throw APIError::http(0);
    }
    // 503 is an expected answer and becomes an event, while other statuses except 200 are thrown.
    // A 200 with JSON yields the single "exists" event. A 200 that streamed matches no branch, so
    // the call ends without a further event.
    if (head.status == 503) {
        onEvent(TransformEvent::notStarted());
    } else if (head.status != 200) {
        throw APIError::http(head.status);
    } else if (head.contentType.contains("application/json")) {
        onEvent(TransformEvent::exists());
    }
}

} // namespace quillary
