/*
 * Fills the widget with a single web view and connects it to the model: the API base goes in at
 * construction, and item ids come back through a callback that moves the window to the library.
 */
#include "MapView.h"

#include "api/APIClient.h"
#include "app/model/AppModel.h"
#include "app/ui/Theme.h"
#include "media/WebView.h"

#include <QVBoxLayout>

namespace quillary {

MapView::MapView(AppModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_web(nullptr)
{
    setObjectName(QStringLiteral("MapView"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#MapView { background: rgb(16, 16, 14); }"));
    WebView::Options options;
    options.path = QLatin1String(kPagePath);
    // Without a model or an API client, apiBase keeps the default of WebView::Options.
    if (model && model->services().api) {
        options.apiBase = model->services().api->apiBaseURL();
    }
    // The model is checked at each call because it may be gone by then.
    options.onOpenItem = [this](const QString &itemId) {
        if (m_model) {
            m_model->navigation().navigate(AppModel::Destination::library);
            m_model->library().selectItem(itemId);
        }
    };
    m_web = new WebView(std::move(options), this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_web);
}

void MapView::setCovered(bool covered)
{
    m_web->setCovered(covered);
}

} // namespace quillary
