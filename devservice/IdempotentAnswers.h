#pragma once

#include "DevService.h"
#include "HttpResponse.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace quillary::dev {

// A repeated Idempotency-Key gets the first answer again instead of acting twice. Sets
// *storeKey to where the answer is kept (empty when the request carries no key).
std::optional<HttpResponse> replayedAnswer(DevCall &call, QString *storeKey);

// Keeps the answer under storeKey (nothing when it is empty) and returns it.
HttpResponse rememberedAnswer(DevCall &call, const QString &storeKey, int status, const QJsonObject &body);

} // namespace quillary::dev
