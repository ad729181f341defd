#include "app/ui/LinkRefusalNotice.h"

#include "platform/DesktopLinks.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QMessageBox>
#include <QUrl>

namespace quillary {

void installDesktopLinks()
{
    DesktopLinks::setOpener([](const QUrl &url) { return QDesktopServices::openUrl(url); });
    DesktopLinks::setRefusalHandler([](const QUrl &url) { showLinkRefusal(url); });
}

void showLinkRefusal(const QUrl &url, QWidget *parent)
{
    if (!parent) {
        parent = QApplication::activeModalWidget();
    }
    if (!parent) {
        parent = QApplication::activeWindow();
    }
    // Over the window the link came from, but owned by a lasting one: a dialog that handed the
    // link on often closes (and goes) right after, and would take the notice with it.
    while (parent && parent->parentWidget()) {
        parent = parent->parentWidget()->window();
    }
    if (!parent || qobject_cast<QDialog *>(parent)) {
        parent = nullptr;
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (window->isVisible() && window->isWindow() && !qobject_cast<QDialog *>(window)
                && window->windowType() == Qt::Window) {
                parent = window;
                break;
            }
        }
    }
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Couldn’t open the link"),
                                QStringLiteral("No browser or app on this computer could open this link."), QMessageBox::Ok,
                                parent);
    box->setObjectName(QStringLiteral("linkRefusalNotice"));
    box->setInformativeText(url.toDisplayString());
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->open();
}

} // namespace quillary
