#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace quillary {

class QuickCaptureModel;
class QuillarySwitch;

// The quick capture section of the General tab: the tray icon and open-at-login switches,
// the approval hint and the login item's error. Refreshes the login state when shown and
// whenever the application becomes active.
class QuickCaptureSettings : public QWidget {
    Q_OBJECT
public:
    // openLoginItems opens the desktop's page for login items, where there is one.
    QuickCaptureSettings(QuickCaptureModel *model, std::function<void()> openLoginItems, QWidget *parent = nullptr);

    QuillarySwitch *menuBarSwitch() const { return m_menuBar; }
    QuillarySwitch *loginSwitch() const { return m_login; }
    QWidget *approvalRow() const { return m_approvalRow; }
    QLabel *errorLabel() const { return m_error; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void sync();

    QuickCaptureModel *m_model;
    std::function<void()> m_openLoginItems;
    QuillarySwitch *m_menuBar = nullptr;
    QuillarySwitch *m_login = nullptr;
    QWidget *m_approvalRow = nullptr;
    QLabel *m_error = nullptr;
};

} // namespace quillary
