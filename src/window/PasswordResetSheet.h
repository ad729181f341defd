#pragma once

#include <QDialog>
#include <QPointer>

class QAbstractButton;
class QLabel;

namespace quillary {

class SignupPrimary;
class AutofillField;
class PasswordResetModel;

// The password-reset sheet: a window-modal dialog over the sign-in screen where the user
// corrects the address, sends the reset request and reads its outcome. Closing it stops a
// request still running. It is as tall as its content at a fixed width, so a message that
// appears makes it grow; it draws its own border, and while it is up the window behind it
// is dimmed.
class PasswordResetSheet : public QDialog {
    Q_OBJECT
public:
    // Takes ownership of the model.
    explicit PasswordResetSheet(PasswordResetModel *model, QWidget *parent = nullptr);
    ~PasswordResetSheet() override;

    [[nodiscard]] PasswordResetModel *model() const { return m_model; }
    [[nodiscard]] AutofillField *emailField() const { return m_email; }
    [[nodiscard]] QLabel *messageLabel() const { return m_message; }
    [[nodiscard]] SignupPrimary *sendButton() const { return m_send; }
    [[nodiscard]] QAbstractButton *closeButton() const { return m_close; }

    [[nodiscard]] QWidget *scrim() const { return m_scrim; }

    void done(int result) override;

    static constexpr int kWidth = 460;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refresh();
    void fitToContent();
    void sendRequested();
    [[nodiscard]] bool sent() const;

    PasswordResetModel *m_model;
    AutofillField *m_email = nullptr;
    QLabel *m_message = nullptr;
    SignupPrimary *m_send = nullptr;
    QAbstractButton *m_close = nullptr;
    QPointer<QWidget> m_scrim;
};

} // namespace quillary
