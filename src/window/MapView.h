#pragma once

#include <QPointer>
#include <QWidget>

namespace quillary {

class AppModel;
class WebView;

// The map destination: the service's library map page embedded in the window; its item
// links open the item in the library.
class MapView : public QWidget {
    Q_OBJECT
public:
    static constexpr auto kPagePath = "/kb/embed";

    explicit MapView(AppModel *model, QWidget *parent = nullptr);
    WebView *webView() const { return m_web; }
    // While a layer of the window covers the page.
    void setCovered(bool covered);

private:
    QPointer<AppModel> m_model;
    WebView *m_web;
};

} // namespace quillary
