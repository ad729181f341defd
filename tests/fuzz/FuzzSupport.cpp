/*
 * Turns raw bytes into one line of ASCII text for fault messages.
 */
#include "FuzzChecks.h"

namespace quillary::fuzz {

QString printable(const QByteArray &bytes)
{
    QString text;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        // A backslash is escaped too, as \x5c, so it cannot pass for an escape.
        if (u >= 0x20 && u < 0x7f && u != '\\') {
            text += QLatin1Char(c);
        } else {
            text += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        }
    }
    return text;
}

} // namespace quillary::fuzz
