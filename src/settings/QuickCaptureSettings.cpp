/*
 * Shows the quick capture settings: a switch for the tray icon, one for opening at login, a hint
 * for when the desktop still has to approve that, and an error line. Clicks go to the
 * QuickCaptureModel, and its changed signal leads to sync(), which sets all the widgets from the
 * model. The login state can change outside the app, so it is read again whenever the page is
 * shown or the application becomes active.
 */
#include "settings/QuickCaptureSettings.h"

#include "settings/SettingsControls.h"

#include "app/ui/QuillarySwitch.h"
#include "capture/QuickCaptureModel.h"
#include "platform/UserDefaults.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillary {

// The model is not owned and is used for as long as the widget lives, so it has to outlive it.
// openLoginItems may be empty, in which case the button does nothing.
QuickCaptureSettings::QuickCaptureSettings(QuickCaptureModel *model, std::function<void()> openLoginItems, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_openLoginItems(std::move(openLoginItems))
{
    setObjectName(QStringLiteral("QuickCaptureSettings"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(settingsTitle(QStringLiteral("Quick capture"), this));
    column->addWidget(settingsExplanation(QStringLiteral("Save links, notes and files from the system tray, from any app."), this));

    m_menuBar = new QuillarySwitch(QStringLiteral("Show in system tray"), QuillarySwitch::Size::regular, this);
    m_menuBar->setObjectName(QStringLiteral("showInMenuBar"));
    column->addWidget(m_menuBar, 0, Qt::AlignLeft);
    m_login = new QuillarySwitch(QStringLiteral("Open at login"), QuillarySwitch::Size::regular, this);
    m_login->setObjectName(QStringLiteral("openAtLogin"));
    column->addWidget(m_login, 0, Qt::AlignLeft);

    m_approvalRow = new QWidget(this);
    auto *row = new QHBoxLayout(m_approvalRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(settingsLabel(QStringLiteral("Allow Quillary in your desktop's settings, under startup applications."), Theme::displayFont(13),
                                 Theme::muted, m_approvalRow));
    QPushButton *open = settingsPlainButton(QStringLiteral("Open desktop settings"), Theme::displayFont(13, MDFontWeight::medium),
                                            Theme::accentBright, m_approvalRow);
    row->addWidget(open);
    row->addStretch(1);
    column->addWidget(m_approvalRow);

    m_error = settingsLabel(QString(), Theme::displayFont(13), Theme::ink, this, true);
    m_error->setObjectName(QStringLiteral("loginError"));
    column->addWidget(m_error);

    // The setting is written first; the tray follows the model.
    connect(m_menuBar, &QAbstractButton::clicked, this, [this](bool on) {
        m_model->preferences().defaults().setValue(QuickCapturePreferences::kShowInMenuBarKey, on);
        m_model->setShowInMenuBar(on);
    });
    // The switch has already moved when this runs. The next sync() sets it to what the model
    // reports, which may differ from what was clicked. setChecked() does not emit clicked, so that
    // correction does not come back here.
    connect(m_login, &QAbstractButton::clicked, this, [this](bool on) { m_model->setOpenAtLogin(on); });
    connect(open, &QPushButton::clicked, this, [this] {
        if (m_openLoginItems) {
            m_openLoginItems();
        }
    });
    connect(m_model, &QuickCaptureModel::changed, this, &QuickCaptureSettings::sync);
    // An approval given elsewhere shows as soon as the user comes back.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) {
            m_model->refreshLoginState();
        }
    });
    sync();
}

void QuickCaptureSettings::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_model->refreshLoginState();
}

void QuickCaptureSettings::sync()
{
    m_menuBar->setChecked(m_model->showInMenuBar());
    // Waiting for approval counts as on, since the user has asked for it: with loginEnabled()
    // false and loginNeedsApproval() true, the switch is on and the hint row is visible below it.
    m_login->setChecked(m_model->loginEnabled() || m_model->loginNeedsApproval());
    m_approvalRow->setVisible(m_model->loginNeedsApproval());
    m_error->setText(m_model->loginError().value_or(QString()));
    m_error->setVisible(m_model->loginError().has_value());
}

} // namespace quillary
