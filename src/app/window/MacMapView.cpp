/*
 * Embeds the map page in a web view that fills the widget, and turns a click on an item into
 * navigation in the app model.
 */
#include "MacMapView.h"

#include "api/APIClient.h"
#include "app/model/MacModel.h"
#include "app/ui/Theme.h"
#include "media/MacWebView.h"

#include <QVBoxLayout>

namespace quillary {

MacMapView::MacMapView(MacModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_web(nullptr)
{
    setObjectName(QStringLiteral("MacMapView"));
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#MacMapView { background: rgb(16, 16, 14); }"));
    MacWebView::Options options;
    options.path = QLatin1String(kPagePath);
    if (model && model->services().api) {
        options.apiBase = model->services().api->apiBaseURL();
    }
    options.onOpenItem = [this](const QString &itemId) {
        // The callback can outlive the model, so the guarded pointer is tested on each call.
        if (m_model) {
            m_model->navigate(MacModel::Destination::library);
            m_model->selectItem(itemId);
        }
    };
    m_web = new MacWebView(std::move(options), this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_web);
}

} // namespace quillary
