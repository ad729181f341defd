// The update feed: whatever the body, an accepted entry has a version of dotted numbers and a
// build of digits with nothing around them (no line break, no space), a page the rule accepts
// (https with a host and no credentials, plain http on loopback only for the development rule),
// and it reads the same when written back as a feed. The production rule never accepts what
// the development rule refuses, and a release orders equal to itself.

#include "FuzzChecks.h"

#include "guide/UpdateFeed.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>

namespace quillary::fuzz {

namespace {

bool isAsciiDigits(const QString &text, qsizetype maxLength)
{
    if (text.isEmpty() || text.size() > maxLength) {
        return false;
    }
    for (const QChar c : text) {
        if (c.unicode() < u'0' || c.unicode() > u'9') {
            return false;
        }
    }
    return true;
}

bool isDottedNumbers(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() > 6) {
        return false;
    }
    for (const QString &part : parts) {
        if (!isAsciiDigits(part, 9)) {
            return false;
        }
    }
    return true;
}

bool pageIsAllowed(const QUrl &page, bool loopback)
{
    if (!page.isValid() || page.host().isEmpty() || !page.userName().isEmpty() || !page.password().isEmpty()) {
        return false;
    }
    if (page.scheme() == QLatin1String("https")) {
        return true;
    }
    if (!loopback || page.scheme() != QLatin1String("http")) {
        return false;
    }
    QHostAddress address;
    return page.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
        || (address.setAddress(page.host()) && address.isLoopback());
}

std::optional<QString> checkEntry(const QByteArray &bytes, const UpdateSchemeRule &rule)
{
    const std::optional<UpdateFeedEntry> entry = parseUpdateFeed(bytes, rule);
    if (!entry) {
        return std::nullopt;
    }
    if (!isDottedNumbers(entry->version)) {
        return QStringLiteral("accepted the version \"%1\"").arg(printable(entry->version.toUtf8()));
    }
    if (!entry->build.isEmpty() && !isAsciiDigits(entry->build, 18)) {
        return QStringLiteral("accepted the build \"%1\"").arg(printable(entry->build.toUtf8()));
    }
    if (!pageIsAllowed(entry->downloadPage, rule.allowLoopbackHttp)) {
        return QStringLiteral("accepted the page %1").arg(printable(entry->downloadPage.toEncoded()));
    }
    if (compareReleases(entry->version, entry->build, entry->version, entry->build) != 0) {
        return QStringLiteral("a release does not order equal to itself");
    }
    QJsonObject again{{QStringLiteral("version"), entry->version},
                      {QStringLiteral("downloadPage"), entry->downloadPage.toString(QUrl::FullyEncoded)}};
    if (!entry->build.isEmpty()) {
        again.insert(QStringLiteral("build"), entry->build);
    }
    const std::optional<UpdateFeedEntry> reread = parseUpdateFeed(QJsonDocument(again).toJson(QJsonDocument::Compact), rule);
    if (!reread || reread->version != entry->version || reread->build != entry->build
        || reread->downloadPage != entry->downloadPage) {
        return QStringLiteral("the entry written back as a feed reads differently");
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> checkUpdateFeed(const QByteArray &bytes)
{
    const UpdateSchemeRule production;
    const UpdateSchemeRule development{.allowLoopbackHttp = true};
    for (const UpdateSchemeRule &rule : {production, development}) {
        if (std::optional<QString> fault = checkEntry(bytes, rule)) {
            return fault;
        }
    }
    if (parseUpdateFeed(bytes, production) && !parseUpdateFeed(bytes, development)) {
        return QStringLiteral("the development rule refuses what production accepts");
    }
    return std::nullopt;
}

} // namespace quillary::fuzz
