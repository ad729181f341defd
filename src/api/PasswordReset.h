#pragma once

#include <QJsonObject>
#include <QString>

#include <exception>
#include <optional>

namespace quillary::PasswordReset {

// The body of the forgot-password request: the address trimmed and lower-cased, and the
// page of the service's web app that the e-mailed link leads back to.
QJsonObject requestBody(const QString &email, const QString &origin);

// What the reset sheet tells the user after one request.
struct Outcome {
    enum class Kind {
        // The request went through, or the service refused it in a way that must not reveal
        // whether an account exists.
        sent,
        // Too many requests; retryAfter holds the service's seconds when it sent them.
        rateLimited,
        // The service could not be reached.
        network,
        // The service failed (5xx), or its answer could not be read: nothing was sent.
        failed,
    };

    Kind kind = Kind::sent;
    std::optional<qint64> retryAfter;

    static Outcome sent() { return {Kind::sent, std::nullopt}; }
    static Outcome rateLimited(std::optional<qint64> retryAfter) { return {Kind::rateLimited, retryAfter}; }
    static Outcome network() { return {Kind::network, std::nullopt}; }
    static Outcome failed() { return {Kind::failed, std::nullopt}; }

    // The sheet's text for this outcome.
    QString message() const;

    bool operator==(const Outcome &) const = default;
};

// The outcome of one requestPasswordReset: a null error is success. A cancellation gives none,
// since a cancelled request shows nothing.
std::optional<Outcome> outcome(const std::exception_ptr &error);

} // namespace quillary::PasswordReset
