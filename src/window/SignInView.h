#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <functional>

class QAbstractButton;

namespace quillary {

class AutofillField;
class AppModel;
class PasswordResetSheet;
class SignupLoginLayout;

// The signed-out window's screen: e-mail and password sign-in, Google sign-in, the
// password-reset sheet and the way to create an account. The sign-ins are the model's; the
// screen keeps only its fields and busy flags, which start empty and false with every new
// screen.
class SignInView : public QWidget {
    Q_OBJECT
public:
    explicit SignInView(AppModel *model, QWidget *parent = nullptr);
    ~SignInView() override;

    // The root's way into native sign-up; without one (or with native sign-up off) the
    // footer offers the web page instead.
    void setStartSignup(std::function<void()> startSignup);
    // Gives up a Google sign-in waiting for the browser. The screen is released at once
    // either way; the hook lets the Google sign-in stop waiting for its callback.
    void setCancelGoogle(std::function<void()> cancelGoogle) { m_cancelGoogle = std::move(cancelGoogle); }

    [[nodiscard]] const QString &email() const { return m_email; }
    [[nodiscard]] const QString &password() const { return m_password; }
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] bool googleBusy() const { return m_googleBusy; }
    [[nodiscard]] bool showingReset() const { return m_showingReset; }

    // The parts tests and the probes reach.
    [[nodiscard]] SignupLoginLayout *form() const { return m_layout; }
    [[nodiscard]] AutofillField *emailField() const { return m_emailField; }
    [[nodiscard]] AutofillField *passwordField() const { return m_passwordField; }
    [[nodiscard]] QAbstractButton *forgotPasswordButton() const { return m_forgot; }
    [[nodiscard]] QAbstractButton *footerButton() const { return m_footerButton; }
    [[nodiscard]] PasswordResetSheet *resetSheet() const;

    // The two actions of the form.
    void submit();
    void signInWithGoogle();
    void cancelGoogle();
    void showReset();

private:
    QCoro::Task<void> runSignIn(QString email, QString password, quint64 run);
    QCoro::Task<void> runGoogleSignIn(quint64 run);
    void setBusy(bool busy, bool googleBusy);
    void refresh();
    void rebuildFooter();
    void openSignupPage();

    QPointer<AppModel> m_model;
    std::function<void()> m_startSignup;
    std::function<void()> m_cancelGoogle;

    QString m_email;
    QString m_password;
    bool m_busy = false;
    bool m_googleBusy = false;
    bool m_showingReset = false;
    // Counts sign-ins, so that one given up by Cancel does not release a later one.
    quint64 m_run = 0;

    SignupLoginLayout *m_layout = nullptr;
    AutofillField *m_emailField = nullptr;
    AutofillField *m_passwordField = nullptr;
    QAbstractButton *m_forgot = nullptr;
    QAbstractButton *m_footerButton = nullptr;
    QPointer<PasswordResetSheet> m_resetSheet;
};

} // namespace quillary
