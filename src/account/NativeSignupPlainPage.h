#pragma once

#include "account/NativeSignupEnvironment.h"

#include <QWidget>

class QAbstractButton;
class QStackedLayout;

namespace quillary {

class NativeSignupVerificationView;

// What a prepared host shows while no sign-up pages are installed: the flow's frame with a
// page that says the sign-up is kept and leads back to sign-in. An account that the service
// holds at its verification step gets the e-mail verification page instead, and goes on to the
// library once its address counts as verified.
class NativeSignupPlainPage : public QWidget {
    Q_OBJECT
public:
    // The deferred flow.
    NativeSignupPlainPage(NativeSignupCoordinatorV2 &coordinator, std::function<void()> signIn,
                          NativeSignupFinish finish, NativeSignupEnvironment environment, QWidget *parent = nullptr);
    // The first flow.
    NativeSignupPlainPage(NativeSignupCoordinator &coordinator, std::function<void()> signIn, QWidget *parent = nullptr);

    [[nodiscard]] NativeSignupVerificationView *verification() const { return m_verification; }
    [[nodiscard]] QAbstractButton *backButton() const { return m_back; }
    [[nodiscard]] QWidget *plainPage() const { return m_plain; }

private:
    void buildPlain(double progress);
    void showVerification(NativeSignupCoordinatorV2 &coordinator, const NativeSignupEnvironment &environment);
    QCoro::Task<void> afterVerification();

    std::function<void()> m_signIn;
    NativeSignupFinish m_finish;
    NativeSignupCoordinatorV2 *m_coordinatorV2 = nullptr;
    QStackedLayout *m_stack = nullptr;
    QWidget *m_plain = nullptr;
    QAbstractButton *m_back = nullptr;
    NativeSignupVerificationView *m_verification = nullptr;
};

} // namespace quillary
