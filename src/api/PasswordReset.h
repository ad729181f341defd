#pragma once

#include <QJsonObject>
#include <QString>

namespace quillary::PasswordReset {

// The body of the forgot-password request: the address trimmed and lower-cased, and the
// page of the service's web app that the e-mailed link leads back to.
QJsonObject requestBody(const QString &email, const QString &origin);

} // namespace quillary::PasswordReset
