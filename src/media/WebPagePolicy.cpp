/*
 * Decides, from URLs and message bodies alone, what an embedded page may do, and builds the script
 * injected into it. No state is kept between calls: a caller passes in the facts and carries out
 * the returned decision. onHost(), isItemId() and routedItemId() are the shared tests beneath the
 * larger decisions. decideNavigation() answers before a load happens, whereas decideAddress()
 * answers once the address has changed, so the first can refuse and the second can just ask for a
 * reload.
 */
#include "WebPagePolicy.h"

#include <QRegularExpression>
#include <QStringList>

namespace quillary::WebPagePolicy {

namespace {

constexpr auto ServiceDomain = "quillary.app";

QStringList pathPieces(const QUrl &url)
{
    // Empty pieces are dropped, so "/item//abc/" gives "item" and "abc", and a trailing slash adds
    // no piece.
    return url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

bool onHost(const QUrl &url, const QString &host)
{
    // An empty host has to fail here: without that test a URL with no host would equal an empty
    // host argument.
    return url.isValid() && !url.host().isEmpty() && url.host().compare(host, Qt::CaseInsensitive) == 0;
}

} // namespace

QString apiHost(const QUrl &apiBase)
{
    return apiBase.host().isEmpty() ? QString::fromLatin1(ServiceDomain) : apiBase.host();
}

QUrl pageURL(const QUrl &apiBase, const QString &path)
{
    QString piece = path;
    // One slash comes off path and one is ensured on the base, so an empty base path and
    // "/kb/embed" join as "/" + "kb/embed". Without the removal the result would start with "//".
    if (piece.startsWith(QLatin1Char('/'))) {
        piece.remove(0, 1);
    }
    QUrl url = apiBase;
    QString basePath = url.path();
    if (!basePath.endsWith(QLatin1Char('/'))) {
        basePath += QLatin1Char('/');
    }
    url.setPath(basePath + piece);
    return url;
}

bool isItemId(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f-]{36}$"), QRegularExpression::CaseInsensitiveOption);
    return pattern.match(text).hasMatch();
}

std::optional<QString> routedItemId(const QUrl &url, const QString &apiHost)
{
    if (!onHost(url, apiHost)) {
        return std::nullopt;
    }
    const QStringList pieces = pathPieces(url);
    // The size test comes first because at(1) needs a second piece: "/item" stops here, while
    // "/library/ID/notes" with a valid ID goes on and yields it.
    if (pieces.size() < 2 || (pieces.at(0) != QLatin1String("item") && pieces.at(0) != QLatin1String("library"))
        || pieces.at(1) == QLatin1String("new") || !isItemId(pieces.at(1))) {
        return std::nullopt;
    }
    return pieces.at(1);
}

NavigationDecision decideNavigation(const QUrl &url, bool isMainFrame, const QString &apiHost,
                                    const QString &allowedPrefix, bool routesItems)
{
    // Routing is tried before the frame and prefix rules, so an item link is taken over even in a
    // subframe or under allowedPrefix.
    if (routesItems) {
        if (const std::optional<QString> id = routedItemId(url, apiHost)) {
            return {NavigationAction::route, *id};
        }
    }
    // Addresses such as about:blank have no host, so the host and prefix rules below cannot judge
    // them.
    if (!url.isValid() || url.host().isEmpty()) {
        return {NavigationAction::allow, {}};
    }
    if (!onHost(url, apiHost)) {
        if (!isMainFrame) {
            return {NavigationAction::allow, {}};
        }
        // The embedded view stays on the service; other sites belong in the browser.
        const QString scheme = url.scheme().toLower();
        const bool web = scheme == QLatin1String("https") || scheme == QLatin1String("http");
        return {web ? NavigationAction::openOutside : NavigationAction::cancel, {}};
    }
    if (!isMainFrame) {
        return {NavigationAction::allow, {}};
    }
    // With "/kb/embed" as the prefix, "/kb/embed/list" loads and "/settings" is cancelled.
    return {url.path().startsWith(allowedPrefix) ? NavigationAction::allow : NavigationAction::cancel, {}};
}

AddressDecision decideAddress(const QUrl &url, const QString &apiHost, const QString &allowedPrefix, bool routesItems)
{
    // A default decision means the page is left alone. With prefix "/kb/embed", "/settings" on the
    // API host asks for a reload, but an address on another host does not.
    if (!onHost(url, apiHost) || url.path().startsWith(allowedPrefix)) {
        return {};
    }
    AddressDecision decision{.reload = true};
    if (routesItems) {
        decision.openItem = routedItemId(url, apiHost);
    }
    return decision;
}

std::optional<QString> acceptOpenItemMessage(const QString &name, const QJsonValue &body, const QUrl &pageUrl,
                                             const QString &apiHost)
{
    if (name != QLatin1String(kOpenItemMessage) || !body.isString() || !onHost(pageUrl, apiHost)) {
        return std::nullopt;
    }
    const QString id = body.toString();
    return isItemId(id) ? std::optional<QString>(id) : std::nullopt;
}

QString pageScript()
{
    // The script's comment lines need their \n: the literals join into one string, and a lost
    // newline there would make the comment swallow the cookie assignment. The cookie's name, value
    // and age are spelled out and must agree with kConsentCookieName, kConsentCookieValue and
    // ConsentCookieSeconds in WebView.cpp.
    return QStringLiteral(
        "const s = document.createElement('style');\n"
        "s.textContent = `a[target=\"_blank\"][rel=\"noreferrer\"] { display: none !important; }\n"
        "div[aria-labelledby=\"cookie-banner-title\"] { display: none !important; }\n"
        "html, body { background: #10100E !important; }`;\n"
        "if (document.documentElement) {\n"
        "  document.documentElement.appendChild(s);\n"
        "} else {\n"
        "  new MutationObserver(function (changes, observer) {\n"
        "    if (document.documentElement) { observer.disconnect(); document.documentElement.appendChild(s); }\n"
        "  }).observe(document, { childList: true });\n"
        "}\n"
        "// At document start the root may not exist yet; the style goes in as soon as it does.\n"
        "// The web app's links that open new windows cannot work in the embedded view,\n"
        "// its cookie banner is answered by the consent cookie below,\n"
        "// and its background matches the window so loading shows no flash.\n"
        "// Nothing else of the page is changed.\n"
        "document.cookie = 'quillary-cookie-consent=necessary; path=/; max-age=31536000; samesite=lax';\n");
}

} // namespace quillary::WebPagePolicy
