/*
 * Declares the account step's widget, which a caller builds over a model and a factory for the bot
 * check. The accessors hand out the widgets it keeps, while refresh and renewChallenge stay
 * private because the model's signals drive them.
 */
#pragma once

#include "account/NativeSignupAccountModel.h"
#include "account/NativeSignupChallengeSlot.h"
#include "account/SignupKit.h"

#include <QWidget>

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace quillary {

// The deferred flow's account step over its model, which it owns: the form until the draft
// names an account, then the congratulation with "Continue".
class NativeSignupAccountView : public QWidget {
    Q_OBJECT
public:
    // The model must not be null, as the constructor uses it at once. The default factory is
    // copied at the time of the call, so replacing the installed one later does not change a view
    // already built.
    NativeSignupAccountView(NativeSignupAccountModel *model,
                            SignupChallengeFactory challenge = installedSignupChallenge(), QWidget *parent = nullptr);
    ~NativeSignupAccountView() override;

    [[nodiscard]] NativeSignupAccountModel *model() const { return m_model; }
    [[nodiscard]] QLabel *headline() const { return m_headline; }
    [[nodiscard]] QAbstractButton *googleButton() const { return m_google; }
    [[nodiscard]] QLineEdit *emailField() const { return m_email; }
    [[nodiscard]] QLineEdit *passwordField() const { return m_password; }
    [[nodiscard]] SignupPrimary *primary() const { return m_primary; }
    [[nodiscard]] SignupPrimary *continueButton() const { return m_continue; }
    [[nodiscard]] QAbstractButton *signInButton() const { return m_signIn; }
    [[nodiscard]] QAbstractButton *retryButton() const { return m_retry; }
    // Null once the account exists, and a different widget after each renewal, so do not keep the
    // pointer.
    [[nodiscard]] QWidget *challenge() const { return m_challenge; }
    [[nodiscard]] QLabel *messageLabel() const { return m_message; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    void renewChallenge();

    NativeSignupAccountModel *m_model;
    // Kept for the view's life, because each renewal calls it again.
    SignupChallengeFactory m_challengeFactory;
    QLabel *m_headline = nullptr;
    QAbstractButton *m_google = nullptr;
    SignupField *m_email = nullptr;
    SignupField *m_password = nullptr;
    // Stays in place while the checks inside it come and go.
    QWidget *m_challengeHolder = nullptr;
    QWidget *m_challenge = nullptr;
    QAbstractButton *m_retry = nullptr;
    SignupPrimary *m_primary = nullptr;
    QAbstractButton *m_signIn = nullptr;
    SignupPrimary *m_continue = nullptr;
    QLabel *m_message = nullptr;
};

} // namespace quillary
