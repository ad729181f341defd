/*
 * Declares the widget that shows one sign-up model's e-mail and code entry, along with a challenge
 * widget and a resend row. The class keeps its child widgets as plain pointers, hands them out
 * through read accessors and keeps the redrawing steps private. The model and the clock come in
 * through the constructor.
 */
#pragma once

#include "account/NativeSignupChallengeSlot.h"
#include "account/NativeSignupEmailModel.h"

#include <QWidget>

class QAbstractButton;
class QLabel;
class QTimer;

namespace quillary {

class SignupField;
class SignupPrimary;

// The first flow's e-mail and code step over its model, which it owns. The resend row is
// redrawn every second by the model's clock.
class NativeSignupEmailView : public QWidget {
    Q_OBJECT
public:
    // The clock is kept as a reference, so it must outlive the view. The default factory is asked
    // for at each construction that leaves the argument out, not once for the program.
    NativeSignupEmailView(NativeSignupEmailModel *model, Clock &clock,
                          SignupChallengeFactory challenge = installedSignupChallenge(), QWidget *parent = nullptr);
    ~NativeSignupEmailView() override;

    [[nodiscard]] NativeSignupEmailModel *model() const { return m_model; }
    [[nodiscard]] SignupField *emailField() const { return m_email; }
    [[nodiscard]] SignupField *codeField() const { return m_code; }
    [[nodiscard]] SignupPrimary *primary() const { return m_primary; }
    [[nodiscard]] QAbstractButton *resendButton() const { return m_resend; }
    [[nodiscard]] QAbstractButton *changeButton() const { return m_change; }
    [[nodiscard]] QAbstractButton *retryButton() const { return m_retry; }
    [[nodiscard]] QLabel *messageLabel() const { return m_message; }
    [[nodiscard]] QLabel *headline() const { return m_headline; }
    [[nodiscard]] QLabel *subtitle() const { return m_subtitle; }
    [[nodiscard]] QWidget *challenge() const { return m_challenge; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    void refreshResend();
    void renewChallenge();
    void tick();

    NativeSignupEmailModel *m_model;
    Clock &m_clock;
    SignupChallengeFactory m_challengeFactory;
    // The widget pointers start null, so a getter called before they are set returns null.
    QWidget *m_column = nullptr;
    QLabel *m_headline = nullptr;
    QLabel *m_subtitle = nullptr;
    SignupField *m_email = nullptr;
    SignupField *m_code = nullptr;
    QLabel *m_message = nullptr;
    QWidget *m_challengeHolder = nullptr;
    QWidget *m_challenge = nullptr;
    QAbstractButton *m_retry = nullptr;
    SignupPrimary *m_primary = nullptr;
    QWidget *m_resendRow = nullptr;
    QAbstractButton *m_resend = nullptr;
    QAbstractButton *m_change = nullptr;
    int m_tick = 0;
    // Starts empty, so having no recorded field is a state of its own, apart from the enum's
    // values.
    std::optional<NativeSignupEmailModel::Field> m_focused;
};

} // namespace quillary
