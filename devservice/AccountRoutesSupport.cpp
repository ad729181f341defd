/*
 * Holds the checks and builders that the account routes share: the e-mail rules, the account
 * header check and the creation of accounts. checkNamedAccount hands back a finished refusal or an
 * empty optional, so a route answers with the refusal if there is one and otherwise goes on.
 * createAccount adds its record to the shared DevState and marks that state changed; its time
 * comes from the caller, for which now() reads the service's clock in UTC.
 */
#include "AccountRoutesSupport.h"

#include "platform/Clock.h"

#include <QRegularExpression>
#include <QUuid>

namespace quillary::dev::account {

QString normalizedEmail(const QString &email)
{
    return email.trimmed().toLower();
}

bool looksLikeEmail(const QString &email)
{
    const QString address = email.trimmed();
    if (address.isEmpty() || address.size() > 320) {
        return false;
    }
    for (const QChar c : address) {
        if (c.isSpace()) {
            return false;
        }
    }
    const QStringList parts = address.split(QLatin1Char('@'));
    if (parts.size() != 2 || parts[0].isEmpty()) {
        return false;
    }
    // The last dot must have something on both sides: "b.c" passes (dot at 1, size 3), while
    // ".com" (dot at 0) and "com." (dot at the end) are refused.
    const qsizetype dot = parts[1].lastIndexOf(QLatin1Char('.'));
    return dot > 0 && dot < parts[1].size() - 1;
}

HttpResponse badRequest(const QString &code, const QString &message)
{
    return HttpResponse::error(400, code, message);
}

std::optional<HttpResponse> checkNamedAccount(const DevCall &call, bool changesState)
{
    static const QRegularExpression uuidPattern(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    const auto header = call.request.header("x-quillary-account-id");
    if (!header || !uuidPattern.match(QString::fromLatin1(*header)).hasMatch()) {
        return badRequest(QStringLiteral("account_header_required"),
                          QStringLiteral("x-quillary-account-id must name the account as a UUID."));
    }
    // Ignores case because the pattern above admits both cases while newUuid makes lower-case ids.
    // With no signed-in account there is nothing to compare, so the request passes.
    if (changesState && call.account && QString::fromLatin1(*header).compare(call.account->id, Qt::CaseInsensitive) != 0) {
        return HttpResponse::error(409, QStringLiteral("account_mismatch"),
                                   QStringLiteral("This request names another account than the one signed in."));
    }
    return std::nullopt;
}

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

DevAccount &createAccount(DevState &state, const QString &email, const QString &name,
                          const std::optional<QString> &password, const QDateTime &now)
{
    DevAccount account;
    account.id = newUuid();
    account.email = normalizedEmail(email);
    account.displayName = name;
    account.createdAt = now;
    if (password) {
        DevState::setPassword(account, *password);
    }
    // The password must be set before this line, which stores a copy; the returned reference is to
    // the stored copy, not to the local one.
    state.accounts.push_back(account);
    state.markChanged();
    return state.accounts.back();
}

QDateTime now(const DevCall &call)
{
    return call.service.clock().now().toUTC();
}

} // namespace quillary::dev::account
