#pragma once

#include "LineStream.h"

#include "api/APIClient.h"
#include "platform/CancelToken.h"

#include <QByteArrayView>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <functional>

namespace quillary {

// Requests that the chat and the agent send to the service around the API client's pipeline
// (no offline flag, no response cache, no retries; only 200 is a success), built one way: the
// URL from the client's base and a path of segments, the client's Origin and identifier.

// The URL of the path and query on the client's base; APIError::badURL when none can be made.
QUrl serviceURL(const APIClient &api, const QString &path, const QueryItems &query = {});
// The request with the client's Origin and identifier, a JSON Content-Type when it carries a
// body, and the event-stream Accept for a streamed answer.
QNetworkRequest serviceRequest(const APIClient &api, const QUrl &url, bool jsonBody, bool eventStream);
// Only a 200 HTTP answer is a success.
bool serviceAnsweredOK(const LineStreamHead &head);

// A POST of the JSON body whose 200 answer is read as "data: " lines: onData gets each line's
// payload as it arrives and returns false to stop reading. A refused answer's body is
// collected for its error.
LineStreamRequest serviceEventStreamRequest(const APIClient &api, const QString &path, const QJsonObject &body,
                                            qint64 idleTimeoutMs, CancelToken cancel,
                                            std::function<bool(QByteArrayView payload)> onData);

} // namespace quillary
