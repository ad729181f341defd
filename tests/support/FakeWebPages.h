#pragma once

#include "media/WebPageFactory.h"

#include <QJsonValue>
#include <QList>
#include <QNetworkCookie>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <memory>

namespace quillary::test {

// Pages without a web engine, for the page owners' own callbacks (navigation rules, script
// messages, addresses): a test plays the engine's part and calls them as the engine would. No
// engine frame lies under them then, so the sanitizer run's leak checker sees whatever they
// leak (scripts/sanitize.supp hides every stack that passes through the engine).
class FakeWebPage final : public EmbeddedPage {
public:
    FakeWebPage(EmbeddedPageOptions options, QWidget *widget)
        : options(std::move(options))
        , m_widget(widget)
    {
    }

    QWidget *widget() override { return m_widget; }
    QWidget *view() override { return m_widget; }
    void setCookie(const QNetworkCookie &cookie, const QUrl &) override
    {
        cookies.append(cookie);
        if (attached && options.onCookieStored) {
            options.onCookieStored();
        }
    }
    void load(const QUrl &url) override
    {
        loads.append(url);
        m_url = url;
    }
    void setHtml(const QString &, const QUrl &baseUrl) override { m_url = baseUrl; }
    void runScript(const QString &script) override { scripts.append(script); }
    void stop() override {}
    void setCovered(bool) override {}
    [[nodiscard]] QUrl url() const override { return m_url; }
    void detach() override { attached = false; }

    // A navigation the page starts: whether it goes on, as the engine's page decides it.
    bool navigate(const QUrl &url, bool isMainFrame = true)
    {
        const bool goes = !options.acceptNavigation || (attached && options.acceptNavigation(url, isMainFrame));
        if (goes && isMainFrame) {
            m_url = url;
            if (attached && options.onUrlChanged) {
                options.onUrlChanged(url);
            }
        }
        return goes;
    }
    // A message the page posts to one of its handlers.
    void post(const QString &name, const QJsonValue &body)
    {
        if (attached && options.onMessage && options.messageHandlers.contains(name)) {
            options.onMessage(name, body);
        }
    }

    EmbeddedPageOptions options;
    QList<QNetworkCookie> cookies;
    QList<QUrl> loads;
    QStringList scripts;
    bool attached = true;

private:
    QWidget *m_widget;
    QUrl m_url;
};

class FakeWebPages final : public WebPageFactory {
public:
    EmbeddedPage *createPage(EmbeddedPageOptions options, QWidget *parent) override
    {
        auto *widget = new PageWidget(parent);
        widget->page = std::make_unique<FakeWebPage>(std::move(options), widget);
        m_widgets.append(widget);
        return widget->page.get();
    }

    // The newest page still there, or null.
    FakeWebPage *last() const
    {
        for (qsizetype i = m_widgets.size() - 1; i >= 0; --i) {
            if (m_widgets.at(i)) {
                return m_widgets.at(i)->page.get();
            }
        }
        return nullptr;
    }
    int made() const { return int(m_widgets.size()); }

private:
    // Owns its page, as the engine's page widget does.
    struct PageWidget : QWidget {
        using QWidget::QWidget;
        std::unique_ptr<FakeWebPage> page;
    };
    QList<QPointer<PageWidget>> m_widgets;
};

} // namespace quillary::test
