/*
 * Runs the tray icon and the quick-capture panel that drops from it. Installing builds one capture
 * model over the app model, then wires changes in session, library and queue to a throttled
 * refresh, and bus messages to the save command. A click on the icon toggles the panel, which is
 * made on first showing and then kept, shown and hidden. The panel only emits signals for keys,
 * resizing and lost activation; the controller decides what they do. The model's picking state and
 * the time of the last closing decide whether the panel may hide or open again.
 */
#include "TrayController.h"

#include "WindowOverlays.h"

#include "MainWindow.h"
#include "RootView.h"
#include "Shell.h"

#include "app/model/AppModel.h"
#include "app/model/WindowCommands.h"
#include "app/ui/Glyph.h"
#include "app/ui/Theme.h"
#include "capture/LoginItemControlling.h"
#include "capture/PanelPlacement.h"
#include "capture/QuickCaptureModel.h"
#include "capture/QuickCaptureView.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"
#include "store/OpQueue.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

namespace quillary {

QuickCapturePanel::QuickCapturePanel(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("QuickCapturePanel"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QStringLiteral("Save to Quillary"));
    setWindowTitle(QStringLiteral("Save to Quillary"));
}

void QuickCapturePanel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        Q_EMIT escapePressed();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Escape is caught here at the override stage as well as in keyPressEvent, so it closes the panel
// even when a child has the focus. A second signal for the same press is harmless, because
// hidePanel returns when the panel is already hidden.
bool QuickCapturePanel::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // Ctrl-Return saves before the text field sees it; Return alone stays the field's.
        auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers().testFlag(Qt::ControlModifier)) {
            Q_EMIT submitPressed();
            event->accept();
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            Q_EMIT escapePressed();
            event->accept();
            return true;
        }
    }
    if (event->type() == QEvent::WindowDeactivate) {
        Q_EMIT deactivated();
    }
    return QWidget::event(event);
}

void QuickCapturePanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    Q_EMIT resized();
}

TrayController::TrayController(QObject *parent)
    : QObject(parent)
{
}

TrayController::~TrayController()
{
    // The panel is created without a parent, so no other object deletes it. The QPointer reads
    // null if it was never made, and deleting null does nothing.
    delete m_panel.data();
}

TrayController &TrayController::shared()
{
    static TrayController *controller = new TrayController();
    return *controller;
}

AppModel *TrayController::model() const
{
    return m_model.data();
}

namespace {

// The tray's mark: the application's icon when it has one, else the pen glyph in cream.
QIcon statusItemImage()
{
    QIcon icon = QApplication::windowIcon();
    if (!icon.isNull()) {
        return icon;
    }
    icon = QIcon(QStringLiteral(":/quillary.svg"));
    if (!icon.isNull()) {
        return icon;
    }
    QPixmap pixmap(38, 36);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 36-pixel glyph starts at x = 1 in a 38-pixel-wide pixmap, which leaves one clear column
    // on each side.
    paintGlyph(painter, Glyph::penSquare, QRectF(1, 0, 36, 36), Theme::ink);
    painter.end();
    return QIcon(pixmap);
}

} // namespace

