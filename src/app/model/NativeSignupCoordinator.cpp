/*
 * Takes a signup draft from the account check to the onboarding questions and keeps it in step
 * with the service's copy. resume() builds a coordinator from the signed-in account, while
 * reconcileAccount() ties an existing draft to it; refreshAccess() and advance() refuse to run
 * before the draft has an account id. The three member operations share one busy flag through
 * begin(), so they never overlap. After each wait they check that the object still lives, that
 * nothing was cancelled and that m_generation is unchanged, and only then touch the draft.
 */
#include "app/model/NativeSignupCoordinator.h"

#include "api/APIClient.h"
#include "platform/Clock.h"

#include <QPointer>

namespace quillary {

namespace {

// Must come first after a wait: the coordinator may have been destroyed meanwhile, and
// requireCurrent() already reads a member.
void requireLiving(const QObject *self, const CancelToken &cancel)
{
    if (!self || cancel.isCancelled()) {
        throw CancelledError();
    }
}

} // namespace

NativeSignupCoordinator::Operations NativeSignupCoordinator::Operations::through(APIClient &api)
{
    // The pointer turns null when the client is destroyed, and a later call then ends as
    // cancelled. The lambdas are plain functions that hand on the client's task, so this throw
    // happens at the call, before anything is awaited.
    QPointer<APIClient> client(&api);
    Operations operations;
    operations.fetchAccess = [client](QUuid account) -> QCoro::Task<SignupAccess> {
        if (!client) {
            throw CancelledError();
        }
        return client->fetchOnboardingAccess(account);
    };
    operations.fetchSnapshot = [client]() -> QCoro::Task<OnboardingSnapshot> {
        if (!client) {
            throw CancelledError();
        }
        return client->fetchOnboarding();
    };
    operations.saveProgress = [client](OnboardingProgress progress, QUuid account) -> QCoro::Task<OnboardingProgress> {
        if (!client) {
            throw CancelledError();
        }
        return client->saveOnboarding(std::move(progress), account);
    };
    return operations;
}

NativeSignupCoordinator::NativeSignupCoordinator(NativeSignupDraftStore store, std::optional<QUuid> account,
                                                 Operations operations, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_store(std::move(store))
    , m_operations(std::move(operations))
    , m_clock(clock)
{
    const QDateTime now = m_clock.now();
    std::optional<NativeSignupDraft> loaded = m_store.load(account, now);
    // When the store has no draft for this account, a fresh one takes its place, so m_draft is
    // always filled.
    m_draft = loaded ? *loaded : NativeSignupDraft::fresh(now);
}

QCoro::Task<std::unique_ptr<NativeSignupCoordinator>> NativeSignupCoordinator::resume(NativeSignupDraftStore store,
                                                                                      Operations operations,
                                                                                      Clock &clock, CancelToken cancel)
{
    cancel.throwIfCancelled();
    QCoro::Task<OnboardingSnapshot> snapshotRequest = operations.fetchSnapshot();
    const OnboardingSnapshot snapshot = co_await std::move(snapshotRequest);
    cancel.throwIfCancelled();
    QCoro::Task<SignupAccess> accessRequest = operations.fetchAccess(snapshot.userId);
    const SignupAccess access = co_await std::move(accessRequest);
    cancel.throwIfCancelled();
    if (access.userId != snapshot.userId || !snapshot.email || snapshot.email->isEmpty()) {
        throw SignupError(SignupError::Kind::accountChanged);
    }

    auto coordinator = std::make_unique<NativeSignupCoordinator>(std::move(store), snapshot.userId,
                                                                 std::move(operations), clock);
    NativeSignupDraft draft = coordinator->m_draft;
    // Read before accountID is overwritten on the next line; afterwards the comparison would
    // always be true.
    const bool storedForAccount = draft.accountID == snapshot.userId;
    draft.accountID = snapshot.userId;
    draft.email = *snapshot.email;
    draft.stage = NativeSignupDraft::Stage::questionnaire;
    // A draft already stored for this account yields only to a higher revision: at 4 it is kept
    // against the service's 4 and replaced by 5. A draft not tied to the account yields to
    // whatever revision the service has.
    if (snapshot.progress && (!storedForAccount || draft.progress.revision < snapshot.progress->revision)) {
        // The service's copy must fit the draft, or every later save of it would fail.
        if (!NativeSignupLimits::progressFits(*snapshot.progress)) {
            throw SignupError(SignupError::Kind::accountChanged);
        }
        draft.progress = *snapshot.progress;
    }
    // Set directly, without signals: the coordinator has not been handed out yet, so nobody can be
    // listening.
    coordinator->m_draft = draft;
    coordinator->m_destination = access.destination;
    coordinator->saveDraft();
    co_return coordinator;
}

void NativeSignupCoordinator::setDraft(const NativeSignupDraft &draft)
{
    m_draft = draft;
    Q_EMIT draftChanged();
}

void NativeSignupCoordinator::setBusy(bool busy)
{
    if (m_busy != busy) {
        m_busy = busy;
        Q_EMIT busyChanged(busy);
    }
}

void NativeSignupCoordinator::setDestination(std::optional<SignupAccess::Destination> destination)
{
    m_destination = destination;
    Q_EMIT destinationChanged();
}

void NativeSignupCoordinator::saveDraft()
{
    m_store.save(m_draft, m_clock.now());
}

void NativeSignupCoordinator::requireCurrent(const QUuid &token, const CancelToken &cancel) const
{
    if (m_generation != token || cancel.isCancelled()) {
        throw CancelledError();
    }
}

std::shared_ptr<void> NativeSignupCoordinator::begin(const CancelToken &cancel)
{
    // Checked before the flag is set and the guard exists, so a refused call cannot clear the flag
    // of the running one.
    if (m_busy) {
        throw SignupError(SignupError::Kind::operationInProgress);
    }
    cancel.throwIfCancelled();
    setBusy(true);
    QPointer<NativeSignupCoordinator> self(this);
    const QUuid token = m_generation;
    // A shared_ptr runs its deleter even for a null pointer, so the flag is released when the
    // caller's coroutine ends, by return or by exception. If the generation has moved on, the flag
    // is left alone, as it may belong to a newer operation.
    return std::shared_ptr<void>(nullptr, [self, token](void *) {
        if (self && self->m_generation == token) {
            self->setBusy(false);
        }
    });
}

QCoro::Task<void> NativeSignupCoordinator::reconcileAccount(CancelToken cancel)
{
    const std::shared_ptr<void> guard = begin(cancel);
    QPointer<NativeSignupCoordinator> self(this);
    const QUuid token = m_generation;

    QCoro::Task<OnboardingSnapshot> snapshotRequest = m_operations.fetchSnapshot();
    const OnboardingSnapshot snapshot = co_await std::move(snapshotRequest);
    requireLiving(self, cancel);
    requireCurrent(token, cancel);
    // Both sides are compared in lower case, and spaces around the typed email are ignored. A
    // service answer without an email counts as another account.
    const QString typed = m_draft.email.trimmed().toLower();
    if (!snapshot.email || snapshot.email->toLower() != typed) {
        throw SignupError(SignupError::Kind::accountChanged);
    }
    if (m_draft.accountID && *m_draft.accountID != snapshot.userId) {
        throw SignupError(SignupError::Kind::accountChanged);
    }

    QCoro::Task<SignupAccess> accessRequest = m_operations.fetchAccess(snapshot.userId);
    const SignupAccess access = co_await std::move(accessRequest);
    requireLiving(self, cancel);
    requireCurrent(token, cancel);
    if (access.userId != snapshot.userId) {
        throw SignupError(SignupError::Kind::accountChanged);
    }

    NativeSignupDraft next = m_draft;
    // Equal revisions keep the local answers. The fit is tested before the first change, so a
    // refusal leaves draft, destination and stored copy as they were.
    const bool takeOver = snapshot.progress && next.progress.revision < snapshot.progress->revision;
    if (takeOver && !NativeSignupLimits::progressFits(*snapshot.progress)) {
        throw SignupError(SignupError::Kind::accountChanged);
    }
    next.accountID = snapshot.userId;
    setDestination(access.destination);
    if (takeOver) {
        next.progress = *snapshot.progress;
    }
    next.stage = NativeSignupDraft::Stage::questionnaire;
    setDraft(next);
    saveDraft();
}

QCoro::Task<void> NativeSignupCoordinator::refreshAccess(CancelToken cancel)
{
    // begin() tests this again, but doing it here first lets a busy or cancelled call report that
    // rather than a missing account.
    if (m_busy) {
        throw SignupError(SignupError::Kind::operationInProgress);
    }
    cancel.throwIfCancelled();
    if (!m_draft.accountID) {
        throw SignupError(SignupError::Kind::unverified);
    }
    const std::shared_ptr<void> guard = begin(cancel);
    QPointer<NativeSignupCoordinator> self(this);
    const QUuid token = m_generation;
    // The old destination is cleared before asking, so it stays empty if the request fails.
    setDestination(std::nullopt);
    const QUuid account = *m_draft.accountID;
    QCoro::Task<SignupAccess> request = m_operations.fetchAccess(account);
    const SignupAccess access = co_await std::move(request);
    requireLiving(self, cancel);
    requireCurrent(token, cancel);
    // The draft may have moved to another account during the wait, and this answer speaks for the
    // earlier one.
    if (m_draft.accountID != account) {
        throw CancelledError();
    }
    if (access.userId != account) {
        throw SignupError(SignupError::Kind::accountChanged);
    }
    setDestination(access.destination);
}

QCoro::Task<void> NativeSignupCoordinator::advance(OnboardingProgress::Step step, CancelToken cancel)
{
    if (m_busy) {
        throw SignupError(SignupError::Kind::operationInProgress);
    }
    cancel.throwIfCancelled();
    if (!m_draft.accountID) {
        throw SignupError(SignupError::Kind::unverified);
    }
    const std::shared_ptr<void> guard = begin(cancel);
    QPointer<NativeSignupCoordinator> self(this);
    const QUuid token = m_generation;
    // Saved before the request, so the current answers are on disk even if the service cannot take
    // them.
    saveDraft();
    OnboardingProgress outgoing = m_draft.progress;
    // Only the outgoing copy gets the new step. The draft stays on its old step until the
    // service's answer replaces its progress, so a failed save does not move the user on.
    outgoing.step = step;
    const QUuid account = *m_draft.accountID;
    QCoro::Task<OnboardingProgress> request = m_operations.saveProgress(outgoing, account);
    const OnboardingProgress stored = co_await std::move(request);
    requireLiving(self, cancel);
    requireCurrent(token, cancel);
    if (m_draft.accountID != account) {
        throw CancelledError();
    }
    // The service's copy replaces the draft's answers: it must fit the draft, or every later
    // save would be refused.
    if (!NativeSignupLimits::progressFits(stored)) {
        throw SignupError(SignupError::Kind::accountChanged);
    }
    m_draft.progress = stored;
    Q_EMIT draftChanged();
    saveDraft();
}

} // namespace quillary
