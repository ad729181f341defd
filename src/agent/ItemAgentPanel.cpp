/*
 * Hosts an item's conversation and ties its work to the panel's visibility. The first show event
 * builds the thread and then the view over it; later ones reuse both and only resume. Hiding
 * cancels the running tasks but keeps the thread, so its turns are still there on the next show.
 */
#include "ItemAgentPanel.h"

#include "BotThreadModel.h"
#include "BotThreadView.h"

#include "app/model/AppModel.h"
#include "app/ui/Theme.h"

#include <QPainter>
#include <QVBoxLayout>

namespace quillary {

ItemAgentPanel::ItemAgentPanel(const QString &itemId, AppModel *model, MakeModel makeModel, QWidget *parent)
    : QWidget(parent)
    , m_itemId(itemId)
    , m_model(model)
    , m_makeModel(std::move(makeModel))
{
    setObjectName(QStringLiteral("itemAgentPanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 20, 0, 0);
    layout->setSpacing(0);
}

// Left to QWidget's destructor, the child view would be deleted only after the m_bot member was
// already gone.
ItemAgentPanel::~ItemAgentPanel()
{
    // The view goes first: it watches the thread.
    delete m_view;
    m_view = nullptr;
}

void ItemAgentPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_bot) {
        const BotClient::Scope scope = BotClient::Scope::item(m_itemId);
        m_bot = m_makeModel ? m_makeModel(scope) : std::make_unique<BotThreadModel>(scope);
        BotThreadViewOptions options;
        options.placeholder = QStringLiteral("Ask about this item, or tell Quillary Bot what to do");
        options.textSize = 16;
        options.emptyPrompt = false;
        const QString itemId = m_itemId;
        // The callbacks capture a guarded pointer and a copy of the id, not the panel, so they do
        // nothing once the app model is destroyed.
        QPointer<AppModel> model = m_model;
        options.onSent = [model, itemId] {
            if (model) {
                model->library().touchItemActivity(itemId);
            }
        };
        options.onOpenItem = [model](const QString &id) {
            if (model) {
                model->library().selectItem(id);
            }
        };
        m_view = new BotThreadView(m_bot.get(), std::move(options), this);
        layout()->addWidget(m_view);
        // The keyboard given to the panel goes to its composer.
        setFocusProxy(m_view->composer());
    }
    // Runs on every show, the first included, to undo the cancelling done in hideEvent.
    m_bot->resume();
}

void ItemAgentPanel::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // There is no thread to stop if the panel was never shown.
    if (m_bot) {
        m_bot->cancelTasks();
    }
}

void ItemAgentPanel::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), Theme::canvas);
}

} // namespace quillary
