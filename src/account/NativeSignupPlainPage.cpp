/*
 * Shows a saved sign-up as a plain page, or the e-mail verification page when the deferred flow's
 * coordinator stands at that destination with an account. Both pages sit in one stack, and the
 * plain one is built first so that it can come back. When verification ends, afterVerification()
 * refreshes the coordinator's access and then finishes the sign-up, returns to the plain page or
 * stays, depending on the new destination. Callbacks and coroutines hold guarded pointers, since
 * the page can go while they wait.
 */
#include "account/NativeSignupPlainPage.h"

#include "account/NativeSignupVerificationView.h"
#include "account/SignupKit.h"
#include "api/APIClient.h"
#include "platform/Clock.h"

#include <QPointer>
#include <QStackedLayout>

namespace quillary {

namespace {

// The share of the deferred questionnaire done at this step.
double shareAt(OnboardingProgressV2::Step step)
{
    // Both sides become doubles before dividing, as integer division would give 0 for every step
    // below complete; complete itself gives 1.0.
    return static_cast<double>(static_cast<int>(step)) / static_cast<double>(static_cast<int>(OnboardingProgressV2::Step::complete));
}

double shareAt(NativeSignupDraft::Stage stage)
{
    // A stage with the value 2 gives 2 / 5.0 = 0.4.
    return static_cast<double>(static_cast<int>(stage)) / 5.0;
}

// What a page that has gone still owes a verification that ends: nothing.
QCoro::Task<void> nothingLeft()
{
    co_return;
}

} // namespace

NativeSignupPlainPage::NativeSignupPlainPage(NativeSignupCoordinatorV2 &coordinator, std::function<void()> signIn,
                                             NativeSignupFinish finish, NativeSignupEnvironment environment,
                                             QWidget *parent)
    : QWidget(parent)
    , m_signIn(std::move(signIn))
    , m_finish(std::move(finish))
    , m_coordinatorV2(&coordinator)
{
    m_stack = new QStackedLayout(this);
    buildPlain(shareAt(coordinator.draft().progress.step));
    // showVerification() dereferences the account id unchecked, so this test is its precondition.
    if (coordinator.destination() == SignupAccessV2::Destination::verification && coordinator.draft().accountID) {
        showVerification(coordinator, environment);
    }
}

NativeSignupPlainPage::NativeSignupPlainPage(NativeSignupCoordinator &coordinator, std::function<void()> signIn,
                                             QWidget *parent)
    : QWidget(parent)
    , m_signIn(std::move(signIn))
{
    // This flow leaves m_finish empty and m_coordinatorV2 null; it never shows the verification
    // page, whose end is the one place that uses them.
    m_stack = new QStackedLayout(this);
    buildPlain(shareAt(coordinator.draft().stage));
}

void NativeSignupPlainPage::buildPlain(double progress)
{
    auto *page = new SignupPage();
    page->addWidget(signupHeadline(QStringLiteral("Your sign-up is saved"), page));
    page->addWidget(signupBody(QStringLiteral("Signing up in the app is not available in this version yet. "
                                              "Your answers stay on this computer for seven days."),
                               page));
    auto *back = new SignupPrimary(QStringLiteral("Back to sign in"), page);
    connect(back, &QAbstractButton::clicked, this, [this] {
        if (m_signIn) {
            m_signIn();
        }
    });
    page->addSpacing(12);
    page->addWidget(back);
    page->column()->addStretch(1);
    m_back = back;
    m_plain = new SignupShell(progress, [this] {
        if (m_signIn) {
            m_signIn();
        }
    }, page, this);
    m_stack->addWidget(m_plain);
    m_stack->setCurrentWidget(m_plain);
}

void NativeSignupPlainPage::showVerification(NativeSignupCoordinatorV2 &coordinator,
                                             const NativeSignupEnvironment &environment)
{
    QPointer<NativeSignupPlainPage> self(this);
    Clock &clock = environment.clockOrShared();
    auto *model = new NativeSignupVerificationModel(
        *coordinator.draft().accountID, [self]() -> QCoro::Task<void> {
            // This lambda is no coroutine itself: it hands on a task made elsewhere, so no
            // suspended frame depends on its captures. A page that is gone yields a task that ends
            // at once.
            if (!self) {
                return nothingLeft();
            }
            return self->afterVerification();
        },
        NativeSignupVerificationModel::Operations::through(environment.api ? *environment.api : APIClient::shared()), clock);
    m_verification = new NativeSignupVerificationView(model, [self] {
        if (self && self->m_signIn) {
            self->m_signIn();
        }
    }, clock, this);
    m_stack->addWidget(m_verification);
    m_stack->setCurrentWidget(m_verification);
}

QCoro::Task<void> NativeSignupPlainPage::afterVerification()
{
    QPointer<NativeSignupPlainPage> self(this);
    // The page doesn't own the coordinator, so it is watched separately; either one can go first.
    QPointer<NativeSignupCoordinatorV2> coordinator(m_coordinatorV2);
    if (!coordinator || !coordinator->draft().accountID) {
        co_return;
    }
    // Copied before the await, because the draft may be different or gone by the time the refresh
    // returns.
    const QUuid account = *coordinator->draft().accountID;
    QCoro::Task<void> refreshing = coordinator->refreshAccess();
    co_await std::move(refreshing);
    if (!self || !coordinator) {
        co_return;
    }
    const std::optional<SignupAccessV2::Destination> destination = coordinator->destination();
    // Without a finish callback this case falls through to the test below and shows the plain
    // page.
    if (destination == SignupAccessV2::Destination::existingAccount && m_finish) {
        // Nothing of the sign-up is left: the library opens.
        QCoro::Task<void> finishing = m_finish(account);
        co_await std::move(finishing);
        co_return;
    }
    // An empty destination also differs from verification, so it leads to the plain page too. Only
    // an account still held at verification keeps the current page.
    if (destination != SignupAccessV2::Destination::verification) {
        m_stack->setCurrentWidget(m_plain);
    }
}

} // namespace quillary
