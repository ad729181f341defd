#pragma once

#include "media/WebPageFactory.h"

#include <QWebEngineView>

class QWebEngineProfile;

namespace quillary {

class ScriptMessageBridge;

// A web page with a profile of its own, off the record, that decides its navigations, takes
// the page's script messages and, if asked, hands wheel events to the enclosing scroll area.
// The caller places widget(), which holds the view, as a plain child or, if asked, as a window
// of its own.
class EnginePage : public QWebEngineView, public EmbeddedPage {
    Q_OBJECT
public:
    EnginePage(EmbeddedPageOptions options, QWidget *parent);
    ~EnginePage() override;

    QWidget *widget() override { return m_host; }
    QWidget *view() override { return this; }
    void setCookie(const QNetworkCookie &cookie, const QUrl &origin) override;
    void load(const QUrl &url) override;
    void setHtml(const QString &html, const QUrl &baseUrl) override;
    void runScript(const QString &script) override;
    void stop() override;
    void setCovered(bool covered) override;
    QUrl url() const override;
    void detach() override;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class Page;
    bool forwardWheel(QEvent *event);

    EmbeddedPageOptions m_options;
    // Owns this view (and deletes it first when it goes).
    QWidget *m_host;
    QWebEngineProfile *m_profile;
    ScriptMessageBridge *m_bridge = nullptr;
    bool m_attached = true;
};

} // namespace quillary
