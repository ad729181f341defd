/*
 * Turns a draft's title into a file name and a failed request's exception into one line for the
 * user. Both functions depend on their arguments alone and keep no state between calls.
 */
#include "BotDraftRules.h"

#include "BotClient.h"

#include "api/TransportError.h"
#include "platform/Graphemes.h"

#include <QStringList>

namespace quillary {

QString botDraftFileName(const QString &title)
{
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    QString name = title;
    for (QChar &c : name) {
        if (forbidden.contains(c)) {
            c = QLatin1Char(' ');
        }
    }
    // Splitting on white space drops it at both ends too: "a/b:  c " becomes the pieces a, b and
    // c, and then "a b c.md".
    QStringList pieces;
    QString piece;
    for (const QChar c : std::as_const(name)) {
        if (c.isSpace()) {
            if (!piece.isEmpty()) {
                pieces.append(std::exchange(piece, QString()));
            }
        } else {
            piece.append(c);
        }
    }
    if (!piece.isEmpty()) {
        pieces.append(piece);
    }
    // The cut comes before the suffix, so ".md" is never lost.
    name = Graphemes::left(pieces.join(QLatin1Char(' ')), 80);
    if (name.isEmpty()) {
        name = QStringLiteral("Draft");
    }
    return name + QStringLiteral(".md");
}

QString botDraftErrorText(std::exception_ptr error, const QString &goneText, const QString &defaultText)
{
    try {
        // error must hold an exception; rethrowing a null pointer is undefined.
        std::rethrow_exception(error);
    } catch (const TransportError &) {
        return QStringLiteral("You're offline. Try again.");
    } catch (const BotClient::Refusal &refusal) {
        if (refusal.status() == 404) {
            return goneText;
        }
        if (refusal.status() == 403 && refusal.message() && !refusal.message()->isEmpty()) {
            return *refusal.message();
        }
        return defaultText;
    } catch (...) {
        // Other statuses' errors, decoding failures and the rest read as the default.
        return defaultText;
    }
}

} // namespace quillary
