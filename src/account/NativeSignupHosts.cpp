/*
 * Prepares the coordinator of a sign-up flow behind a status page, then puts the flow's content in
 * its place. The first show starts prepare(), which awaits the subclass's build() and then calls
 * its makeContent(); the status page's retry runs the same path again. Progress and failure reach
 * the screen through m_preparing and m_error, which refresh() passes on. The router picks one of
 * the two hosts when it is constructed.
 */
#include "account/NativeSignupHosts.h"

#include "platform/QuillaryError.h"
#include "account/SignupStatusPage.h"
#include "api/APIError.h"
#include "app/model/NativeSignupDraftStore.h"
#include "platform/Clock.h"

#include <QFileInfo>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace quillary {

namespace {

// Rethrowing is how the type behind an exception_ptr is found. The pointer must not be null, which
// both callers ensure by passing one they have just caught.
bool isUnauthorized(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &api) {
        return api.kind() == APIError::Kind::unauthorized;
    } catch (...) {
        return false;
    }
}

} // namespace

NativeSignupHostBase::NativeSignupHostBase(std::function<void()> signIn, NativeSignupFinish finish,
                                           NativeSignupEnvironment environment, QWidget *parent)
    : QWidget(parent)
    , m_signIn(std::move(signIn))
    , m_finish(std::move(finish))
    , m_environment(std::move(environment))
{
    m_stack = new QStackedLayout(this);
    m_status = new SignupStatusPage(this);
    m_stack->addWidget(m_status);
    connect(m_status, &SignupStatusPage::tryAgain, this, [this] { QCoro::Task<void> again = prepare(); });
    connect(m_status, &SignupStatusPage::backToSignIn, this, &NativeSignupHostBase::signIn);
    // Only the status is shown here. Preparing has to wait, because build() and makeContent()
    // belong to the subclass, which does not exist yet while this constructor runs.
    refresh();
}

NativeSignupHostBase::~NativeSignupHostBase()
{
    // A preparation still waiting on the service ends without touching this host.
    m_leaving.cancel();
    // The pages go first: a page that leaves reads and saves the draft through the coordinator,
    // a child made before them that would otherwise be deleted before them.
    delete m_content;
    delete m_status;
}

void NativeSignupHostBase::signIn()
{
    if (m_signIn) {
        m_signIn();
    }
}

void NativeSignupHostBase::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Qt sends a show event each time the widget reappears. The flag limits this to the first, so
    // hiding and showing again does not repeat a failed attempt.
    if (!m_appeared) {
        m_appeared = true;
        QCoro::Task<void> first = prepare();
    }
}

void NativeSignupHostBase::refresh()
{
    m_status->show(m_preparing, m_error);
    Q_EMIT stateChanged();
}

