#pragma once

#include "account/NativeSignupEnvironment.h"
#include "platform/CancelToken.h"

#include <QWidget>

#include <optional>

class QAbstractButton;
class QStackedLayout;

namespace quillary {

class SignupStatusPage;

// What both sign-up hosts share: they prepare their flow's coordinator when first shown (and at
// "Try again"), show the waiting screen meanwhile and after a failure, and the flow's content
// once ready. The coordinator lives as long as the host.
class NativeSignupHostBase : public QWidget {
    Q_OBJECT
public:
    static constexpr auto kResumeFailedText =
        "Couldn\u2019t resume signup. Your saved progress remains on this device. Please try again.";

    ~NativeSignupHostBase() override;

    // Builds and reconciles the coordinator; never throws: the outcome is the host's state. A
    // second call while one runs, or once ready, does nothing.
    QCoro::Task<void> prepare();

    [[nodiscard]] bool preparing() const { return m_preparing; }
    [[nodiscard]] const std::optional<QString> &error() const { return m_error; }
    [[nodiscard]] virtual bool ready() const = 0;
    [[nodiscard]] SignupStatusPage *statusPage() const { return m_status; }
    // The flow's content once ready, else null.
    [[nodiscard]] QWidget *content() const { return m_content; }

Q_SIGNALS:
    void stateChanged();

protected:
    NativeSignupHostBase(std::function<void()> signIn, NativeSignupFinish finish, NativeSignupEnvironment environment,
                         QWidget *parent);

    // Builds the coordinator and keeps it; throws what fails.
    virtual QCoro::Task<void> build(CancelToken leaving) = 0;
    virtual QWidget *makeContent() = 0;
    void showEvent(QShowEvent *event) override;
    void signIn();

    std::function<void()> m_signIn;
    NativeSignupFinish m_finish;
    NativeSignupEnvironment m_environment;

private:
    void refresh();

    bool m_preparing = false;
    bool m_appeared = false;
    std::optional<QString> m_error;
    CancelSource m_leaving;
    QStackedLayout *m_stack = nullptr;
    SignupStatusPage *m_status = nullptr;
    QWidget *m_content = nullptr;
};

// The deferred flow's host: the questionnaire first, the account near the end. Resumes
// "draft-v2.json" beside the first flow's draft and reconciles it with the signed-in account;
// a visitor without a session goes on with the local draft.
class NativeSignupHostV2 : public NativeSignupHostBase {
    Q_OBJECT
public:
    NativeSignupHostV2(std::function<void()> signIn, NativeSignupFinish finish,
                       NativeSignupEnvironment environment = NativeSignupEnvironment::process(), QWidget *parent = nullptr);

    [[nodiscard]] bool ready() const override { return m_coordinator != nullptr; }
    [[nodiscard]] NativeSignupCoordinatorV2 *coordinator() const { return m_coordinator; }

protected:
    QCoro::Task<void> build(CancelToken leaving) override;
    QWidget *makeContent() override;

private:
    NativeSignupCoordinatorV2 *m_coordinator = nullptr;
};

// The first flow's host: resumes a sign-up that owns an account (restarting at the e-mail step
// when the session has expired), or starts or continues one without.
class NativeSignupHost : public NativeSignupHostBase {
    Q_OBJECT
public:
    NativeSignupHost(std::function<void()> signIn, NativeSignupFinish finish,
                     NativeSignupEnvironment environment = NativeSignupEnvironment::process(), QWidget *parent = nullptr);

    [[nodiscard]] bool ready() const override { return m_coordinator != nullptr; }
    [[nodiscard]] NativeSignupCoordinator *coordinator() const { return m_coordinator; }

protected:
    QCoro::Task<void> build(CancelToken leaving) override;
    QWidget *makeContent() override;

private:
    NativeSignupCoordinator *m_coordinator = nullptr;
};

// Picks the flow by the deferred switch, read when it is made.
class NativeSignupRouterHost : public QWidget {
    Q_OBJECT
public:
    NativeSignupRouterHost(std::function<void()> signIn, NativeSignupFinish finish,
                           NativeSignupEnvironment environment = NativeSignupEnvironment::process(),
                           QWidget *parent = nullptr);

    [[nodiscard]] NativeSignupHostBase *host() const { return m_host; }

private:
    NativeSignupHostBase *m_host = nullptr;
};

} // namespace quillary
