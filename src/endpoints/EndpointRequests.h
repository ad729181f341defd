#pragma once

#include "api/APIClient.h"

#include <QJsonObject>
#include <QString>

#include <QCoroTask>

#include <exception>
#include <optional>

// Small builders shared by the endpoint files. Requests are built here, outside the
// coroutine bodies, so the coroutines only await.
namespace quillary::endpoints {

APIRequest request(const char *method, QString path, const CancelToken &cancel);
APIRequest jsonRequest(const char *method, QString path, QJsonObject body, const CancelToken &cancel);

// Sends a change that carries its stable request id and releases the id after a success or
// after a failure that `settles` says ended the change; every failure is rethrown.
QCoro::Task<void> sendIdempotent(APIClient &client, APIRequest request, QString key, QString requestId,
                                 bool (*settles)(const std::exception_ptr &));

// The body parsed as one JSON object; DecodeError otherwise.
QJsonObject answerObject(const QByteArray &body);

} // namespace quillary::endpoints
