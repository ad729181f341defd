/*
 * Pins down what an embedded page may do: which navigations it may follow, when a changed address
 * calls for a reload, which messages may open an item, and how the page's own address is built.
 * Most checks are tables whose rows hold the arguments of one call and the decision expected from
 * it. The host, path prefix and item id are shared by the tables, so the addresses in the rows
 * must agree with them.
 */
#include "media/WebPagePolicy.h"

#include <QJsonValue>

#include <gtest/gtest.h>

namespace quillary::test {
namespace {

using WebPagePolicy::NavigationAction;

const QString Host = QStringLiteral("api.quillary.test");
const QString Prefix = QStringLiteral("/kb/embed");
const QString Id = QStringLiteral("1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c02");

// The rows fix an order of checks. An item link on the API host is routed before the frame is
// looked at, so it is routed from a subframe too; other subframe addresses are then allowed. In
// the main frame the API host is limited to the page's own path, and another host is opened
// outside only over http or https, so the ftp row is cancelled.
TEST(WebPagePolicy, NavigationDecisions)
{
    const struct {
        const char *url;
        bool mainFrame;
        // Whether an open-item action exists; when false, the same item link falls through to the
        // path check and is cancelled.
        bool routes;
        NavigationAction action;
        // Taken from the link as written, so an upper-case id is expected back in upper case;
        // empty unless the action is route.
        QString itemId;
    } cases[] = {
        {"https://api.quillary.test/kb/embed", true, true, NavigationAction::allow, {}},
        {"https://api.quillary.test/kb/embed/cluster/4", true, true, NavigationAction::allow, {}},
        {"https://api.quillary.test/item/1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c02", true, true, NavigationAction::route, Id},
        {"https://api.quillary.test/library/1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c02", true, true, NavigationAction::route, Id},
        {"https://api.quillary.test/item/1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c02/notes/2", false, true, NavigationAction::route, Id},
        {"https://api.quillary.test/item/1A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C02", true, true, NavigationAction::route,
         QStringLiteral("1A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C02")},
        // Not an item id: never routed, and outside the page's path.
        {"https://api.quillary.test/item/new", true, true, NavigationAction::cancel, {}},
        {"https://api.quillary.test/library/new", true, true, NavigationAction::cancel, {}},
        {"https://api.quillary.test/item/..%2Fsettings", true, true, NavigationAction::cancel, {}},
        {"https://api.quillary.test/item/abc", true, true, NavigationAction::cancel, {}},
        {"https://api.quillary.test/library", true, true, NavigationAction::cancel, {}},
        {"https://api.quillary.test/settings", true, true, NavigationAction::cancel, {}},
        // Without an open-item action nothing is routed.
        {"https://api.quillary.test/item/1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c02", true, false, NavigationAction::cancel, {}},
        // Frames other than the main one may go where they like; the page may not.
        {"https://api.quillary.test/settings", false, true, NavigationAction::allow, {}},
        {"https://tiles.example.com/map.png", false, true, NavigationAction::allow, {}},
        {"https://elsewhere.example.com/", true, true, NavigationAction::openOutside, {}},
        {"http://elsewhere.example.com/", true, false, NavigationAction::openOutside, {}},
        {"ftp://elsewhere.example.com/", true, true, NavigationAction::cancel, {}},
        {"https://elsewhere.example.com/item/1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c02", true, true, NavigationAction::openOutside, {}},
        // No host: blank pages and inline documents.
        {"about:blank", true, true, NavigationAction::allow, {}},
        {"", true, true, NavigationAction::allow, {}},
    };
    for (const auto &c : cases) {
        const WebPagePolicy::NavigationDecision decision =
            WebPagePolicy::decideNavigation(QUrl(QString::fromLatin1(c.url)), c.mainFrame, Host, Prefix, c.routes);
        EXPECT_EQ(decision.action, c.action) << c.url << " main " << c.mainFrame << " routes " << c.routes;
        EXPECT_EQ(decision.itemId, c.itemId) << c.url;
    }
}

// A reload is wanted just when the address is on the API host but outside the page's path; another
// host causes none. An item id is handed over in addition to the reload, not instead of it, and
// only while routing is on.
TEST(WebPagePolicy, AddressChangesOutsideThePageReloadIt)
{
    const struct {
        const char *url;
        bool routes;
        bool reload;
        std::optional<QString> openItem;
    } cases[] = {
        {"https://api.quillary.test/kb/embed/cluster/2", true, false, std::nullopt},
        {"https://elsewhere.example.com/item/1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c02", true, false, std::nullopt},
        {"https://api.quillary.test/item/1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c02", true, true, Id},
        {"https://api.quillary.test/item/1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c02", false, true, std::nullopt},
        {"https://api.quillary.test/item/not-an-id", true, true, std::nullopt},
        {"https://api.quillary.test/pricing", true, true, std::nullopt},
    };
    for (const auto &c : cases) {
        const WebPagePolicy::AddressDecision decision = WebPagePolicy::decideAddress(QUrl(QString::fromLatin1(c.url)), Host, Prefix, c.routes);
        EXPECT_EQ(decision.reload, c.reload) << c.url;
        EXPECT_EQ(decision.openItem, c.openItem) << c.url;
    }
}

// All conditions must hold together: the expected message name, a string body shaped as a full
// 36-character id, and a sending page on the API host. Each rejected row breaks one of them. The
// braces row matters because a general parser such as QUuid accepts that form.
TEST(WebPagePolicy, OpenItemMessagesNeedAnIdFromThePageOnTheAPIHost)
{
    const QUrl onPage(QStringLiteral("https://api.quillary.test/kb/embed"));
    const QUrl foreign(QStringLiteral("https://elsewhere.example.com/kb/embed"));
    const QString upper = Id.toUpper();
    const struct {
        const char *why;
        QString name;
        // A JSON value rather than a string, since a page can post other types, such as the number
        // 42.
        QJsonValue body;
        QUrl page;
        std::optional<QString> accepted;
    } cases[] = {
        {"an id", "quillaryOpenItem", Id, onPage, Id},
        {"upper case, unchanged", "quillaryOpenItem", upper, onPage, upper},
        {"35 characters", "quillaryOpenItem", Id.left(35), onPage, std::nullopt},
        {"in braces", "quillaryOpenItem", QLatin1Char('{') + Id + QLatin1Char('}'), onPage, std::nullopt},
        {"a number", "quillaryOpenItem", 42, onPage, std::nullopt},
        {"another message", "other", Id, onPage, std::nullopt},
        {"the page left the service", "quillaryOpenItem", Id, foreign, std::nullopt},
        {"no page yet", "quillaryOpenItem", Id, QUrl(), std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(WebPagePolicy::acceptOpenItemMessage(c.name, c.body, c.page, Host), c.accepted) << c.why;
    }
}

TEST(WebPagePolicy, PageURLAndHost)
{
    const QUrl base(QStringLiteral("https://api.quillary.test/base"));
    // The base's own path is kept; resolving /kb/embed as a URL reference would drop /base.
    EXPECT_EQ(WebPagePolicy::pageURL(base, QStringLiteral("/kb/embed")), QUrl(QStringLiteral("https://api.quillary.test/base/kb/embed")));
    EXPECT_EQ(WebPagePolicy::pageURL(base, QStringLiteral("kb/embed")), WebPagePolicy::pageURL(base, QStringLiteral("/kb/embed")));
    // The port survives, and a base without a path gets no doubled slash.
    EXPECT_EQ(WebPagePolicy::pageURL(QUrl(QStringLiteral("http://127.0.0.1:8765")), QStringLiteral("/kb/embed")),
              QUrl(QStringLiteral("http://127.0.0.1:8765/kb/embed")));
    EXPECT_EQ(WebPagePolicy::apiHost(base), QStringLiteral("api.quillary.test"));
    // An address without a host falls back to a fixed name instead of giving an empty host.
    EXPECT_EQ(WebPagePolicy::apiHost(QUrl(QStringLiteral("/relative"))), QStringLiteral("quillary.app"));
}

} // namespace
} // namespace quillary::test
