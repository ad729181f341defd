#pragma once

#include "DevService.h"

#include <QString>

#include <optional>

// Helpers shared by the account route files.
namespace quillary::dev::account {

// Trimmed and lower-cased: the form in which addresses are compared and stored.
QString normalizedEmail(const QString &email);
// One "@" with something before it, and a dot inside the part after it; no white space.
bool looksLikeEmail(const QString &email);

HttpResponse badRequest(const QString &code, const QString &message);

// The account that a request names in "x-quillary-account-id". A missing or malformed header
// is refused with 400. A request that changes state for another account than the signed-in
// one is refused with 409 "account_mismatch"; reads answer for the signed-in account, which
// the answer names, so the client can tell.
std::optional<HttpResponse> checkNamedAccount(const DevCall &call, bool changesState);

// A new account with a lower-case UUID id; no password when none is given (it then cannot sign
// in with one).
DevAccount &createAccount(DevState &state, const QString &email, const QString &name,
                          const std::optional<QString> &password, const QDateTime &now);

QString newUuid();
QDateTime now(const DevCall &call);

} // namespace quillary::dev::account