void TrayController::installStatusItem(AppModel *model)
{
    // The capture model doubles as the mark that installation has happened. A null model returns
    // before it is set, so a later call with a real model can still install.
    if (m_quickCapture || !model) {
        return;
    }
    m_model = model;
    auto host = std::make_shared<AppModelCaptureHost>(model, [] {
        // Forward with whatever is in front of it (a dialog over it) holding the keyboard.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *window = qobject_cast<MainWindow *>(widget);
            if (window && (window->isVisible() || window->isMinimized())) {
                WindowOverlays::bringForward(window);
                return;
            }
        }
        openMainWindow();
    }, [] {
        // What the panel asks the window for is what the user wants now, as with a link.
        bool clear = true;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *window = qobject_cast<MainWindow *>(widget);
            Shell *shell = window ? window->root()->shell() : nullptr;
            // The loop goes on after a refusal, so the sheets of the other windows are still asked
            // to close. One refusal is enough to make the answer false.
            if (shell && !shell->closeSheets()) {
                clear = false;
            }
        }
        return clear;
    });
    m_quickCapture = new QuickCaptureModel(host, QuickCapturePreferences(), std::make_shared<MainAppLoginItem>(), this);

    // The app model and the queue change often: one refresh per 250 ms, the latest kept.
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setSingleShot(true);
    m_refreshTimer->setInterval(kRefreshThrottleMs);
    connect(m_refreshTimer, &QTimer::timeout, m_quickCapture, &QuickCaptureModel::refresh);
    auto schedule = [this] {
        // A running timer is not restarted, so a steady stream of changes cannot put the refresh
        // off. Changes at 0, 100 and 240 ms give one refresh at 250 ms, which reads the state as
        // it is then.
        if (!m_refreshTimer->isActive()) {
            m_refreshTimer->start();
        }
    };
    // What the quick capture shows: the session, the minutes left, the recent rows.
    connect(&model->session(), &SessionState::phaseChanged, this, schedule);
    connect(&model->session(), &SessionState::accountChanged, this, schedule);
    connect(&model->library(), &LibraryModel::rowsChanged, this, schedule);
    connect(&model->library(), &LibraryModel::selectionChanged, this, schedule);
    if (OpQueue *queue = model->services().queue) {
        connect(queue, &OpQueue::opsChanged, this, schedule);
        connect(queue, &OpQueue::replayingChanged, this, schedule);
    }
    connect(m_quickCapture, &QuickCaptureModel::showInMenuBarChanged, this, &TrayController::setStatusItemVisible);
    NotificationBus *bus = &AppModel::busOf(model);
    connect(bus, &NotificationBus::posted, this, [this](const QString &name, const QVariantMap &) { onCommand(name); });
    // The signal connected above tells only of later changes, so the stored preference is applied
    // once here.
    setStatusItemVisible(m_quickCapture->showInMenuBar());
}

void TrayController::onCommand(const QString &name)
{
    // "Save Something" from anywhere: the home page's save bar, focused.
    if (name == QLatin1String(WindowCommands::kCapture) && m_model) {
        m_model->navigation().navigate(AppModel::Destination::home);
        m_model->navigation().setSaveBarFocusRequested(true);
        openMainWindow();
    }
}

void TrayController::setStatusItemVisible(bool visible)
{
    if (visible) {
        // Asking for an icon that is already there keeps it, so repeated calls never make a second
        // one.
        if (m_statusItem) {
            return;
        }
        m_statusItem = new QSystemTrayIcon(statusItemImage(), this);
        m_statusItem->setToolTip(QStringLiteral("Save to Quillary"));
        connect(m_statusItem, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                togglePanel();
            }
        });
        m_statusItem->show();
        return;
    }
    // The panel goes first, so it is not left open after the icon it belongs to has gone.
    hidePanel();
    if (m_statusItem) {
        m_statusItem->hide();
        // Deletion waits for the event loop, as this may run from within a signal of the icon
        // itself. The pointer is cleared at once, so a following show makes a new icon and
        // positionPanel stops asking the old one for its place.
        m_statusItem->deleteLater();
        m_statusItem = nullptr;
    }
}

void TrayController::togglePanel()
{
    if (m_panel && m_panel->isVisible()) {
        hidePanel();
        return;
    }
    // A click that arrives right after the panel closed (the same click that closed it) does
    // not open it again.
    if (m_lastClosedMs < 0 || Clock::shared().monotonicMs() - m_lastClosedMs > kReopenGuardMs) {
        // A last-closed time of -1 means the panel has not been closed yet, so the first click
        // opens it. After a closing at 1000 ms, a click at 1200 is ignored (200 is not over 250)
        // and one at 1300 opens it.
        showPanel(true);
    }
}

void TrayController::makePanel()
{
    m_panel = new QuickCapturePanel();
    auto *layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout holds the window at its size hint, so when the view's content grows or shrinks
    // the panel resizes with it. That emits resized, and positionPanel places it again for the new
    // size.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_view = new QuickCaptureView(
        m_quickCapture, [this] { hidePanel(); }, [this] { chooseFiles(); }, m_panel);
    layout->addWidget(m_view);
    connect(m_panel, &QuickCapturePanel::escapePressed, this, &TrayController::hidePanel);
    connect(m_panel, &QuickCapturePanel::submitPressed, m_quickCapture, &QuickCaptureModel::submit);
    connect(m_panel, &QuickCapturePanel::deactivated, this, [this] {
        if (!m_quickCapture || !m_quickCapture->picking()) {
            hidePanel();
        }
    });
    connect(m_panel, &QuickCapturePanel::resized, this, &TrayController::positionPanel);
}

