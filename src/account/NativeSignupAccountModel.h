#pragma once

#include "platform/CancelToken.h"

#include <QObject>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace quillary {

class APIClient;
class NativeSignupCoordinatorV2;

// The state of the deferred flow's account step: the account is made with an e-mail address,
// a new password and a passed bot check, or with Google; the coordinator then links the draft
// to it. One operation at a time; each finished one throws the used token away and asks for a
// fresh check. Leaving the page cancels the operation and forgets the password. Main thread.
class NativeSignupAccountModel : public QObject {
    Q_OBJECT
public:
    static constexpr auto kDuplicateText =
        "This email is already linked to an account. Sign in or use a different email.";
    static constexpr auto kFailedText = "Couldn\u2019t finish creating your account. Please try again.";
    static constexpr qsizetype kMinPasswordCharacters = 8;

    // Google sign-up up to the session cookie of the Google account (GoogleAuth's sign-in with
    // the sign-up intent in the application).
    using GoogleSignUp = std::function<QCoro::Task<void>(CancelToken)>;

    NativeSignupAccountModel(APIClient &api, NativeSignupCoordinatorV2 &coordinator, GoogleSignUp google,
                             std::function<void()> signIn, std::function<void()> completed, QObject *parent = nullptr);
    ~NativeSignupAccountModel() override;

    // A password as typed: only a trailing line break that came with a paste is dropped.
    [[nodiscard]] static QString passwordAsTyped(const QString &typed);

    [[nodiscard]] const QString &email() const { return m_email; }
    [[nodiscard]] const QString &password() const { return m_password; }
    [[nodiscard]] const std::optional<QString> &captcha() const { return m_captcha; }
    [[nodiscard]] const QUuid &captchaGeneration() const { return m_captchaGeneration; }
    // The check on the page reported that it failed (its page did not load, or the check did
    // not pass): the page offers to load a fresh one.
    [[nodiscard]] bool challengeFailed() const { return m_challengeFailed; }
    [[nodiscard]] bool working() const { return m_working; }
    [[nodiscard]] const std::optional<QString> &message() const { return m_message; }
    [[nodiscard]] bool duplicate() const { return m_duplicate; }
    // The draft names its account: the page congratulates and offers "Continue".
    [[nodiscard]] bool accountCreated() const;
    [[nodiscard]] bool coordinatorBusy() const;
    [[nodiscard]] bool canSubmit() const;

    void setEmail(const QString &typed);
    void setPassword(const QString &typed);
    void challengeResult(bool ready, std::optional<QString> token);
    // A fresh check in place of the one on the page; nothing while an operation runs (its end
    // brings a fresh one anyway).
    void renewChallenge();
    void submit();
    void signUpWithGoogle();
    void continueOn();
    void signIn();
    void leave();

Q_SIGNALS:
    void changed();
    void challengeRenewed();

private:
    using Work = QCoro::Task<void> (NativeSignupAccountModel::*)(CancelToken, QString);
    void start(Work work, QString token);
    QCoro::Task<void> run(Work work, QString token, CancelToken cancel);
    QCoro::Task<void> createAccount(CancelToken cancel, QString token);
    QCoro::Task<void> googleWork(CancelToken cancel, QString unused);
    QCoro::Task<void> continueWork(CancelToken cancel, QString unused);
    // Gives the account the name typed on the first question when its profile says another.
    QCoro::Task<void> keepTypedName(CancelToken cancel, QString typed);

    APIClient &m_api;
    NativeSignupCoordinatorV2 &m_coordinator;
    GoogleSignUp m_google;
    std::function<void()> m_signIn;
    std::function<void()> m_completed;
    QString m_email;
    QString m_password;
    std::optional<QString> m_captcha;
    QUuid m_captchaGeneration = QUuid::createUuid();
    bool m_challengeFailed = false;
    bool m_working = false;
    std::optional<QString> m_message;
    bool m_duplicate = false;
    CancelSource m_operation;
};

} // namespace quillary
