/*
 * Keeps the draft of the deferred sign-up in step with the disk and the service. An operation that
 * needs the service marks the coordinator busy, awaits the answer, and checks after the suspension
 * that the coordinator still exists and the caller has not cancelled before it touches any member.
 * An answer is checked against the account or revision that was sent before it is taken over;
 * changed answers are then signalled and saved. While the draft has no account, advancing stays
 * local: the new step goes to disk and no request is made.
 */
#include "app/model/NativeSignupCoordinatorV2.h"

#include "api/APIClient.h"
#include "api/APIError.h"
#include "platform/Clock.h"

#include <QPointer>

namespace quillary {

namespace {

// Clears busy on every way out of a guarded operation, while the coordinator still exists.
template <typename Coordinator>
struct BusyScope {
    QPointer<Coordinator> owner;
    std::function<void()> release;
    ~BusyScope()
    {
        // `release` captures the raw coordinator pointer, so it must not run once the QPointer has
        // gone null.
        if (owner) {
            release();
        }
    }
};

// A free function because after a suspension the coordinator may be destroyed, and then no member
// may be called. It therefore has to come before requireCurrent after every co_await.
void requireAlive(const QObject *self, const CancelToken &cancel)
{
    if (!self || cancel.isCancelled()) {
        throw CancelledError();
    }
}

} // namespace

QString SignupError::userText() const
{
    switch (m_kind) {
    case Kind::accountChanged:
        return QStringLiteral("The signed-in account changed. Please restart signup for this account.");
    case Kind::unverified:
        return QStringLiteral("Verify your email before continuing.");
    case Kind::operationInProgress:
        return QStringLiteral("Please wait for the current step to finish.");
    }
    // Reached only for a value outside the enumeration; the switch has no default, so compilers
    // can warn when a new kind lacks a text.
    return {};
}

NativeSignupCoordinatorV2::Operations NativeSignupCoordinatorV2::Operations::through(APIClient &api)
{
    // The lambdas hold a QPointer, so a client destroyed before the call ends in CancelledError.
    // They are not coroutines themselves: they hand back the client's task, and no capture is read
    // after a suspension.
    QPointer<APIClient> client(&api);
    Operations operations;
    operations.fetchSnapshot = [client]() -> QCoro::Task<OnboardingSnapshotV2> {
        if (!client) {
            throw CancelledError();
        }
        return client->fetchOnboardingV2();
    };
    operations.fetchAccess = [client](QUuid account) -> QCoro::Task<SignupAccessV2> {
        if (!client) {
            throw CancelledError();
        }
        return client->fetchOnboardingAccessV2(account);
    };
    operations.saveProgress = [client](OnboardingProgressV2 progress, QUuid account) -> QCoro::Task<OnboardingProgressV2> {
        if (!client) {
            throw CancelledError();
        }
        return client->saveOnboardingV2(std::move(progress), account);
    };
    return operations;
}

NativeSignupCoordinatorV2::NativeSignupCoordinatorV2(NativeSignupDraftStoreV2 store, Operations operations, Clock &clock,
                                                     QObject *parent)
    : QObject(parent)
    , m_store(std::move(store))
    , m_operations(std::move(operations))
    , m_clock(clock)
{
    // One reading of the clock serves both the load and a new draft, so both use the same instant.
    const QDateTime now = m_clock.now();
    std::optional<NativeSignupDraftV2> loaded = m_store.load(now);
    m_draft = loaded ? *loaded : NativeSignupDraftV2::fresh(now);
}

void NativeSignupCoordinatorV2::setDraft(const NativeSignupDraftV2 &draft)
{
    m_draft = draft;
    Q_EMIT draftChanged();
}

void NativeSignupCoordinatorV2::setBusy(bool busy)
{
    if (m_busy != busy) {
        m_busy = busy;
        Q_EMIT busyChanged(busy);
    }
}

void NativeSignupCoordinatorV2::setDecision(std::optional<SignupAccessV2> access)
{
    // Copies the destination out before `access` is moved from on the next line; the two members
    // are always set together. The signal goes out even when the value is unchanged.
    m_destination = access ? std::optional(access->destination) : std::nullopt;
    m_access = std::move(access);
    Q_EMIT destinationChanged();
}

void NativeSignupCoordinatorV2::saveDraft()
{
    m_store.save(m_draft, m_clock.now());
}

void NativeSignupCoordinatorV2::requireCurrent(const QUuid &token, const CancelToken &cancel) const
{
    if (m_generation != token || cancel.isCancelled()) {
        throw CancelledError();
    }
}

QCoro::Task<void> NativeSignupCoordinatorV2::reconcileAccount(std::optional<QUuid> expected, CancelToken cancel)
{
    if (m_busy) {
        throw SignupError(SignupError::Kind::operationInProgress);
    }
    QPointer<NativeSignupCoordinatorV2> self(this);
    setBusy(true);
    const QUuid token = m_generation;
    // Declared after setBusy(true), so each throw below, as well as the normal end, clears busy
    // again.
    BusyScope<NativeSignupCoordinatorV2> scope{self, [this, token] {
                                                   if (m_generation == token) {
                                                       setBusy(false);
                                                   }
                                               }};

    QCoro::Task<OnboardingSnapshotV2> snapshotRequest = m_operations.fetchSnapshot();
    const OnboardingSnapshotV2 snapshot = co_await std::move(snapshotRequest);
    requireAlive(self, cancel);
    requireCurrent(token, cancel);
    // An already linked draft may not move to another account, even when the caller gave no
    // `expected`.
    if ((expected && *expected != snapshot.userId) || (m_draft.accountID && *m_draft.accountID != snapshot.userId)) {
        throw SignupError(SignupError::Kind::accountChanged);
    }

    QCoro::Task<SignupAccessV2> accessRequest = m_operations.fetchAccess(snapshot.userId);
    const SignupAccessV2 access = co_await std::move(accessRequest);
    requireAlive(self, cancel);
    requireCurrent(token, cancel);
    if (access.userId != snapshot.userId) {
        throw SignupError(SignupError::Kind::accountChanged);
    }

    const bool newLink = !m_draft.accountID.has_value();
    // Copied after both requests, so answers that pages set during the wait are part of `next`.
    NativeSignupDraftV2 next = m_draft;
    if (snapshot.progress) {
        const OnboardingProgressV2 &server = *snapshot.progress;
        // On a first link any saved server answers win, even over a higher local revision: local 3
        // and server 2 takes the server's. A server revision of 0 leaves the local answers in
        // place. Once linked, only a newer server copy wins, so 5 against 5 keeps the local one.
        const bool takeOver = (newLink && server.revision > 0) || next.progress.revision < server.revision;
        if (takeOver) {
            // The service's copy must fit the draft, or every later save of it would fail.
            if (!NativeSignupLimits::progressFits(server)) {
                throw SignupError(SignupError::Kind::accountChanged);
            }
            next.progress = server;
        }
        // Set whenever the service holds progress, whether or not its answers were taken over.
        next.introduced = true;
    }
    next.accountID = snapshot.userId;
    // The draft must be replaced before saveDraft, which writes m_draft.
    setDraft(next);
    setDecision(access);
    saveDraft();
}

QCoro::Task<void> NativeSignupCoordinatorV2::advance(OnboardingProgressV2::Step step, CancelToken cancel)
{
    if (m_busy) {
        throw SignupError(SignupError::Kind::operationInProgress);
    }
    cancel.throwIfCancelled();
    {
        NativeSignupDraftV2 pruned = m_draft;
        pruned.progress.pruneTimeLoss();
        // Skips the draftChanged signal when pruning removed nothing. A pruned draft stays in
        // memory even if the name check below throws.
        if (!(pruned == m_draft)) {
            setDraft(pruned);
        }
    }
    if ((step == OnboardingProgressV2::Step::account || step == OnboardingProgressV2::Step::welcome)
        && !m_draft.progress.isReadyForAccount()) {
        // Raised locally in the form of a service error; nothing has been saved or sent at this
        // point.
        throw APIError::http(400, QStringLiteral("Please add your name before continuing."));
    }

    // This branch never suspends, so it needs no busy guard. If the write fails the old step is
    // put back, and draftChanged is sent only after the write succeeded.
    if (!m_draft.accountID) {
        const OnboardingProgressV2::Step before = m_draft.progress.step;
        m_draft.progress.step = step;
        try {
            saveDraft();
        } catch (...) {
            m_draft.progress.step = before;
            throw;
        }
        Q_EMIT draftChanged();
        co_return;
    }

    QPointer<NativeSignupCoordinatorV2> self(this);
    setBusy(true);
    const QUuid token = m_generation;
    BusyScope<NativeSignupCoordinatorV2> scope{self, [this, token] {
                                                   if (m_generation == token) {
                                                       setBusy(false);
                                                   }
                                               }};
    // Writes the answers before the request, still with the old step. If the request fails, the
    // disk holds the answers and the step that was last confirmed.
    saveDraft();
    OnboardingProgressV2 outgoing = m_draft.progress;
    // Only the outgoing copy carries the new step; m_draft gets it with the service's answer.
    outgoing.step = step;
    const QUuid account = *m_draft.accountID;
    const qint64 sentRevision = outgoing.revision;

    QCoro::Task<OnboardingProgressV2> request = m_operations.saveProgress(outgoing, account);
    const OnboardingProgressV2 stored = co_await std::move(request);
    requireAlive(self, cancel);
    requireCurrent(token, cancel);
    // setDraft does not look at busy, so the draft may have been replaced during the wait and now
    // name another account or none.
    if (m_draft.accountID != account) {
        throw CancelledError();
    }
    // The revision must grow by exactly one: after sending 4 only 5 is accepted. A 4 or a 6 is
    // refused and the local draft stays as it was.
    if (stored.version != 2 || stored.revision != sentRevision + 1 || !NativeSignupLimits::progressFits(stored)) {
        throw SignupError(SignupError::Kind::accountChanged);
    }
    // Taking the whole copy also brings the new revision, which the next advance sends and counts
    // from.
    m_draft.progress = stored;
    Q_EMIT draftChanged();
    saveDraft();
}

QCoro::Task<void> NativeSignupCoordinatorV2::refreshAccess(CancelToken cancel)
{
    if (m_busy) {
        throw SignupError(SignupError::Kind::operationInProgress);
    }
    if (!m_draft.accountID) {
        throw SignupError(SignupError::Kind::unverified);
    }
    QPointer<NativeSignupCoordinatorV2> self(this);
    setBusy(true);
    // Drops the old decision before asking, so no destination is offered during the request, and
    // none remains if it fails.
    setDecision(std::nullopt);
    const QUuid token = m_generation;
    BusyScope<NativeSignupCoordinatorV2> scope{self, [this, token] {
                                                   if (m_generation == token) {
                                                       setBusy(false);
                                                   }
                                               }};
    const QUuid account = *m_draft.accountID;
    QCoro::Task<SignupAccessV2> request = m_operations.fetchAccess(account);
    const SignupAccessV2 access = co_await std::move(request);
    requireAlive(self, cancel);
    requireCurrent(token, cancel);
    if (m_draft.accountID != account) {
        throw CancelledError();
    }
    // The answer must name the account that was asked about; otherwise the decision stays empty.
    if (access.userId != account) {
        throw SignupError(SignupError::Kind::accountChanged);
    }
    setDecision(access);
}

QCoro::Task<void> NativeSignupCoordinatorV2::leaveImportOffer(CancelToken cancel)
{
    QPointer<NativeSignupCoordinatorV2> self(this);
    QCoro::Task<void> moving = advance(OnboardingProgressV2::Step::welcome, cancel);
    co_await std::move(moving);
    // advance has its own checks, but the coordinator can also go away before this coroutine
    // resumes, so its pointer is tested again.
    if (!self) {
        throw CancelledError();
    }
    // Cleared only after advance succeeded; if it throws, the offer is still pending and can be
    // left again.
    m_draft.importPending = false;
    Q_EMIT draftChanged();
    saveDraft();
}

} // namespace quillary
