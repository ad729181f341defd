#include "APIClient.h"

#include "api/APIError.h"
#include "api/PasswordReset.h"

namespace quillary {

namespace {

APIRequest signInRequest(const QString &email, const QString &password, const CancelToken &cancel)
{
    APIRequest request;
    request.method = QStringLiteral("POST");
    request.path = QStringLiteral("/api/auth/signin");
    request.body = QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
    request.cancel = cancel;
    return request;
}

APIRequest passwordResetRequest(const QString &email, const QString &origin, const CancelToken &cancel)
{
    APIRequest request;
    request.method = QStringLiteral("POST");
    request.path = QStringLiteral("/api/auth/forgot-password");
    request.body = PasswordReset::requestBody(email, origin);
    request.offlineFallback = false;
    request.handleCookies = false;
    request.cancel = cancel;
    return request;
}

} // namespace

QCoro::Task<void> APIClient::signIn(QString email, QString password, CancelToken cancel)
{
    try {
        co_await sendRequest(signInRequest(email, password, cancel));
    } catch (const APIError &error) {
        if (error.kind() == APIError::Kind::unauthorized) {
            throw APIError::invalidCredentials();
        }
        throw;
    }
}

QCoro::Task<void> APIClient::requestPasswordReset(QString email, CancelToken cancel)
{
    co_await sendRequest(passwordResetRequest(email, apiOrigin(), cancel));
}

} // namespace quillary
