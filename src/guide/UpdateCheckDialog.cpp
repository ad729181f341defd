/*
 * Shows the progress and result of a user-started update check in one reusable window. attach()
 * listens to the backend's userCheckChanged signal and opens or raises the dialog. The dialog
 * listens to the same signal and redraws itself in render() from the backend's current
 * UserUpdateCheck, keeping no copy of that state. Closing the window goes back to the backend as
 * cancelUserCheck(), and the download button as openDownloadPage(). The backend is held through a
 * QPointer, so the window still works after the backend is gone.
 */
#include "guide/UpdateCheckDialog.h"

#include "app/ui/LinkRefusalNotice.h"
#include "app/ui/Theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillary {

namespace {

// The label starts without text because render() fills it for each state. It belongs to parent,
// which deletes it.
QLabel *updateDialogLabel(const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    return label;
}

// The capsule buttons of the dark notices: the page colour with a strong edge, or the accent
// for the one that goes ahead.
QPushButton *updateDialogButton(const QString &text, bool primary, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFont(Theme::displayFont(14));
    button->setCursor(Qt::PointingHandCursor);
    // The 18px border radius in the style sheet is half of this minimum height, which gives the
    // round ends. Change the two together.
    button->setMinimumHeight(36);
    const QColor fill = primary ? Theme::accent : Theme::canvas;
    const QColor edge = primary ? Theme::accent : Theme::lineStrong;
    const QColor pressed = primary ? Theme::accent.darker(120) : Theme::line;
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 18px;"
                                         " padding: 6px 22px; } QPushButton:pressed { background: %4; }"
                                         " QPushButton:focus { border-color: %5; }")
                              .arg(Theme::ink.name(), fill.name(), edge.name(), pressed.name(),
                                   Theme::accentBright.name()));
    return button;
}

} // namespace

// Builds the widgets once with no state-dependent text. The closing render() then fills in the
// headline, message and close caption. A null backend is accepted: the connection below is skipped
// and render() falls back to a default check.
UpdateCheckDialog::UpdateCheckDialog(FeedUpdaterBackend *backend, QWidget *parent)
    : QDialog(parent)
    , m_backend(backend)
{
    setObjectName(QStringLiteral("UpdateCheckDialog"));
    setWindowTitle(QStringLiteral("Software Update"));
    // Over the window it belongs to, which waits for it as for any sheet.
    setWindowModality(Qt::WindowModal);
    // The dark sheet look, with an edge of its own where no window manager frames it.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#UpdateCheckDialog { background: %1; border: 1px solid %2; }")
                      .arg(Theme::surface.name(), Theme::lineStrong.name()));
    setFixedWidth(420);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 20);
    layout->setSpacing(10);
    m_headline = updateDialogLabel(Theme::displayFont(16, MDFontWeight::semibold), Theme::ink, this);
    m_headline->setObjectName(QStringLiteral("updateHeadline"));
    m_message = updateDialogLabel(Theme::displayFont(13), Theme::muted, this);
    m_message->setObjectName(QStringLiteral("updateMessage"));
    m_message->setWordWrap(true);
    m_busy = new QProgressBar(this);
    // An equal minimum and maximum of 0 puts QProgressBar in its busy mode, since a feed request
    // has no useful percentage.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedHeight(6);
    m_busy->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                         " QProgressBar::chunk { background: %2; border-radius: 3px; }")
                              .arg(Theme::line.name(), Theme::accentBright.name()));
    layout->addWidget(m_headline);
    layout->addWidget(m_message);
    layout->addWidget(m_busy);
    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    buttons->addStretch(1);
    // The caption depends on the state: render() sets "Cancel", "OK" or "Not Now".
    m_close = updateDialogButton(QString(), false, this);
    m_close->setObjectName(QStringLiteral("updateClose"));
    m_download = updateDialogButton(QStringLiteral("Download"), true, this);
    m_download->setObjectName(QStringLiteral("updateDownload"));
    m_download->setDefault(true);
    buttons->addWidget(m_close);
    buttons->addWidget(m_download);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    // QDialog emits rejected for the close button, for Escape and for closing the window, so one
    // connection covers all three. On a finished result cancelUserCheck() returns at once, which
    // makes closing an answer harmless.
    connect(this, &QDialog::rejected, this, [this] {
        if (m_backend) {
            m_backend->cancelUserCheck();
        }
    });
    connect(m_download, &QPushButton::clicked, this, [this] {
        if (m_backend) {
            m_backend->openDownloadPage();
        }
        // accept() does not emit rejected, so going ahead with the download does not pass through
        // cancelUserCheck().
        accept();
    });
    if (m_backend) {
        connect(m_backend, &FeedUpdaterBackend::userCheckChanged, this, &UpdateCheckDialog::render);
    }
    // Needed even with the connection above: attach() builds the dialog inside an emission of
    // userCheckChanged, and a connection made during an emission is not called for that emission.
    render();
}