void TrayController::showPanel(bool activate)
{
    if (!m_quickCapture) {
        return;
    }
    if (!m_panel) {
        makePanel();
    }
    const bool wasVisible = m_panel->isVisible();
    if (!wasVisible) {
        const QString clipboard = QApplication::clipboard()->text();
        // A null string, meaning no text on the clipboard, is passed as no value. The model is
        // told only when the panel goes from hidden to shown, not when an open panel is raised
        // again.
        m_quickCapture->panelWillShow(clipboard.isNull() ? std::nullopt : std::optional<QString>(clipboard));
    }
    // The size has to be settled before positioning, since the placement is worked out from it.
    m_panel->adjustSize();
    positionPanel();
    if (!wasVisible) {
        // Opacity is zero before show, so the panel does not flash fully drawn ahead of the fade.
        m_panel->setWindowOpacity(0.0);
        m_panel->show();
        auto *fade = new QPropertyAnimation(m_panel, "windowOpacity", m_panel);
        fade->setDuration(kFadeMs);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
    m_panel->raise();
    if (activate) {
        m_panel->activateWindow();
        m_quickCapture->requestFocus();
    }
}

void TrayController::positionPanel()
{
    if (!m_panel) {
        return;
    }
    std::optional<QRect> icon;
    std::optional<QRect> iconScreen;
    // Some desktops do not report where the tray icon is and give an empty rectangle. The
    // placement then has only the pointer's screen to go by.
    if (m_statusItem && !m_statusItem->geometry().isEmpty()) {
        icon = m_statusItem->geometry();
        if (QScreen *screen = QGuiApplication::screenAt(icon->center())) {
            iconScreen = screen->availableGeometry();
        }
    }
    QScreen *pointer = QGuiApplication::screenAt(QCursor::pos());
    if (!pointer) {
        pointer = QGuiApplication::primaryScreen();
    }
    if (!pointer && !icon) {
        return;
    }
    // The check above leaves at least one of the two, so the icon can be dereferenced when there
    // is no screen.
    const QRect pointerScreen = pointer ? pointer->availableGeometry() : *icon;
    m_panel->move(PanelPlacement::topLeft(icon, iconScreen, pointerScreen, m_panel->size()));
}

void TrayController::hidePanel()
{
    // Returning early when already hidden keeps the closing time at the real closing. Hiding can
    // itself bring a deactivation that calls this again.
    if (!m_panel || !m_panel->isVisible()) {
        return;
    }
    m_panel->hide();
    m_lastClosedMs = Clock::shared().monotonicMs();
    if (m_quickCapture) {
        m_quickCapture->panelDidHide();
    }
}

void TrayController::chooseFiles()
{
    if (!m_quickCapture || !m_quickCapture->canPickFiles()) {
        return;
    }
    // Set before the dialog opens: the dialog takes activation from the panel, and the deactivated
    // handler would otherwise hide it.
    m_quickCapture->setPicking(true);
    auto *dialog = new QFileDialog(nullptr, QStringLiteral("Choose files to save to Quillary"), QDir::homePath());
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Save"));
    dialog->setWindowFlag(Qt::WindowStaysOnTopHint);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<TrayController> self(this);
    connect(dialog, &QFileDialog::finished, this, [self, dialog](int result) {
        if (!self || !self->m_quickCapture) {
            return;
        }
        self->m_quickCapture->setPicking(false);
        const QList<QUrl> chosen = dialog->selectedUrls();
        if (result == QDialog::Accepted && !chosen.isEmpty()) {
            QCoro::Task<void> saving = self->m_quickCapture->saveFiles(chosen);
        }
        // The panel comes back after a cancel too, with the keyboard.
        self->showPanel(true);
    });
    // Returns without waiting for the user; the outcome arrives through the finished handler.
    dialog->open();
}

} // namespace quillary