QCoro::Task<void> NativeSignupHostBase::prepare()
{
    // A second press of the retry button during a preparation ends here, so two builds never
    // overlap.
    if (ready() || m_preparing) {
        co_return;
    }
    QPointer<NativeSignupHostBase> self(this);
    m_preparing = true;
    refresh();
    std::exception_ptr failure;
    try {
        QCoro::Task<void> building = build(m_leaving.token());
        co_await std::move(building);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    // Three ways out: content on success, a message on a real failure, and for a cancellation
    // neither, leaving m_error as it was.
    if (!failure && ready()) {
        m_error.reset();
        m_content = makeContent();
        m_stack->addWidget(m_content);
        m_stack->setCurrentWidget(m_content);
    } else if (failure && !isCancellation(failure)) {
        m_error = QString::fromUtf8(kResumeFailedText);
    }
    // Cleared after the content is in place, so listeners to stateChanged find the finished state.
    m_preparing = false;
    refresh();
}

NativeSignupHostV2::NativeSignupHostV2(std::function<void()> signIn, NativeSignupFinish finish,
                                       NativeSignupEnvironment environment, QWidget *parent)
    : NativeSignupHostBase(std::move(signIn), std::move(finish), std::move(environment), parent)
{
}

QCoro::Task<void> NativeSignupHostV2::build(CancelToken leaving)
{
    QPointer<NativeSignupHostV2> self(this);
    const QString firstDraft = m_environment.draftFile();
    const NativeSignupDraftStoreV2 store{QFileInfo(firstDraft).absolutePath() + QStringLiteral("/draft-v2.json")};
    // Owned here until accepted, so every throw below also destroys the half-prepared coordinator.
    auto coordinator = std::make_unique<NativeSignupCoordinatorV2>(store, m_environment.operationsV2(),
                                                                   m_environment.clockOrShared());
    try {
        QCoro::Task<void> reconciling = coordinator->reconcileAccount(std::nullopt, leaving);
        co_await std::move(reconciling);
    } catch (...) {
        // A visitor who has no account yet goes on with the draft on this computer.
        const std::exception_ptr failure = std::current_exception();
        // Both halves count. A refused session with an account in the draft is still a failure,
        // and prepare() then shows its message.
        if (!isUnauthorized(failure) || coordinator->draft().accountID) {
            throw;
        }
    }
    if (!self || leaving.isCancelled()) {
        throw CancelledError();
    }
    // The parent is set before release(), so there is no moment without an owner.
    coordinator->setParent(this);
    m_coordinator = coordinator.release();
}

QWidget *NativeSignupHostV2::makeContent()
{
    const auto &factory = NativeSignupContentFactories::installed().deferred;
    // The assertion vanishes in release builds, so installing the contents first is a precondition
    // of this call. So is a finished build(), since m_coordinator is dereferenced untested.
    Q_ASSERT_X(factory, "NativeSignupHostV2", "the sign-up contents are installed before a host prepares");
    return factory(*m_coordinator, [this] { signIn(); }, m_finish, this);
}

NativeSignupHost::NativeSignupHost(std::function<void()> signIn, NativeSignupFinish finish,
                                   NativeSignupEnvironment environment, QWidget *parent)
    : NativeSignupHostBase(std::move(signIn), std::move(finish), std::move(environment), parent)
{
}

// A draft with an account is resumed through the service; without one, the coordinator is made at
// once and nothing is awaited.
QCoro::Task<void> NativeSignupHost::build(CancelToken leaving)
{
    QPointer<NativeSignupHost> self(this);
    Clock &clock = m_environment.clockOrShared();
    const NativeSignupDraftStore store{m_environment.draftFile()};
    std::optional<NativeSignupDraft> stored = store.loadForResume(clock.now());
    std::unique_ptr<NativeSignupCoordinator> coordinator;
    if (stored && stored->accountID) {
        std::exception_ptr failure;
        try {
            QCoro::Task<std::unique_ptr<NativeSignupCoordinator>> resuming =
                NativeSignupCoordinator::resume(store, m_environment.operationsV1(), clock, leaving);
            coordinator = co_await std::move(resuming);
        } catch (...) {
            failure = std::current_exception();
        }
        // Comes before any reaction to the failure, so a host that is going away does not rewrite
        // the draft file.
        if (!self || leaving.isCancelled()) {
            throw CancelledError();
        }
        if (failure) {
            // Other failures leave the stored draft as it is, so a retry can resume the same
            // account.
            if (!isUnauthorized(failure)) {
                std::rethrow_exception(failure);
            }
            // The service no longer takes the session: the sign-up starts again at the e-mail
            // step, with the answers kept.
            NativeSignupDraft restart = *stored;
            // Clearing the account matters as much as the stage: with it still set and no
            // destination, the flow would show the checking page and not the e-mail page.
            restart.accountID.reset();
            restart.stage = NativeSignupDraft::Stage::email;
            // The coordinator made next is given the store and not this draft, so the save has to
            // come first.
            store.save(restart, clock.now());
            coordinator = std::make_unique<NativeSignupCoordinator>(store, std::nullopt, m_environment.operationsV1(), clock);
        }
    } else {
        coordinator = std::make_unique<NativeSignupCoordinator>(store, std::nullopt, m_environment.operationsV1(), clock);
    }
    coordinator->setParent(this);
    m_coordinator = coordinator.release();
}

QWidget *NativeSignupHost::makeContent()
{
    const auto &factory = NativeSignupContentFactories::installed().first;
    Q_ASSERT_X(factory, "NativeSignupHost", "the sign-up contents are installed before a host prepares");
    return factory(*m_coordinator, [this] { signIn(); }, m_finish, this);
}

NativeSignupRouterHost::NativeSignupRouterHost(std::function<void()> signIn, NativeSignupFinish finish,
                                               NativeSignupEnvironment environment, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Calling an empty std::function throws, so it is tested first; unset means the classic flow.
    // The answer is read before the environment is moved away, and a later change of the setting
    // does not switch this host.
    const bool deferred = environment.deferredSignupEnabled && environment.deferredSignupEnabled();
    if (deferred) {
        m_host = new NativeSignupHostV2(std::move(signIn), std::move(finish), std::move(environment), this);
    } else {
        m_host = new NativeSignupHost(std::move(signIn), std::move(finish), std::move(environment), this);
    }
    layout->addWidget(m_host);
}

} // namespace quillary
