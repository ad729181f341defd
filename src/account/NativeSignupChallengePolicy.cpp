/*
 * Holds the rules for the bot-check page as functions without state: building its address, judging
 * its messages and deciding on navigations. accept compares a message's sender with the expected
 * page first and reads the body afterwards, so a message from elsewhere yields no verdict whatever
 * it says.
 */
#include "account/NativeSignupChallengePolicy.h"

#include <QJsonObject>

namespace quillary::NativeSignupChallengePolicy {

namespace {

// Makes a missing port comparable with a written one: https with port 0 becomes 443, so it matches
// an address that names 443. Other schemes get 80.
int defaultedPort(int port, const QString &scheme)
{
    if (port > 0) {
        return port;
    }
    return scheme == QLatin1String("https") ? 443 : 80;
}

} // namespace

QUrl pageURL(const QUrl &apiBase)
{
    QUrl url = apiBase;
    QString path = url.path();
    // A base path of "/api" and one of "/api/" both give "/api/auth/native-signup-challenge".
    if (!path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    url.setPath(path + QStringLiteral("auth/native-signup-challenge"));
    return url;
}

Sender senderAt(const QUrl &pageNow, bool mainFrame)
{
    return Sender{pageNow.scheme(), pageNow.host(), pageNow.port(0), mainFrame};
}

std::optional<Verdict> accept(const QUrl &page, const QString &channel, const Sender &sender, const QJsonValue &body)
{
    const int expectedPort = defaultedPort(page.port(0), page.scheme());
    const int senderPort = defaultedPort(sender.port, sender.scheme);
    if (channel != QLatin1String(kChannel) || !sender.mainFrame) {
        return std::nullopt;
    }
    // The empty test keeps an invalid page address from matching an equally empty sender.
    if (page.scheme().isEmpty() || sender.scheme != page.scheme()) {
        return std::nullopt;
    }
    if (page.host().isEmpty() || sender.host != page.host()) {
        return std::nullopt;
    }
    if (expectedPort != senderPort || !body.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = body.toObject();
    const QJsonValue kind = object.value(QStringLiteral("kind"));
    if (!kind.isString()) {
        return std::nullopt;
    }
    if (kind.toString() == QLatin1String("verified")) {
        const QJsonValue token = object.value(QStringLiteral("token"));
        if (!token.isString()) {
            return std::nullopt;
        }
        const QString text = token.toString();
        // The limit counts UTF-8 bytes, not characters: 2000 characters of three bytes each make
        // 6000 and are refused.
        if (text.isEmpty() || text.toUtf8().size() > kMaxTokenBytes) {
            return std::nullopt;
        }
        return Verdict{true, text};
    }
    if (kind.toString() == QLatin1String("not_required")) {
        return Verdict{true, std::nullopt};
    }
    // Any other kind from the right page means not ready, which differs from an ignored message:
    // the caller is told.
    return Verdict{false, std::nullopt};
}

bool allowNavigation(const QUrl &page, const QString &widgetHost, const QUrl &target, bool mainFrame, bool sourceTrusted)
{
    if (!target.isValid() || target.isEmpty()) {
        return false;
    }
    if (!mainFrame) {
        if (target.scheme() == QLatin1String("https") && !widgetHost.isEmpty() && target.host() == widgetHost) {
            return true;
        }
        const QString whole = target.toString();
        return sourceTrusted && (whole == QLatin1String("about:blank") || whole == QLatin1String("about:srcdoc"));
    }
    // Query and fragment may differ. Ports are compared as written, so a missing port and an
    // explicit 443 do not match here.
    return target.scheme() == page.scheme() && target.host() == page.host() && target.port(-1) == page.port(-1)
        && target.path() == page.path();
}

} // namespace quillary::NativeSignupChallengePolicy
