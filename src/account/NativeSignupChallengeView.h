#pragma once

#include "account/NativeSignupChallengeSlot.h"

#include <QUrl>
#include <QWidget>

class QWebEngineProfile;
class QWebEngineView;

namespace quillary {

class ScriptMessageBridge;
class NativeSignupChallengeWebPage;

// The service's bot-check page in a web view of its own: an off-the-record profile per view, so
// nothing is shared with the application's session or kept afterwards; the page's messages on
// "quillarySignupChallenge" become verdicts; navigation stays on the page and the widget, and no
// new window opens. A new view is made for each fresh check. Main thread only.
class NativeSignupChallengeView : public QWidget {
    Q_OBJECT
public:
    NativeSignupChallengeView(const QUrl &apiBase, const QString &widgetHost, SignupChallengeResult result,
                              QWidget *parent = nullptr);
    ~NativeSignupChallengeView() override;

    [[nodiscard]] QUrl pageURL() const { return m_page; }
    [[nodiscard]] QWebEngineView *webView() const { return m_view; }

    // Makes the application's checks over the API base and the widget's host.
    static SignupChallengeFactory factory(QUrl apiBase, QString widgetHost);

private:
    void deliver(bool ready, std::optional<QString> token);

    QUrl m_page;
    SignupChallengeResult m_result;
    QWebEngineProfile *m_profile = nullptr;
    NativeSignupChallengeWebPage *m_webPage = nullptr;
    QWebEngineView *m_view = nullptr;
    ScriptMessageBridge *m_bridge = nullptr;
};

} // namespace quillary
