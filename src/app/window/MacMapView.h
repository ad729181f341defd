#pragma once

#include <QPointer>
#include <QWidget>

namespace quillary {

class MacModel;
class MacWebView;

// The map destination: the service's library map page embedded in the window; its item
// links open the item in the library.
class MacMapView : public QWidget {
    Q_OBJECT
public:
    static constexpr auto kPagePath = "/kb/embed";

    explicit MacMapView(MacModel *model, QWidget *parent = nullptr);
    MacWebView *webView() const { return m_web; }

private:
    QPointer<MacModel> m_model;
    MacWebView *m_web;
};

} // namespace quillary
