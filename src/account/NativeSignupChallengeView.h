#pragma once

#include "account/NativeSignupChallengeSlot.h"

#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;

namespace quillary {

class EmbeddedPage;
class WebPageFactory;

// The service's bot-check page in a web page of its own: an off-the-record profile per view, so
// nothing is shared with the application's session or kept afterwards; the page's messages on
// "quillarySignupChallenge" become verdicts; navigation stays on the page and the widget, and no
// new window opens. A new view is made for each fresh check. Main thread only.
class NativeSignupChallengeView : public QWidget {
    Q_OBJECT
public:
    // `pages` gives the factory of web pages (the plug-in's when not given); null when the
    // plug-in cannot be loaded.
    NativeSignupChallengeView(const QUrl &apiBase, const QString &widgetHost, SignupChallengeResult result,
                              QWidget *parent = nullptr, std::function<WebPageFactory *()> pages = {});
    ~NativeSignupChallengeView() override;

    // Shown in the check's place when the web pages cannot be loaded here, or the check's page
    // could not be loaded (unreachable, or an error status).
    static constexpr auto kUnavailableText = "The verification check couldn\u2019t load on this computer.";

    [[nodiscard]] QUrl pageURL() const { return m_page; }
    // The text shown instead of the check; null while the check's page loads or shows.
    [[nodiscard]] QLabel *notice() const { return m_notice; }
    // The engine's view; null when the web pages cannot be loaded here.
    [[nodiscard]] QWidget *webView() const;

    // Makes the application's checks over the API base and the widget's host.
    static SignupChallengeFactory factory(QUrl apiBase, QString widgetHost);

private:
    void deliver(bool ready, std::optional<QString> token);
    void showUnavailable();

    QUrl m_page;
    QString m_widgetHost;
    SignupChallengeResult m_result;
    EmbeddedPage *m_webPage = nullptr;
    QLabel *m_notice = nullptr;
    // The last main-frame navigation refused here: its failed load is no verdict.
    QUrl m_refused;
};

} // namespace quillary
