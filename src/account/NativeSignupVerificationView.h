#pragma once

#include "account/SignupKit.h"
#include "app/model/NativeSignupVerificationModel.h"

#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class QTimer;
class QVBoxLayout;

namespace quillary {

class SignupSpinner;

// The page on which a new account proves its e-mail address, over its model: the claimed
// address, the send control with its resend countdown, the 8-digit code, the address
// correction, the promoting state and "Sign out".
class NativeSignupVerificationView : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of the model.
    NativeSignupVerificationView(NativeSignupVerificationModel *model, std::function<void()> signOut, Clock &clock,
                                 QWidget *parent = nullptr);
    ~NativeSignupVerificationView() override;

    [[nodiscard]] NativeSignupVerificationModel *model() const { return m_model; }
    // The parts tests reach.
    [[nodiscard]] QLabel *claimedEmail() const { return m_claimed; }
    [[nodiscard]] QAbstractButton *sendButton() const { return m_send; }
    [[nodiscard]] SignupField *codeField() const { return m_code; }
    [[nodiscard]] SignupPrimary *verifyButton() const { return m_verify; }
    [[nodiscard]] QAbstractButton *changeEmailButton() const { return m_change; }
    [[nodiscard]] SignupField *emailField() const { return m_email; }
    [[nodiscard]] SignupPrimary *updateButton() const { return m_update; }
    [[nodiscard]] QAbstractButton *cancelButton() const { return m_cancel; }
    [[nodiscard]] SignupPrimary *finishButton() const { return m_finish; }
    [[nodiscard]] SignupPrimary *tryAgainButton() const { return m_tryAgain; }
    [[nodiscard]] QWidget *spinner() const;
    [[nodiscard]] QLabel *messageLabel() const { return m_message; }
    [[nodiscard]] QAbstractButton *signOutButton() const { return m_signOut; }

    // Redraws from the model (the send control at the clock's now).
    void refresh();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    NativeSignupVerificationModel *m_model;
    std::function<void()> m_signOutAction;
    Clock &m_clock;
    QTimer *m_tick = nullptr;
    bool m_shown = false;
    // What the last redraw showed, to notice an operation's end and the code field's arrival.
    bool m_wasBusy = false;
    bool m_codeWasShown = false;

    QLabel *m_claimed = nullptr;
    SignupTextButton *m_send = nullptr;
    SignupField *m_code = nullptr;
    SignupPrimary *m_verify = nullptr;
    SignupTextButton *m_change = nullptr;
    SignupField *m_email = nullptr;
    SignupPrimary *m_update = nullptr;
    SignupTextButton *m_cancel = nullptr;
    SignupPrimary *m_finish = nullptr;
    SignupPrimary *m_tryAgain = nullptr;
    SignupSpinner *m_spinner = nullptr;
    QLabel *m_message = nullptr;
    SignupTextButton *m_signOut = nullptr;
};

} // namespace quillary
