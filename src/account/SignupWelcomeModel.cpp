/*
 * Drives the notes offer and the welcome page without knowing which sign-up flow is running. Each
 * coordinator is wrapped in the same set of functions, and the model calls those. Actions that
 * talk to the service run as coroutines through the page state's perform, while opening the import
 * overlay just sets values on that state. The page state also remembers whether the staged notes
 * were delivered, which decides if entering the library uploads them.
 */
#include "account/SignupWelcomeModel.h"

#include "api/APIError.h"
#include "app/model/NativeSignupCoordinator.h"
#include "app/model/NativeSignupCoordinatorV2.h"

#include <QFileInfo>
#include <QPointer>

namespace quillary {

SignupNotesFlow SignupNotesFlow::of(NativeSignupCoordinatorV2 &coordinator)
{
    // The functions keep this pointer, so the coordinator must outlive the flow and whatever holds
    // a copy of it.
    NativeSignupCoordinatorV2 *c = &coordinator;
    SignupNotesFlow flow;
    flow.watch = [c](QObject *context, std::function<void()> changed) {
        // Passing the context object ends these connections when it is destroyed, so `changed` is
        // not called on a dead receiver.
        QObject::connect(c, &NativeSignupCoordinatorV2::draftChanged, context, changed);
        QObject::connect(c, &NativeSignupCoordinatorV2::busyChanged, context, changed);
        QObject::connect(c, &NativeSignupCoordinatorV2::destinationChanged, context, changed);
    };
    flow.accountID = [c] { return c->draft().accountID; };
    flow.flowID = [c] { return c->draft().flowID; };
    flow.busy = [c] { return c->busy(); };
    flow.atWelcome = [c] { return c->destination() == SignupAccessV2::Destination::welcome; };
    flow.refreshAccess = [c](CancelToken cancel) { return c->refreshAccess(cancel); };
    flow.advanceToComplete = [c](CancelToken cancel) {
        return c->advance(OnboardingProgressV2::Step::complete, cancel);
    };
    flow.leaveOffer = [c](CancelToken cancel) { return c->leaveImportOffer(cancel); };
    return flow;
}

SignupNotesFlow SignupNotesFlow::of(NativeSignupCoordinator &coordinator)
{
    NativeSignupCoordinator *c = &coordinator;
    SignupNotesFlow flow;
    flow.watch = [c](QObject *context, std::function<void()> changed) {
        QObject::connect(c, &NativeSignupCoordinator::draftChanged, context, changed);
        QObject::connect(c, &NativeSignupCoordinator::busyChanged, context, changed);
        QObject::connect(c, &NativeSignupCoordinator::destinationChanged, context, changed);
    };
    flow.accountID = [c] { return c->draft().accountID; };
    flow.flowID = [c] { return c->draft().flowID; };
    flow.busy = [c] { return c->busy(); };
    flow.atWelcome = [c] { return c->destination() == SignupAccess::Destination::welcome; };
    flow.refreshAccess = [c](CancelToken cancel) { return c->refreshAccess(cancel); };
    flow.advanceToComplete = [c](CancelToken cancel) { return c->advance(OnboardingProgress::Step::complete, cancel); };
    flow.leaveOffer = [c](CancelToken cancel) { return c->advance(OnboardingProgress::Step::welcome, cancel); };
    // Set for this flow alone; the model tests the function before calling it.
    flow.back = [c](CancelToken cancel) { return c->advance(OnboardingProgress::Step::friction, cancel); };
    return flow;
}

SignupWelcomeModel::SignupWelcomeModel(SignupNotesFlow flow, NativeSignupPageState &state, Services services,
                                       QObject *parent)
    : QObject(parent)
    , m_flow(std::move(flow))
    , m_state(state)
    , m_services(std::move(services))
{
    if (m_flow.watch) {
        m_flow.watch(this, [this] { Q_EMIT changed(); });
    }
    connect(&m_state, &NativeSignupPageState::changed, this, &SignupWelcomeModel::changed);
}

// Ties the import to the current account and flow. Returns false without an account, or with a
// message on the page when the store cannot be made; callers open the overlay on true.
bool SignupWelcomeModel::prepare()
{
    const std::optional<QUuid> account = m_flow.accountID();
    if (!account) {
        return false;
    }
    const QUuid flowID = m_flow.flowID();
    std::optional<SignupNotesStageStore> store;
    try {
        store = m_services.stageStore(*account, flowID);
    } catch (...) {
        m_state.setMessage(QString::fromUtf8(NativeSignupPageState::kPrepareImportFailedText));
        return false;
    }
    m_state.setImportContext({*account, flowID, *store});
    return true;
}

void SignupWelcomeModel::prepareNotesImport()
{
    if (prepare()) {
        m_state.setShowImport(true);
    }
}

void SignupWelcomeModel::reviewNotesImport()
{
    if (prepare()) {
        // Cleared after prepare has succeeded, so a failed attempt leaves the delivered mark as it
        // was. With the mark cleared, enterLibrary uploads the staged file again.
        m_state.setImported(false);
        m_state.setShowImport(true);
    }
}

void SignupWelcomeModel::closeNotesImport()
{
    m_state.setShowImport(false);
    if (m_flow.atWelcome()) {
        return;
    }
    leaveOffer();
}

void SignupWelcomeModel::leaveOffer()
{
    m_state.perform(m_flow.leaveOffer);
}

void SignupWelcomeModel::back()
{
    if (m_flow.back) {
        m_state.perform(m_flow.back);
    }
}

void SignupWelcomeModel::enter()
{
    // The model may be destroyed while the run is suspended. The coroutine is a static function
    // taking the guarded pointer by value, so the pointer lives in the coroutine's own frame and
    // can be tested after each wait.
    QPointer<SignupWelcomeModel> self(this);
    m_state.perform([self](CancelToken cancel) { return enterLibrary(self, cancel); });
}

QCoro::Task<void> SignupWelcomeModel::enterLibrary(QPointer<SignupWelcomeModel> self, CancelToken cancel)
{
    if (!self) {
        throw CancelledError();
    }
    const std::optional<QUuid> account = self->m_flow.accountID();
    if (!account) {
        throw APIError::unauthorized();
    }
    // The account was copied out beforehand and stays the same for the whole run, even if the
    // draft changes during a wait.
    co_await self->m_flow.refreshAccess(cancel);
    if (!self) {
        throw CancelledError();
    }
    cancel.throwIfCancelled();
    // The service now wants another step, so the run ends without an error and nothing is
    // delivered or completed.
    if (!self->m_flow.atWelcome()) {
        co_return;
    }
    const QUuid flowID = self->m_flow.flowID();
    const SignupNotesStageStore store = self->m_services.stageStore(*account, flowID);
    // Without a staged file there is nothing to deliver, and the run goes straight on to
    // completing the progress.
    if (QFileInfo::exists(store.filePath()) && !self->m_state.imported()) {
        self->m_state.setMessage(QString::fromUtf8(kDeliveringText));
        // Made anew for every run: it refuses a second delivery while its own one runs.
        SignupNotesDelivery delivery(store, self->m_services.upload, self->m_services.clock);
        co_await delivery.deliver(*account, flowID, cancel);
        if (!self) {
            throw CancelledError();
        }
        // Set once delivery has returned. If completing the progress then fails, the next run
        // skips the upload; if delivery itself throws, the mark stays unset and the next run tries
        // it again.
        self->m_state.setImported(true);
    }
    co_await self->m_flow.advanceToComplete(cancel);
    if (!self) {
        throw CancelledError();
    }
    // A run cancelled during the last step must not go on to leave sign-up.
    cancel.throwIfCancelled();
    co_await self->m_services.finish(*account);
}

} // namespace quillary
