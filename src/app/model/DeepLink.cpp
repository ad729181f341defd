/*
 * Turns the raw text of a link into a DeepLink by cutting string views, without a URL parser, so
 * the command word keeps its case. parseDeepLink removes the fragment, the scheme and the query in
 * that order, then takes the word from the host or, without one, from the path. commandFor maps
 * that word to a command, and queryItemsOf splits the query into the items that the DeepLink
 * getters search later. Text is split first and percent-decoded after, so an escaped separator
 * never counts as one.
 */
#include "app/model/DeepLink.h"

#include <QUrl>

#include <charconv>
#include <string>

namespace quillary {

namespace {

// True for an ASCII letter followed by ASCII letters, digits, "+", "-" or ".". The check against
// 128 is needed because isLetter also accepts letters of other scripts.
bool isSchemeText(QStringView text)
{
    if (text.isEmpty() || !(text.front().isLetter() && text.front().unicode() < 128)) {
        return false;
    }
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'+'
            || u == u'-' || u == u'.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Percent escapes are decoded as the desktop's URL handling does; "+" stays "+".
QString decoded(QStringView text)
{
    if (!text.contains(u'%')) {
        return text.toString();
    }
    return QUrl::fromPercentEncoding(text.toUtf8());
}

QString trimSlashes(QStringView path)
{
    // Text made only of slashes gives an empty string: begin reaches end and the second loop does
    // not run.
    qsizetype begin = 0;
    qsizetype end = path.size();
    while (begin < end && path.at(begin) == u'/') {
        ++begin;
    }
    while (end > begin && path.at(end - 1) == u'/') {
        --end;
    }
    return path.mid(begin, end - begin).toString();
}

DeepLinkCommand commandFor(const QString &word, bool developerProbesEnabled)
{
    struct Entry {
        QStringView word;
        DeepLinkCommand command;
        bool developer;
    };
    static constexpr Entry table[] = {
        {u"auth", DeepLinkCommand::auth, false},
        {u"open", DeepLinkCommand::open, false},
        {u"home", DeepLinkCommand::home, false},
        {u"chat", DeepLinkCommand::chat, false},
        {u"map", DeepLinkCommand::map, false},
        {u"settings", DeepLinkCommand::settings, false},
        {u"feedback", DeepLinkCommand::feedback, false},
        {u"import", DeepLinkCommand::import, false},
        {u"new-note", DeepLinkCommand::newNote, false},
        {u"library", DeepLinkCommand::library, false},
        {u"frame", DeepLinkCommand::frame, true},
        {u"debug-dock", DeepLinkCommand::debugDock, true},
        {u"debug-undock", DeepLinkCommand::debugUndock, true},
        {u"debug-scroll", DeepLinkCommand::debugScroll, true},
        {u"debug-share", DeepLinkCommand::debugShare, true},
    };
    // The comparison is exact, so "Open" is unknown while "open" is a command. A developer word
    // with probes off gives the same result as a word that is not in the table.
    for (const Entry &entry : table) {
        if (entry.word == word) {
            if (entry.developer && !developerProbesEnabled) {
                return DeepLinkCommand::unknown;
            }
            return entry.command;
        }
    }
    return DeepLinkCommand::unknown;
}

QList<DeepLinkQueryItem> queryItemsOf(QStringView query)
{
    QList<DeepLinkQueryItem> items;
    // Empty pieces are kept: "a&&b" gives three items, the middle one with an empty name and no
    // value.
    for (const QStringView piece : query.split(u'&')) {
        const qsizetype equals = piece.indexOf(u'=');
        if (equals < 0) {
            items.append({decoded(piece), std::nullopt});
        } else {
            // Only the first "=" separates, so "a=b=c" gives the name "a" and the value "b=c".
            items.append({decoded(piece.left(equals)), decoded(piece.mid(equals + 1))});
        }
    }
    return items;
}

std::optional<double> parseCNumber(const QString &text)
{
    if (text.isEmpty()) {
        return std::nullopt;
    }
    const QByteArray latin = text.toUtf8();
    const char *first = latin.constData();
    const char *last = first + latin.size();
    // from_chars is locale-independent but takes no "+".
    if (*first == '+') {
        ++first;
        // Without this check "+-5" would be read as -5, since from_chars accepts the minus that
        // follows.
        if (first == last || *first == '+' || *first == '-') {
            return std::nullopt;
        }
    }
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    // The number must use up the whole text: "12px" stops at "p" and is refused, and so is
    // "1e400", which is out of range for a double.
    if (error != std::errc() || end != last) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<QString> DeepLink::queryValue(const QString &name) const
{
    for (const DeepLinkQueryItem &item : queryItems) {
        if (item.name == name) {
            // The search ends at the first name that fits, even without a value: "tab&tab=x" gives
            // nothing for "tab".
            return item.value;
        }
    }
    return std::nullopt;
}

bool DeepLink::libraryChat() const
{
    return queryValue(QStringLiteral("chat")) == QStringLiteral("1");
}

double DeepLink::queryNumber(const QString &name, double fallback) const
{
    const std::optional<QString> value = queryValue(name);
    if (!value) {
        return fallback;
    }
    return parseCNumber(*value).value_or(fallback);
}

bool DeepLink::isDeveloperProbe() const
{
    // These cases must match the table rows in commandFor marked as developer words. With probes
    // off the command is already unknown, so this returns false.
    switch (command) {
    case DeepLinkCommand::frame:
    case DeepLinkCommand::debugDock:
    case DeepLinkCommand::debugUndock:
    case DeepLinkCommand::debugScroll:
    case DeepLinkCommand::debugShare:
        return true;
    default:
        return false;
    }
}

DeepLink parseDeepLink(const QString &url, bool developerProbesEnabled)
{
    DeepLink link;
    link.url = url;

    QStringView rest(url);
    // The fragment goes first, so that a ":" or "?" inside it is not taken for a separator.
    const qsizetype hash = rest.indexOf(u'#');
    if (hash >= 0) {
        rest = rest.left(hash);
    }
    const qsizetype colon = rest.indexOf(u':');
    // A colon counts only after valid scheme text: in "open?x=a:b" the part before it contains
    // "?", so nothing is cut.
    if (colon >= 0 && isSchemeText(rest.left(colon))) {
        rest = rest.mid(colon + 1);
    }
    const qsizetype question = rest.indexOf(u'?');
    QStringView hierarchy = question >= 0 ? rest.left(question) : rest;
    if (question >= 0) {
        link.queryItems = queryItemsOf(rest.mid(question + 1));
    }

    QString host;
    QStringView path = hierarchy;
    if (hierarchy.startsWith(u"//")) {
        const QStringView afterSlashes = hierarchy.mid(2);
        const qsizetype slash = afterSlashes.indexOf(u'/');
        QStringView authority = slash >= 0 ? afterSlashes.left(slash) : afterSlashes;
        path = slash >= 0 ? afterSlashes.mid(slash) : QStringView();
        // The last "@" ends the user part, so "a@b@open" leaves "open".
        const qsizetype at = authority.lastIndexOf(u'@');
        if (at >= 0) {
            authority = authority.mid(at + 1);
        }
        const qsizetype portColon = authority.lastIndexOf(u':');
        // A bracketed host holds colons of its own and is left as it is.
        if (portColon >= 0 && !authority.startsWith(u'[')) {
            authority = authority.left(portColon);
        }
        host = decoded(authority);
    }
    link.commandWord = host.isEmpty() ? decoded(trimSlashes(path)) : host;
    link.command = commandFor(link.commandWord, developerProbesEnabled);
    return link;
}

} // namespace quillary
