/*
 * Lets a handler answer a repeated request from a stored copy. The handler calls replayedAnswer()
 * before it acts, returns the answer if there is one, and otherwise passes the same storeKey to
 * rememberedAnswer() once its work is done.
 */
#include "IdempotentAnswers.h"

#include "DevState.h"

namespace quillary::dev {

std::optional<HttpResponse> replayedAnswer(DevCall &call, QString *storeKey)
{
    // Cleared before the early return, so a request without a key leaves storeKey empty and
    // rememberedAnswer() stores nothing.
    storeKey->clear();
    const auto key = call.request.header("Idempotency-Key");
    if (!key || key->isEmpty()) {
        return std::nullopt;
    }
    *storeKey = call.account->id + QLatin1Char(' ') + QString::fromLatin1(*key);
    const auto found = call.state.endpoints.idempotentAnswers.find(*storeKey);
    if (found == call.state.endpoints.idempotentAnswers.end()) {
        return std::nullopt;
    }
    return HttpResponse::json(found->second.value(QStringLiteral("status")).toInt(), found->second.value(QStringLiteral("body")).toObject());
}

HttpResponse rememberedAnswer(DevCall &call, const QString &storeKey, int status, const QJsonObject &body)
{
    if (!storeKey.isEmpty()) {
        call.state.endpoints.idempotentAnswers[storeKey] = QJsonObject{{QStringLiteral("status"), status}, {QStringLiteral("body"), body}};
        call.state.markChanged();
    }
    return HttpResponse::json(status, body);
}

} // namespace quillary::dev
