#include "MacRootView.h"

#include "app/model/MacModel.h"

#include <QStackedLayout>

namespace quillary {

MacRootView::MacRootView(MacModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_layout(new QStackedLayout(this))
{
    connect(model, &MacModel::stateChanged, this, &MacRootView::update);
    update();
}

void MacRootView::update()
{
}

} // namespace quillary
