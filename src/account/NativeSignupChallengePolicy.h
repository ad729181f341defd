#pragma once

#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <optional>

namespace quillary {

// What the bot-check page may say and where its web view may go. Pure functions, so the rules
// are tested without a web engine.
namespace NativeSignupChallengePolicy {

inline constexpr auto kChannel = "quillarySignupChallenge";
inline constexpr qsizetype kMaxTokenBytes = 4096;

struct Verdict {
    bool ready = false;
    std::optional<QString> token;
    friend bool operator==(const Verdict &, const Verdict &) = default;
};

// Where a message came from. The web engine gives no frame or origin per message, so the view
// passes the page's own URL at the moment the message arrives, and `mainFrame` is true because
// the message shim exists only in the main frame.
struct Sender {
    QString scheme;
    QString host;
    int port = 0; // 0: none given
    bool mainFrame = true;
};

// The page: the API base with "auth/native-signup-challenge" appended to its path.
[[nodiscard]] QUrl pageURL(const QUrl &apiBase);
[[nodiscard]] Sender senderAt(const QUrl &pageNow, bool mainFrame = true);

// The verdict of one message, or none when it must be ignored.
[[nodiscard]] std::optional<Verdict> accept(const QUrl &page, const QString &channel, const Sender &sender,
                                            const QJsonValue &body);

// Whether a navigation may go ahead. `mainFrame` is false for a sub-frame's navigation;
// `sourceTrusted` says whether a sub-frame navigation was started by the page or the widget.
[[nodiscard]] bool allowNavigation(const QUrl &page, const QString &widgetHost, const QUrl &target, bool mainFrame,
                                   bool sourceTrusted);

} // namespace NativeSignupChallengePolicy
} // namespace quillary
