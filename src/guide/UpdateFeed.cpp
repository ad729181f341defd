/*
 * Decides whether an update feed can be used and whether the release it names is newer.
 * parseUpdateFeed() checks each field's type and form and passes the page address through
 * UpdateSchemeRule. compareReleases() then orders two releases by number, relying on the digit
 * limits that the parser enforces. The functions keep no state between calls.
 */
#include "UpdateFeed.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace quillary {

namespace {

bool feedIsLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

// Anchored at the very end of the text: "$" would also match before a final line feed.
bool feedIsDottedNumbers(const QString &text)
{
    // One to six parts of one to nine digits: "1.4.0" matches, "1.4." and "v1.4" do not. Nine
    // digits fit easily in the qlonglong used by compareReleases().
    static const QRegularExpression pattern(QStringLiteral("\\A[0-9]{1,9}(\\.[0-9]{1,9}){0,5}\\z"));
    return pattern.match(text).hasMatch();
}

bool feedIsDigits(const QString &text)
{
    // Eighteen digits is the longest run that fits in a signed 64-bit number whatever the digits
    // are.
    static const QRegularExpression pattern(QStringLiteral("\\A[0-9]{1,18}\\z"));
    return pattern.match(text).hasMatch();
}

} // namespace

bool UpdateSchemeRule::accepts(const QUrl &url) const
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) {
        return false;
    }
    if (url.scheme() == QLatin1String("https")) {
        return true;
    }
    return allowLoopbackHttp && url.scheme() == QLatin1String("http") && feedIsLoopbackHost(url.host());
}

std::optional<UpdateFeedEntry> parseUpdateFeed(const QByteArray &body, const UpdateSchemeRule &rule)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject root = document.object();
    const QJsonValue version = root.value(QLatin1String("version"));
    const QJsonValue page = root.value(QLatin1String("downloadPage"));
    const QJsonValue build = root.value(QLatin1String("build"));
    if (!version.isString() || !feedIsDottedNumbers(version.toString()) || !page.isString()) {
        return std::nullopt;
    }
    // A missing build is allowed and ends up as an empty string below. A JSON null or a bare
    // number counts as present with the wrong type and rejects the whole feed.
    if (!build.isUndefined() && (!build.isString() || !feedIsDigits(build.toString()))) {
        return std::nullopt;
    }
    const QUrl url(page.toString(), QUrl::StrictMode);
    // The page is opened by its encoded form; one that reads back as another page (a raw "#"
    // inside the fragment comes back as %23) is not the page the feed named.
    if (!rule.accepts(url) || QUrl(url.toString(QUrl::FullyEncoded), QUrl::StrictMode) != url) {
        return std::nullopt;
    }
    return UpdateFeedEntry{version.toString(), build.toString(), url};
}

int compareReleases(const QString &versionA, const QString &buildA, const QString &versionB, const QString &buildB)
{
    const QStringList a = versionA.split(QLatin1Char('.'));
    const QStringList b = versionB.split(QLatin1Char('.'));
    // Parts are compared as numbers: 1.10 is above 1.9 because 10 > 9, and 1.4 equals 1.4.0
    // because the missing part reads as 0.
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const qlonglong x = i < a.size() ? a[i].toLongLong() : 0;
        const qlonglong y = i < b.size() ? b[i].toLongLong() : 0;
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    // With one build unknown, equal versions count as the same release, so the caller does not see
    // an update.
    if (buildA.isEmpty() || buildB.isEmpty()) {
        return 0;
    }
    const qlonglong x = buildA.toLongLong();
    const qlonglong y = buildB.toLongLong();
    return x == y ? 0 : (x < y ? -1 : 1);
}

} // namespace quillary
