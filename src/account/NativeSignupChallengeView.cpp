#include "account/NativeSignupChallengeView.h"

#include "account/NativeSignupChallengePolicy.h"
#include "account/SignupKit.h"
#include "media/WebPageFactory.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace quillary {

NativeSignupChallengeView::NativeSignupChallengeView(const QUrl &apiBase, const QString &widgetHost,
                                                     SignupChallengeResult result, QWidget *parent,
                                                     std::function<WebPageFactory *()> pages)
    : QWidget(parent)
    , m_page(NativeSignupChallengePolicy::pageURL(apiBase))
    , m_widgetHost(widgetHost)
    , m_result(std::move(result))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    WebPageFactory *factory = pages ? pages() : WebPageFactory::shared();
    if (!factory) {
        // Without the web engine no check can pass: the page says so in the check's place, and
        // the caller hears "not ready", once it listens (its retry makes a new view, which asks
        // for the engine again).
        showUnavailable();
        QTimer::singleShot(0, this, [this] { deliver(false, std::nullopt); });
        return;
    }
    EmbeddedPageOptions options;
    // Until the check's page has drawn, the view shows the sign-up page's own dark ground
    // rather than a white box.
    options.background = SignupColors::background();
    // Made in a window of its own, the page leaves the sign-up's window drawing as it did.
    options.ownWindow = true;
    options.messageHandlers = {QString::fromLatin1(NativeSignupChallengePolicy::kChannel)};
    options.onMessage = [this](const QString &name, const QJsonValue &body) {
        // Qt gives no origin per message: the page's URL at this moment stands for it.
        const auto verdict = NativeSignupChallengePolicy::accept(m_page, name,
                                                                 NativeSignupChallengePolicy::senderAt(m_webPage->url()), body);
        if (verdict) {
            deliver(verdict->ready, verdict->token);
        }
    };
    // Qt names no source frame for a navigation, so a sub-frame's blank document counts as the
    // page's own while the main frame shows the page.
    options.acceptNavigation = [this](const QUrl &url, bool isMainFrame) {
        const QUrl current = m_webPage ? m_webPage->url() : QUrl();
        const bool trusted = NativeSignupChallengePolicy::senderAt(current).host == m_page.host()
            && current.scheme() == m_page.scheme();
        const bool allowed = NativeSignupChallengePolicy::allowNavigation(m_page, m_widgetHost, url, isMainFrame, trusted);
        if (!allowed && isMainFrame) {
            m_refused = url;
        }
        return allowed;
    };
    options.onLoadFailed = [this](const QUrl &url) {
        if (url != m_refused) {
            // Unreachable, or answered with an error status (whose body the engine would show
            // as it came): the same sentence as a check that cannot load at all, never the
            // service's raw answer.
            showUnavailable();
            deliver(false, std::nullopt);
        }
    };
    m_webPage = factory->createPage(std::move(options), this);
    layout->addWidget(m_webPage->widget());
    m_webPage->load(m_page);
}

NativeSignupChallengeView::~NativeSignupChallengeView()
{
    m_result = nullptr;
    if (m_webPage) {
        m_webPage->detach();
        m_webPage->stop();
    }
}

void NativeSignupChallengeView::showUnavailable()
{
    if (m_webPage) {
        m_webPage->widget()->hide();
    }
    if (m_notice) {
        return;
    }
    m_notice = SignupPagePieces::text(QString::fromUtf8(kUnavailableText), 16, SignupColors::muted(), this);
    m_notice->setObjectName(QStringLiteral("challengeUnavailable"));
    static_cast<QVBoxLayout *>(layout())->insertWidget(0, m_notice, 0, Qt::AlignTop);
}

QWidget *NativeSignupChallengeView::webView() const
{
    return m_webPage ? m_webPage->view() : nullptr;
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
