/*
 * Pins down the rules of the sign-up's bot check as tables of cases: where its page lies, which
 * messages from the page count as a verdict, where its frames may navigate, and how the widget's
 * host is read from the bundle's values. Most checks call the policy's functions directly with
 * plain values, so no web engine or network is needed. The last test feeds the host it read back
 * into the navigation rule, which ties the configuration to what it opens up.
 */
#include "account/NativeSignupChallengePolicy.h"
#include "account/NativeSignupChallengeSlot.h"
#include "platform/BundleInfo.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace quillary::test {
namespace {

namespace Policy = NativeSignupChallengePolicy;
using Verdict = Policy::Verdict;

// The token is any JSON value, not a string, so that the cases can also send a number where text
// belongs.
QJsonValue verified(const QJsonValue &token)
{
    return QJsonObject{{QStringLiteral("kind"), QStringLiteral("verified")}, {QStringLiteral("token"), token}};
}

TEST(NativeSignupChallengePolicy, ThePageSitsUnderTheApiBase)
{
    EXPECT_EQ(Policy::pageURL(QUrl(QStringLiteral("https://api.example.com"))),
              QUrl(QStringLiteral("https://api.example.com/auth/native-signup-challenge")));
    // A base with a path of its own keeps it: the page's path is added after "/base" and does not
    // replace it.
    EXPECT_EQ(Policy::pageURL(QUrl(QStringLiteral("http://127.0.0.1:8080/base"))),
              QUrl(QStringLiteral("http://127.0.0.1:8080/base/auth/native-signup-challenge")));
}

TEST(NativeSignupChallengePolicy, MessagesAreAcceptedOnlyFromThePageItselfAndOnlyWellFormed)
{
    const QUrl https(QStringLiteral("https://api.example.com/auth/native-signup-challenge"));
    const QUrl ported(QStringLiteral("http://127.0.0.1:8080/auth/native-signup-challenge"));
    // Port 0 in a sender means that the origin named no port. It matches a page address without a
    // port, but not one that spells out 8080.
    const Policy::Sender page{QStringLiteral("https"), QStringLiteral("api.example.com"), 0, true};
    const QString channel = QString::fromLatin1(Policy::kChannel);
    // Exactly at the limit on a token's length; the case that adds one more letter is refused.
    const QString bytes4096(4096, QLatin1Char('a'));
    // 1366 characters of three bytes make 4098 bytes. Counted in characters the token would pass
    // far below 4096, so this case holds the limit to UTF-8 bytes.
    const QString bytes4098(1366, QChar(0x20AC)); // three UTF-8 bytes each
    struct Case {
        const char *name;
        QUrl url;
        QString channel;
        Policy::Sender sender;
        QJsonValue body;
        // Empty means that the message is not heard at all. That differs from a verdict of false,
        // which an unknown kind such as "expired" gives: it is heard, and says that the check is
        // not ready.
        std::optional<Verdict> verdict;
    };
    const Verdict passed{true, QStringLiteral("tok")};
    // Each refused case departs from the accepted first one mainly in one respect, so a failure
    // points to the rule that broke. A missing, empty or non-text token makes a "verified" message
    // unheard, while "not_required" passes without a token.
    const std::vector<Case> cases = {
        {"verified from the page", https, channel, page, verified(QStringLiteral("tok")), passed},
        {"origin port 443 is the default", https, channel, {QStringLiteral("https"), QStringLiteral("api.example.com"), 443, true},
         verified(QStringLiteral("tok")), passed},
        {"another port", https, channel, {QStringLiteral("https"), QStringLiteral("api.example.com"), 8443, true},
         verified(QStringLiteral("tok")), std::nullopt},
        {"explicit page port", ported, channel, {QStringLiteral("http"), QStringLiteral("127.0.0.1"), 8080, true},
         verified(QStringLiteral("tok")), passed},
        {"explicit page port, default sender", ported, channel, {QStringLiteral("http"), QStringLiteral("127.0.0.1"), 0, true},
         verified(QStringLiteral("tok")), std::nullopt},
        {"a sub-frame", https, channel, {QStringLiteral("https"), QStringLiteral("api.example.com"), 0, false},
         verified(QStringLiteral("tok")), std::nullopt},
        {"another scheme", https, channel, {QStringLiteral("http"), QStringLiteral("api.example.com"), 443, true},
         verified(QStringLiteral("tok")), std::nullopt},
        {"another host", https, channel, {QStringLiteral("https"), QStringLiteral("evil.example.com"), 0, true},
         verified(QStringLiteral("tok")), std::nullopt},
        {"another channel", https, QStringLiteral("other"), page, verified(QStringLiteral("tok")), std::nullopt},
        {"4096 bytes", https, channel, page, verified(bytes4096), Verdict{true, bytes4096}},
        {"4097 bytes", https, channel, page, verified(bytes4096 + QLatin1Char('a')), std::nullopt},
        {"4098 bytes in 1366 characters", https, channel, page, verified(bytes4098), std::nullopt},
        {"empty token", https, channel, page, verified(QString()), std::nullopt},
        {"number token", https, channel, page, verified(7), std::nullopt},
        {"no token", https, channel, page, QJsonObject{{QStringLiteral("kind"), QStringLiteral("verified")}}, std::nullopt},
        {"not required", https, channel, page, QJsonObject{{QStringLiteral("kind"), QStringLiteral("not_required")}},
         Verdict{true, std::nullopt}},
        {"another kind", https, channel, page, QJsonObject{{QStringLiteral("kind"), QStringLiteral("expired")}},
         Verdict{false, std::nullopt}},
        {"number kind", https, channel, page, QJsonObject{{QStringLiteral("kind"), 1}}, std::nullopt},
        {"not a dictionary", https, channel, page, QJsonValue(QStringLiteral("verified")), std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Policy::accept(c.url, c.channel, c.sender, c.body), c.verdict) << c.name;
    }
}

TEST(NativeSignupChallengePolicy, NavigationStaysOnThePageAndTheWidget)
{
    const QUrl page(QStringLiteral("https://api.example.com/auth/native-signup-challenge"));
    // With a port in the page's own address, a target that leaves the port out is another origin
    // and is refused.
    const QUrl ported(QStringLiteral("https://api.example.com:8443/auth/native-signup-challenge"));
    const QString widget = QStringLiteral("widget.example.net");
    struct Case {
        const char *name;
        QUrl page;
        const char *target;
        bool mainFrame;
        // Matters for blank and srcdoc frames, whose addresses name no host: they are allowed when
        // this is true and refused when it is false. The widget's frame over https is allowed even
        // when it is false.
        bool trusted;
        bool allowed;
    };
    // In the main frame scheme, host, port and path must match, while the query and fragment may
    // differ. Ports are compared as written, so an explicit 443 is refused here although the
    // message rule treats a sender's 443 as the default. The widget's host is good only for a
    // sub-frame over https.
    const std::vector<Case> cases = {
        {"the page itself", page, "https://api.example.com/auth/native-signup-challenge", true, true, true},
        {"its own path with another query", page, "https://api.example.com/auth/native-signup-challenge?retry=1#x", true, true, true},
        {"another path", page, "https://api.example.com/auth/other", true, true, false},
        {"another host", page, "https://evil.example.com/auth/native-signup-challenge", true, true, false},
        {"an explicit 443", page, "https://api.example.com:443/auth/native-signup-challenge", true, true, false},
        {"the widget in the main frame", page, "https://widget.example.net/x", true, true, false},
        {"without the page's port", ported, "https://api.example.com/auth/native-signup-challenge", true, true, false},
        {"with the page's port", ported, "https://api.example.com:8443/auth/native-signup-challenge", true, true, true},
        {"the widget frame over https", page, "https://widget.example.net/turn/frame", false, false, true},
        {"the widget frame over http", page, "http://widget.example.net/turn/frame", false, true, false},
        {"a blank frame of the page", page, "about:blank", false, true, true},
        {"a srcdoc frame of the page", page, "about:srcdoc", false, true, true},
        {"a blank frame of a stranger", page, "about:blank", false, false, false},
        {"another frame", page, "https://ads.example.org/", false, true, false},
        {"no URL", page, "", true, true, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Policy::allowNavigation(c.page, widget, QUrl(QString::fromUtf8(c.target)), c.mainFrame, c.trusted),
                  c.allowed)
            << c.name;
    }
}

TEST(NativeSignupChallengePolicy, TheWidgetHostComesFromTheBundle)
{
    const QString key = QString::fromLatin1(BundleInfo::kSignupChallengeWidgetHost);
    struct Case {
        const char *name;
        QVariantMap values;
        QString host;
    };
    // Spaces around the host are trimmed, and a value that is not text counts as not configured:
    // the boolean true does not become the host "true".
    const std::vector<Case> cases = {
        {"not configured: only the page's own frames", {}, QString()},
        {"configured", {{key, QStringLiteral("challenges.example.net")}}, QStringLiteral("challenges.example.net")},
        {"padded", {{key, QStringLiteral(" challenges.example.net ")}}, QStringLiteral("challenges.example.net")},
        {"not a string", {{key, true}}, QString()},
    };
    for (const Case &c : cases) {
        // The host is read anew from each case's values and used twice: compared directly, and
        // then given to the navigation rule, where an empty host must not open the frame.
        const QString host = signupChallengeWidgetHost(BundleInfo(c.values));
        EXPECT_EQ(host, c.host) << c.name;
        // What the host opens up: the widget's frame over https.
        EXPECT_EQ(Policy::allowNavigation(QUrl(QStringLiteral("https://api.example.com/auth/native-signup-challenge")), host,
                                          QUrl(QStringLiteral("https://challenges.example.net/frame")), false, false),
                  !c.host.isEmpty())
            << c.name;
    }
}

} // namespace
} // namespace quillary::test
