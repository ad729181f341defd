#pragma once

#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <optional>

namespace quillary {

// The rules of an embedded page of the service's web app, kept apart from the web view so
// each can be checked on its own: which navigations go on, which open an item natively,
// which leave for the desktop browser, and which script messages are taken.
namespace WebPagePolicy {

inline constexpr auto kOpenItemMessage = "quillaryOpenItem";
inline constexpr auto kUserAgentSuffix = " QuillaryMacEmbed";
inline constexpr auto kConsentCookieName = "quillary-cookie-consent";
inline constexpr auto kConsentCookieValue = "necessary";
inline constexpr int kLoadTimeoutSeconds = 60;

enum class NavigationAction { allow, cancel, route, openOutside };

struct NavigationDecision {
    NavigationAction action = NavigationAction::allow;
    // The item to open for route.
    QString itemId;
    bool operator==(const NavigationDecision &) const = default;
};

struct AddressDecision {
    bool reload = false;
    std::optional<QString> openItem;
    bool operator==(const AddressDecision &) const = default;
};

// The host of the API base URL, or the service's own domain when it has none.
QString apiHost(const QUrl &apiBase);
// The API base URL with path appended as one more path component (one leading "/" dropped).
QUrl pageURL(const QUrl &apiBase, const QString &path);
// An item id as the page may name one: 36 of [0-9a-f-], either case.
bool isItemId(const QString &text);
// "/item/<id>" and "/library/<id>" (further pieces allowed) on the API host, with a valid id
// other than "new".
std::optional<QString> routedItemId(const QUrl &url, const QString &apiHost);

NavigationDecision decideNavigation(const QUrl &url, bool isMainFrame, const QString &apiHost,
                                    const QString &allowedPrefix, bool routesItems);
AddressDecision decideAddress(const QUrl &url, const QString &apiHost, const QString &allowedPrefix, bool routesItems);
// The id of an open-item message worth taking: from the page while it is on the API host, a
// string body that is an item id. Handed on unchanged.
std::optional<QString> acceptOpenItemMessage(const QString &name, const QJsonValue &body, const QUrl &pageUrl,
                                             const QString &apiHost);

// The script injected at document start in the main frame: the style rules and the consent cookie.
QString pageScript();

} // namespace WebPagePolicy

} // namespace quillary
