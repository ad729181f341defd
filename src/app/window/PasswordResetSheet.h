#pragma once

#include <QDialog>

class QLabel;

namespace quillary {

class FormButton;
class FormLinkButton;
class MacAutofillField;
class PasswordResetModel;

// The password-reset sheet: a window-modal dialog over the sign-in screen where the user
// corrects the address, sends the reset request and reads its outcome. Closing it stops a
// request still running.
class PasswordResetSheet : public QDialog {
    Q_OBJECT
public:
    // Takes ownership of the model.
    explicit PasswordResetSheet(PasswordResetModel *model, QWidget *parent = nullptr);

    [[nodiscard]] PasswordResetModel *model() const { return m_model; }
    [[nodiscard]] MacAutofillField *emailField() const { return m_email; }
    [[nodiscard]] QLabel *messageLabel() const { return m_message; }
    [[nodiscard]] FormButton *sendButton() const { return m_send; }
    [[nodiscard]] FormLinkButton *closeButton() const { return m_close; }

    void done(int result) override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    void sendRequested();

    PasswordResetModel *m_model;
    MacAutofillField *m_email = nullptr;
    QLabel *m_message = nullptr;
    FormButton *m_send = nullptr;
    FormLinkButton *m_close = nullptr;
};

} // namespace quillary