void UpdateCheckDialog::attach(FeedUpdaterBackend *backend)
{
    // The backend is also the context object, so this connection ends with it and the captured
    // pointer cannot outlive it.
    QObject::connect(backend, &FeedUpdaterBackend::userCheckChanged, backend, [backend] {
        // Without a current check there is nothing to show. Widgets also need a QApplication, so a
        // process running on a plain QCoreApplication gets no window.
        if (!backend->userCheck() || !qobject_cast<QApplication *>(QCoreApplication::instance())) {
            return;
        }
        // WA_DeleteOnClose deletes the dialog when it closes, which clears this QPointer, so the
        // next check builds a new one. While it is still open, the later signal with the result
        // finds the same dialog and brings it forward.
        static QPointer<UpdateCheckDialog> dialog;
        if (!dialog) {
            // Over the app's window whether or not it has the focus just now (without a window
            // manager it may never have had it), so it opens centred there, not on the screen.
            dialog = new UpdateCheckDialog(backend, lastingWindowFor());
            dialog->setAttribute(Qt::WA_DeleteOnClose);
        }
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
    });
}

QString UpdateCheckDialog::headline() const
{
    return m_headline->text();
}

QString UpdateCheckDialog::message() const
{
    return m_message->text();
}

// Redraws the whole window from the backend's check, so it can be called at any time and in any
// state. The switch has no default branch: a new State needs its own case here, or the old texts
// stay on screen.
void UpdateCheckDialog::render()
{
    using State = UserUpdateCheck::State;
    // A default UserUpdateCheck has the state checking, so a missing backend or an already
    // cancelled check is drawn as a running one.
    const UserUpdateCheck check = m_backend && m_backend->userCheck() ? *m_backend->userCheck() : UserUpdateCheck{};
    m_busy->setVisible(check.state == State::checking);
    m_download->setVisible(check.state == State::available);
    switch (check.state) {
    case State::checking:
        m_headline->setText(QStringLiteral("Checking for updates…"));
        m_message->setText(QString());
        m_close->setText(QStringLiteral("Cancel"));
        break;
    case State::upToDate:
        m_headline->setText(QStringLiteral("You’re up to date!"));
        m_message->setText(QStringLiteral("This is the newest version of Quillary."));
        m_close->setText(QStringLiteral("OK"));
        break;
    case State::available:
        m_headline->setText(QStringLiteral("A new version of Quillary is available!"));
        m_message->setText(QStringLiteral("Quillary %1 is available. Download it from its page in your browser.")
                               .arg(check.version));
        m_close->setText(QStringLiteral("Not Now"));
        break;
    case State::failed:
        m_headline->setText(QStringLiteral("Update check failed"));
        m_message->setText(QStringLiteral("Quillary could not read its update information. Please try again later."));
        m_close->setText(QStringLiteral("OK"));
        break;
    }
    // The checking state has no message. Hiding the empty label also removes its row and spacing
    // from the layout.
    m_message->setVisible(!m_message->text().isEmpty());
    // The width is fixed, so this only fits the height to the rows now visible.
    adjustSize();
}

} // namespace quillary
