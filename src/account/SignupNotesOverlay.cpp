#include "account/SignupNotesOverlay.h"

#include "account/SignupWelcomeModel.h"
#include "import/ImportSheet.h"

#include <QEvent>
#include <QWidget>

namespace quillary {

SignupNotesOverlay::SignupNotesOverlay(AppModel *appModel, SignupWelcomeModel &model, QWidget *over)
    : QObject(over)
    , m_appModel(appModel)
    , m_model(model)
    , m_over(over)
{
    over->installEventFilter(this);
    connect(&model.state(), &NativeSignupPageState::changed, this, &SignupNotesOverlay::refresh);
    refresh();
}

void SignupNotesOverlay::refresh()
{
    const NativeSignupPageState &state = m_model.state();
    const bool wanted = state.showImport() && state.importContext().has_value();
    if (wanted && !m_sheet) {
        // A new importer for every appearance of the sheet.
        QPointer<SignupWelcomeModel> model(&m_model);
        m_sheet = new ImportSheet(m_appModel, state.importContext(), [model] {
            if (model) {
                model->closeNotesImport();
            }
        }, m_over);
        m_sheet->setGeometry(m_over->rect());
        m_sheet->show();
        m_sheet->raise();
    } else if (!wanted && m_sheet) {
        m_sheet->hide();
        m_sheet->deleteLater();
        m_sheet.clear();
    }
}

bool SignupNotesOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_over && event->type() == QEvent::Resize && m_sheet) {
        m_sheet->setGeometry(m_over->rect());
    }
    return QObject::eventFilter(watched, event);
}

} // namespace quillary
