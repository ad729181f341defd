/*
 * Turns cards, plans and drafts into the button sets, texts and yes/no rules the controls work by.
 * Each result depends only on the arguments passed in. cardControls pairs every button with the
 * answer it sends, while cardControlEnabled decides separately whether a button reacts.
 * planAllowsLine and planItemLines belong together: the first ends in a colon when the plan has
 * items to list below it.
 */
#include "BotViewActions.h"

#include "api/TransportError.h"
#include "platform/Graphemes.h"

#include <QRegularExpression>

namespace quillary::botactions {

QList<CardControl> cardControls(const BotCard &card)
{
    using Answer = BotClient::Answer;
    QList<CardControl> controls;
    if (const auto *ask = std::get_if<BotCard::Ask>(&card.kind)) {
        for (const BotEvent::Option &option : ask->options) {
            // The button shows the bare label, but the turn shows the key too: key "a" with label
            // "Yes" gives "a. Yes".
            controls.append({option.label, Answer::choice(option.key), option.key + QStringLiteral(". ") + option.label});
        }
    } else if (const auto *plan = std::get_if<BotCard::Plan>(&card.kind)) {
        const QString all = QStringLiteral("Do it all");
        const QString background = QStringLiteral("Run in background");
        const QString review = QStringLiteral("Review each");
        const QString cancel = QStringLiteral("Cancel");
        controls.append({all, Answer::approve(true), all});
        if (plan->background) {
            controls.append({background, Answer::choice(QStringLiteral("background")), background});
        }
        controls.append({review, Answer::choice(QStringLiteral("review")), review});
        controls.append({cancel, Answer::approve(false), cancel});
    } else {
        // Any kind that is neither a question nor a plan lands here and gets the approval pair.
        const QString allow = QStringLiteral("Allow");
        const QString refuse = QStringLiteral("Don't allow");
        controls.append({allow, Answer::approve(true), allow});
        controls.append({refuse, Answer::approve(false), refuse});
    }
    return controls;
}

bool cardControlEnabled(const BotCard &card, bool busy)
{
    return card.open && !busy;
}

bool messageTooLong(const QString &draft)
{
    // Counts graphemes, not QChars, so an emoji made of several code units counts once. Exactly
    // 20000 still passes.
    return Graphemes::count(draft) > kMaxMessageLength;
}

bool sendable(const QString &draft)
{
    return !draft.trimmed().isEmpty() && !messageTooLong(draft);
}

QString planAllowsLine(const BotCard::Plan &plan)
{
    QString line = QStringLiteral("Approving allows: ");
    line += plan.allows.isEmpty() ? QStringLiteral("nothing that changes your library") : plan.allows.join(QStringLiteral(", "));
    line += plan.items.isEmpty() ? QStringLiteral(".") : QStringLiteral(", on only these items:");
    return line;
}

QStringList planItemLines(const BotCard::Plan &plan)
{
    const QString bullet = QStringLiteral("\u2022  ");
    QStringList lines;
    for (const QString &item : plan.items) {
        lines.append(bullet + item);
    }
    // A count of zero or below adds no line.
    if (plan.moreItems >= 1) {
        lines.append(bullet + QStringLiteral("and ") + QString::number(plan.moreItems) + QStringLiteral(" more"));
    }
    return lines;
}

QString draftFileName(const QString &title)
{
    static const QRegularExpression reserved(QStringLiteral("[\\\\/:*?\"<>|]"));
    QString name = title;
    // Reserved characters become spaces, not nothing, so the words around them stay apart: "Q1:
    // a/b" ends up as "Q1 a b.md".
    name.replace(reserved, QStringLiteral(" "));
    QStringList pieces;
    QString piece;
    // Collecting only non-empty pieces drops leading and trailing whitespace and shrinks inner
    // runs, line breaks included, to one space.
    for (const QChar ch : std::as_const(name)) {
        if (ch.isSpace()) {
            if (!piece.isEmpty()) {
                pieces.append(piece);
                piece.clear();
            }
        } else {
            piece.append(ch);
        }
    }
    if (!piece.isEmpty()) {
        pieces.append(piece);
    }
    // The cut comes before the extension is added, so ".md" survives a long title.
    name = Graphemes::left(pieces.join(QLatin1Char(' ')), 80);
    if (name.isEmpty()) {
        name = QStringLiteral("Draft");
    }
    return name + QStringLiteral(".md");
}

// The error must hold an exception, since rethrowing a null exception_ptr is undefined. Rethrowing
// lets the catch clauses sort it by type.
QString draftErrorText(const std::exception_ptr &error, const QString &goneText, const QString &defaultText)
{
    try {
        std::rethrow_exception(error);
    } catch (const TransportError &) {
        return QStringLiteral("You're offline. Try again.");
    } catch (const BotClient::Refusal &refusal) {
        if (refusal.status() == 404) {
            return goneText;
        }
        // Only a 403 shows the refusal's own message, and only when there is one; other statuses
        // fall to the default text.
        if (refusal.status() == 403 && refusal.message() && !refusal.message()->isEmpty()) {
            return *refusal.message();
        }
        return defaultText;
    } catch (...) {
        return defaultText;
    }
}

} // namespace quillary::botactions
