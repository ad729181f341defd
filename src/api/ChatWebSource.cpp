/*
 * Decodes the web sources of a chat answer, hashes them, and works out the kind label for the
 * source card. displayKind takes the decoded kind first and otherwise relies on the url alone,
 * testing its host before its file ending. The label is not stored, so it follows the current
 * fields on each call.
 */
#include "ChatWebSource.h"

#include "api/RecordSupport.h"
#include "platform/JsonReader.h"

#include <QUrl>

namespace quillary {

ChatWebSource ChatWebSource::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    ChatWebSource source;
    source.url = r.requireString(QStringLiteral("url"));
    // The url has to be read before this line, because it is the fallback title.
    source.title = r.lenientString(QStringLiteral("title")).value_or(source.url);
    source.domain = r.lenientString(QStringLiteral("domain"));
    source.kind = r.lenientString(QStringLiteral("kind"));
    source.description = r.lenientString(QStringLiteral("description"));
    source.publishedAt = r.lenientString(QStringLiteral("publishedAt"));
    source.image = r.lenientString(QStringLiteral("image"));
    source.savedItemId = r.lenientString(QStringLiteral("savedItemId"));
    return source;
}

QList<ChatWebSource> ChatWebSource::listFromJson(const QJsonArray &array, const QString &field)
{
    return records::decodeList<ChatWebSource>(array, field, &ChatWebSource::fromJson);
}

namespace {

// The host as written in the address. QUrl lower-cases hosts, but the kind rule compares
// hosts exactly as the service sent them.
QString hostAsWritten(const QString &address, const QUrl &parsed)
{
    const qsizetype colon = address.indexOf(QLatin1Char(':'));
    // Only an address with "//" right after the first colon has a host part that can be cut out by
    // position.
    if (colon < 0 || address.mid(colon + 1, 2) != QLatin1String("//")) {
        return parsed.host();
    }
    const qsizetype start = colon + 3;
    qsizetype end = start;
    while (end < address.size() && address[end] != QLatin1Char('/') && address[end] != QLatin1Char('?')
           && address[end] != QLatin1Char('#')) {
        ++end;
    }
    QString authority = address.mid(start, end - start);
    // User info has to go before the port is looked for. In me:pw@Host the last colon belongs to
    // the password, and cutting there would leave me.
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        authority = authority.mid(at + 1);
    }
    // A bracketed IPv6 host contains colons itself, so the port cut below would damage it.
    if (authority.startsWith(QLatin1Char('['))) {
        return parsed.host();
    }
    const qsizetype port = authority.lastIndexOf(QLatin1Char(':'));
    if (port >= 0) {
        authority.truncate(port);
    }
    return authority.isEmpty() ? parsed.host() : authority;
}

} // namespace

QString ChatWebSource::displayKind() const
{
    // An empty kind counts as not given.
    if (kind && !kind->isEmpty()) {
        return *kind;
    }
    // Strict mode rejects a malformed address instead of repairing it. Such an address, or one
    // without a host, is shown as an article.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty()) {
        return QStringLiteral("article");
    }
    QString host = hostAsWritten(url, parsed);
    host.remove(QStringLiteral("www."));
    // Decoding and lower-casing let a path that ends in .PDF match the test below; the host keeps
    // its letter case.
    const QString path = parsed.path(QUrl::FullyDecoded).toLower();

    if (host == QLatin1String("youtube.com") || host == QLatin1String("m.youtube.com")
        || host == QLatin1String("youtu.be")) {
        return QStringLiteral("video");
    }
    if (host == QLatin1String("podcasts.apple.com")) {
        return QStringLiteral("podcast");
    }
    // This host also needs an episode path; its other pages go on to the tests below.
    if (host == QLatin1String("open.spotify.com") && path.startsWith(QLatin1String("/episode"))) {
        return QStringLiteral("podcast");
    }
    if (path.endsWith(QLatin1String(".pdf"))) {
        return QStringLiteral("pdf");
    }
    return QStringLiteral("article");
}

// Must list the fields operator== compares; hashing one that is not compared would give equal
// records different hashes.
size_t qHash(const ChatWebSource &source, size_t seed)
{
    using records::hashField;
    seed = hashField(seed, source.url);
    seed = hashField(seed, source.title);
    seed = hashField(seed, source.domain);
    seed = hashField(seed, source.kind);
    seed = hashField(seed, source.description);
    seed = hashField(seed, source.publishedAt);
    seed = hashField(seed, source.image);
    seed = hashField(seed, source.savedItemId);
    seed = hashField(seed, source.savedFolderName);
    return seed;
}

} // namespace quillary
