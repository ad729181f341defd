#pragma once

#include "settings/FeedbackModel.h"
#include "settings/SettingsOverlay.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace quillary {

class APIClient;
class Clock;

// The feedback sheet: a message for the team, sent to the service's support address; "Sent"
// and a close 0.8 s later, or one failure line that keeps the text.
class FeedbackPanel : public SettingsOverlay {
    Q_OBJECT
public:
    static constexpr int kPanelWidth = 460;

    FeedbackPanel(APIClient *api, Clock *clock, std::function<void()> close, QWidget *parent = nullptr);

    FeedbackModel *model() const { return m_model; }
    QPlainTextEdit *editor() const { return m_editor; }
    QPushButton *sendButton() const { return m_send; }
    QPushButton *cancelButton() const { return m_cancel; }
    QLabel *errorLabel() const { return m_error; }

protected:
    QRect panelGeometry() const override;
    void showEvent(QShowEvent *event) override;

private:
    void sync();

    FeedbackModel *m_model;
    QPlainTextEdit *m_editor = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_send = nullptr;
};

} // namespace quillary
