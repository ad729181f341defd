/*
 * Keeps one import sheet in step with the page state. refresh() compares what the state wants with
 * whether a sheet exists and acts only when the two differ, so a repeated change signal leaves an
 * open sheet alone. Closing runs through the model: the sheet's callback calls it, and refresh()
 * removes the sheet once the state no longer asks for it.
 */
#include "account/SignupNotesOverlay.h"

#include "account/SignupWelcomeModel.h"
#include "import/ImportSheet.h"

#include <QEvent>
#include <QMainWindow>
#include <QWidget>

namespace quillary {

SignupNotesOverlay::SignupNotesOverlay(AppModel *appModel, SignupWelcomeModel &model, QWidget *over)
    : QObject(over)
    , m_appModel(appModel)
    , m_model(model)
    , m_over(over)
{
    connect(&model.state(), &NativeSignupPageState::changed, this, &SignupNotesOverlay::refresh);
    refresh();
}

SignupNotesOverlay::~SignupNotesOverlay()
{
    // The sheet lives outside the page: it goes with it.
    if (m_sheet) {
        m_sheet->hide();
        m_sheet->deleteLater();
    }
}

QWidget *SignupNotesOverlay::coverFor(QWidget *page)
{
    QWidget *window = page->window();
    // Below the menu bar of a main window, as the import from the menu.
    if (auto *main = qobject_cast<QMainWindow *>(window); main && main->centralWidget()) {
        return main->centralWidget();
    }
    return window;
}

void SignupNotesOverlay::refresh()
{
    const NativeSignupPageState &state = m_model.state();
    // Both are needed, since the sheet is built with the context: without one, none opens even
    // while showImport() is true.
    const bool wanted = state.showImport() && state.importContext().has_value();
    if (wanted && !m_sheet) {
        // The page may sit in another window than it did for the last sheet, so the old cover is
        // let go before the new one is looked up and watched.
        if (m_cover) {
            m_cover->removeEventFilter(this);
        }
        m_cover = coverFor(m_over);
        m_cover->installEventFilter(this);
        // A new importer for every appearance of the sheet.
        QPointer<SignupWelcomeModel> model(&m_model);
        // The sheet is a child of the cover, not of this object, and deleteLater() can let it
        // outlive both this object and the model; hence the guarded pointer in the callback.
        m_sheet = new ImportSheet(m_appModel, state.importContext(), [model] {
            if (model) {
                model->closeNotesImport();
            }
        }, m_cover);
        // The event filter reacts to later resizes only, so the first size is set by hand.
        m_sheet->setGeometry(m_cover->rect());
        m_sheet->show();
        m_sheet->raise();
    } else if (!wanted && m_sheet) {
        m_sheet->hide();
        m_sheet->deleteLater();
        // deleteLater() frees the sheet only later. Without clearing the pointer now, a refresh()
        // in between would take the dying sheet for an open one and show no new one.
        m_sheet.clear();
    }
}

bool SignupNotesOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_cover && event->type() == QEvent::Resize && m_sheet) {
        m_sheet->setGeometry(m_cover->rect());
    }
    return QObject::eventFilter(watched, event);
}

} // namespace quillary
