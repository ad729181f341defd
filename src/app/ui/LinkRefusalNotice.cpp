/*
 * Opens links through the desktop and shows a dialog when that fails. installDesktopLinks() hands
 * DesktopLinks an opener and a refusal handler; the opener starts a process and reports a failure
 * later through DesktopLinks::refuse(), by which time the click that caused it is long over. The
 * notice therefore looks for a window likely to outlast the current dialog, and deletes itself
 * when closed.
 */
#include "app/ui/LinkRefusalNotice.h"

#include "app/ui/Theme.h"
#include "platform/DesktopLinks.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace quillary {

namespace {

// The desktop's own opener, as Qt would pick it, run so that its answer is heard: xdg-open
// that finds no browser or handler says so only by its exit status, long after it started.
bool openThroughDesktop(const QUrl &url)
{
    // In a sandbox the opener name stays empty, which sends the link to QDesktopServices below, as
    // does a desktop where xdg-open is not found.
    const bool sandboxed = QFile::exists(QStringLiteral("/.flatpak-info")) || !qEnvironmentVariableIsEmpty("SNAP");
    const QString opener = sandboxed ? QString() : QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        return QDesktopServices::openUrl(url);
    }
    // The opener may wait for the browser it started for as long as that runs; at quit only
    // the opener is ended, the browser it started goes on.
    auto *process = new QProcess(QCoreApplication::instance());
    process->setObjectName(QStringLiteral("desktopLinkOpener"));
    process->setProgram(opener);
    // Passed as one argument without a shell, so characters such as & in the URL need no quoting.
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    // With the null device on the three streams, the opener shares no terminal with the app and
    // its output does not pile up in QProcess.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // A crash also ends here, as an exit status other than NormalExit, so the error handler below
    // need not deal with it.
    QObject::connect(process, &QProcess::finished, process, [process, url](int code, QProcess::ExitStatus status) {
        process->deleteLater();
        if (status != QProcess::NormalExit || code != 0) {
            DesktopLinks::refuse(url);
        }
    });
    // An opener that cannot start never emits finished, so this case needs its own cleanup and
    // refusal. Other errors are passed over, which keeps a crash from being refused twice.
    QObject::connect(process, &QProcess::errorOccurred, process, [process, url](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            process->deleteLater();
            DesktopLinks::refuse(url);
        }
    });
    process->start();
    // True means just that the start was requested; the outcome arrives through the connections
    // above.
    return true;
}

QLabel *refusalLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    label->setWordWrap(true);
    return label;
}

} // namespace

void installDesktopLinks()
{
    DesktopLinks::setOpener(openThroughDesktop);
    DesktopLinks::setRefusalHandler([](const QUrl &url) { showLinkRefusal(url); });
}

QWidget *lastingWindowFor(QWidget *from)
{
    // Candidates are tried in order: the caller's widget, the active modal widget, then the active
    // window.
    QWidget *window = from ? from : QApplication::activeModalWidget();
    if (!window) {
        window = QApplication::activeWindow();
    }
    // Up to the window that owns it: a dialog that handed a link on often closes (and goes)
    // right after, and would take what is shown over it along.
    while (window && window->parentWidget()) {
        // Also works from a plain child widget: a button in a dialog leads to the dialog, and the
        // dialog's parent leads on to the main window.
        window = window->parentWidget()->window();
    }
    // A parentless dialog or a hidden window is no lasting place, so the search goes on among the
    // top-level windows.
    if (window && !qobject_cast<QDialog *>(window) && window->isVisible()) {
        return window;
    }
    for (QWidget *candidate : QApplication::topLevelWidgets()) {
        // The window type check leaves out popups, tooltips and tool windows.
        if (candidate->isVisible() && !qobject_cast<QDialog *>(candidate) && candidate->windowType() == Qt::Window) {
            return candidate;
        }
    }
    return nullptr;
}

LinkRefusalNotice::LinkRefusalNotice(const QUrl &url, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("linkRefusalNotice"));
    setWindowTitle(QStringLiteral("Couldn’t open the link"));
    setAttribute(Qt::WA_StyledBackground);
    // Selecting by object name keeps the border and background off the child labels.
    setStyleSheet(QStringLiteral("#linkRefusalNotice { background: %1; border: 1px solid %2; }")
                      .arg(Theme::surface.name(), Theme::lineStrong.name()));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 20);
    column->setSpacing(10);
    m_title = refusalLabel(windowTitle(), Theme::displayFont(16, MDFontWeight::semibold), Theme::ink, this);
    m_text = refusalLabel(QStringLiteral("No browser or app on this computer could open this link."), Theme::displayFont(13),
                          Theme::muted, this);
    // The display form leaves out a password contained in the URL, so link() does not return one
    // either.
    m_link = refusalLabel(url.toDisplayString(), Theme::textFont(12), Theme::faint, this);
    m_link->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_link->setWordWrap(true);
    column->addWidget(m_title);
    column->addWidget(m_text);
    column->addWidget(m_link);
    column->addSpacing(8);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setFont(Theme::displayFont(14));
    m_ok->setCursor(Qt::PointingHandCursor);
    m_ok->setMinimumHeight(36);
    m_ok->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 18px;"
                                       " padding: 6px 22px; } QPushButton:pressed { background: %4; }")
                            .arg(Theme::ink.name(), Theme::canvas.name(), Theme::lineStrong.name(), Theme::line.name()));
    // Makes Enter press OK.
    m_ok->setDefault(true);
    buttons->addWidget(m_ok);
    column->addLayout(buttons);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    // With the width fixed, long links wrap and add height instead of widening the dialog.
    setFixedWidth(400);
}

QString LinkRefusalNotice::title() const
{
    return m_title->text();
}

QString LinkRefusalNotice::text() const
{
    return m_text->text();
}

QString LinkRefusalNotice::link() const
{
    return m_link->text();
}

void showLinkRefusal(const QUrl &url, QWidget *parent)
{
    // May be null; the notice then has no parent.
    QWidget *over = lastingWindowFor(parent);
    auto *notice = new LinkRefusalNotice(url, over);
    // The caller keeps no pointer, so closing has to free the notice.
    notice->setAttribute(Qt::WA_DeleteOnClose);
    notice->setWindowModality(over ? Qt::WindowModal : Qt::ApplicationModal);
    // Returns at once instead of running a nested event loop as exec() would.
    notice->open();
}

} // namespace quillary
