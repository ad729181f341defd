#include "PasswordReset.h"

namespace quillary::PasswordReset {

QJsonObject requestBody(const QString &email, const QString &origin)
{
    return QJsonObject{
        {QStringLiteral("email"), email.trimmed().toLower()},
        {QStringLiteral("redirect_to"), origin + QStringLiteral("/auth/callback?next=/reset-password")},
    };
}

} // namespace quillary::PasswordReset
