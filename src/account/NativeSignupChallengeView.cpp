#include "account/NativeSignupChallengeView.h"

#include "account/NativeSignupChallengePolicy.h"
#include "media/ScriptMessageBridge.h"

#include <QPointer>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace quillary {

// Keeps the view on the page and the widget. Qt names no source frame for a navigation, so a
// sub-frame's blank document counts as the page's own while the main frame shows the page.
class NativeSignupChallengeWebPage : public QWebEnginePage {
public:
    NativeSignupChallengeWebPage(QWebEngineProfile *profile, QUrl page, QString widgetHost, QObject *parent)
        : QWebEnginePage(profile, parent)
        , m_pageURL(std::move(page))
        , m_widgetHost(std::move(widgetHost))
    {
    }

    // The last main-frame navigation refused here: its failed load is no verdict.
    QUrl refused;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        const bool trusted = NativeSignupChallengePolicy::senderAt(this->url()).host == m_pageURL.host()
            && this->url().scheme() == m_pageURL.scheme();
        const bool allowed = NativeSignupChallengePolicy::allowNavigation(m_pageURL, m_widgetHost, url, isMainFrame, trusted);
        if (!allowed && isMainFrame) {
            refused = url;
        }
        return allowed;
    }
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }

private:
    QUrl m_pageURL;
    QString m_widgetHost;
};

NativeSignupChallengeView::NativeSignupChallengeView(const QUrl &apiBase, const QString &widgetHost,
                                                     SignupChallengeResult result, QWidget *parent)
    : QWidget(parent)
    , m_page(NativeSignupChallengePolicy::pageURL(apiBase))
    , m_result(std::move(result))
{
    // A profile without a storage name is off the record.
    m_profile = new QWebEngineProfile(this);
    m_webPage = new NativeSignupChallengeWebPage(m_profile, m_page, widgetHost, this);
    m_bridge = new ScriptMessageBridge(m_webPage, {QString::fromLatin1(NativeSignupChallengePolicy::kChannel)}, this);
    connect(m_bridge, &ScriptMessageBridge::messageReceived, this, [this](const QString &name, const QJsonValue &body) {
        // Qt gives no origin per message: the page's URL at this moment stands for it.
        const auto verdict = NativeSignupChallengePolicy::accept(m_page, name,
                                                                 NativeSignupChallengePolicy::senderAt(m_webPage->url()), body);
        if (verdict) {
            deliver(verdict->ready, verdict->token);
        }
    });
    connect(m_webPage, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && info.url() != m_webPage->refused) {
            deliver(false, std::nullopt);
        }
    });
    m_view = new QWebEngineView(this);
    m_view->setPage(m_webPage);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    m_webPage->load(m_page);
}

NativeSignupChallengeView::~NativeSignupChallengeView()
{
    m_bridge->detach();
    m_webPage->triggerAction(QWebEnginePage::Stop);
    m_result = nullptr;
    // The page must go before its profile.
    m_view->setPage(nullptr);
    delete m_webPage;
    m_webPage = nullptr;
}

void NativeSignupChallengeView::deliver(bool ready, std::optional<QString> token)
{
    if (m_result) {
        m_result(ready, std::move(token));
    }
}

SignupChallengeFactory NativeSignupChallengeView::factory(QUrl apiBase, QString widgetHost)
{
    return [apiBase, widgetHost](SignupChallengeResult result, QWidget *parent) -> QWidget * {
        return new NativeSignupChallengeView(apiBase, widgetHost, std::move(result), parent);
    };
}

} // namespace quillary
