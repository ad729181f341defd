// Links of the application's scheme: what a link reads as, written again as a link with every
// part percent-encoded, reads the same; the developer switch changes only developer commands.

#include "FuzzChecks.h"

#include "app/model/DeepLink.h"

#include <QUrl>

namespace quillary::fuzz {

namespace {

// Letters, digits and "-._~" stay as they are and the rest becomes %XX, so a separator inside a
// part cannot split it: "a&b" is written "a%26b".
QString linkPart(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString canonicalLink(const DeepLink &link)
{
    QString url = QStringLiteral("quillarymac://") + linkPart(link.commandWord);
    // A query always reads as at least one item, so a link without items had no "?".
    for (qsizetype i = 0; i < link.queryItems.size(); ++i) {
        const DeepLinkQueryItem &item = link.queryItems[i];
        url += (i == 0 ? QLatin1Char('?') : QLatin1Char('&')) + linkPart(item.name);
        // No value and an empty value are different readings: the first is written "?a", the
        // second "?a=".
        if (item.value) {
            url += QLatin1Char('=') + linkPart(*item.value);
        }
    }
    return url;
}

QString describedLink(const DeepLink &link)
{
    QString text = QStringLiteral("[%1] %2 items:").arg(link.commandWord).arg(int(link.command));
    for (const DeepLinkQueryItem &item : link.queryItems) {
        text += QStringLiteral(" {%1=%2}").arg(item.name, item.value.value_or(QStringLiteral("<none>")));
    }
    return text;
}

} // namespace

std::optional<QString> checkDeepLink(const QByteArray &bytes)
{
    // Invalid UTF-8 turns into replacement characters here, so the checks below compare against
    // this string, not the raw bytes.
    const QString url = QString::fromUtf8(bytes);
    const DeepLink link = parseDeepLink(url, true);
    if (link.url != url) {
        return QStringLiteral("the link's text is not kept");
    }
    const DeepLink withoutProbes = parseDeepLink(url, false);
    // The one difference allowed: a developer command reads as unknown with the switch off, while
    // its word and items stay the same.
    const bool developerOnly = link.isDeveloperProbe() && withoutProbes.command == DeepLinkCommand::unknown;
    if ((withoutProbes.command != link.command && !developerOnly) || withoutProbes.isDeveloperProbe()
        || withoutProbes.commandWord != link.commandWord || withoutProbes.queryItems != link.queryItems) {
        return QStringLiteral("the developer switch changes more than developer commands: ") + describedLink(withoutProbes);
    }
    const QString canonical = canonicalLink(link);
    const DeepLink again = parseDeepLink(canonical, true);
    // The url fields are not compared, since the canonical text may differ from the input: "%61"
    // comes back as "a".
    if (again.commandWord != link.commandWord || again.command != link.command || again.queryItems != link.queryItems) {
        return QStringLiteral("read as %1, written as %2, read again as %3").arg(describedLink(link), canonical, describedLink(again));
    }
    for (const DeepLinkQueryItem &item : link.queryItems) {
        // The search stops at the item itself at the latest, so first is never the end. For
        // "a=1&a=2" both rounds expect "1".
        const auto first = std::find_if(link.queryItems.cbegin(), link.queryItems.cend(),
                                        [&item](const DeepLinkQueryItem &other) { return other.name == item.name; });
        if (link.queryValue(item.name) != first->value) {
            return QStringLiteral("the value of %1 is not its first item's").arg(item.name);
        }
    }
    return std::nullopt;
}

} // namespace quillary::fuzz
