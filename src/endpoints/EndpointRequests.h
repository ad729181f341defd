#pragma once

#include "api/APIClient.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// Small builders shared by the endpoint files. Requests are built here, outside the
// coroutine bodies, so the coroutines only await.
namespace quillary::endpoints {

APIRequest request(const char *method, QString path, const CancelToken &cancel);
APIRequest jsonRequest(const char *method, QString path, QJsonObject body, const CancelToken &cancel);

// The body parsed as one JSON object; DecodeError otherwise.
QJsonObject answerObject(const QByteArray &body);

} // namespace quillary::endpoints
