#pragma once

#include <QByteArray>
#include <QNetworkRequest>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace quillary {

// True for methods whose repetition is harmless (GET, HEAD, OPTIONS, PUT, DELETE). The others
// (POST, PATCH) create or change something on the service each time they arrive.
bool isIdempotentMethod(const QByteArray &method);

// Starts a request with its body (none when payload holds no value).
//
// Qt's HTTP layer resends a request on a new connection when a kept-alive one closes while the
// request is written or its answer awaited, whether or not the service already acted on it.
// Before a resend it rewinds the request's body and fails the reply with ContentReSendError
// when the body cannot be rewound. So a request that is not idempotent gets a body that can be
// read once, even an empty one, announced by its Content-Length and never buffered by Qt (a
// buffered copy could be rewound): it reaches the service at most once, and a lost connection
// surfaces as an error instead of a second request.
QNetworkReply *sendOnceOrRepeatable(QNetworkAccessManager &manager, QNetworkRequest request, const QByteArray &method,
                                    const std::optional<QByteArray> &payload);

} // namespace quillary
