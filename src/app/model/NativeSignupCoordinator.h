#pragma once

#include "app/model/NativeSignupCoordinatorV2.h"

namespace quillary {

// The state of the first sign-up flow: the e-mail address is proven before the questionnaire,
// so the draft names its account before any answer goes to the service. Same guards as the
// deferred flow: one service operation at a time, late answers dropped.
class NativeSignupCoordinator : public QObject {
    Q_OBJECT
public:
    struct Operations {
        std::function<QCoro::Task<SignupAccess>(QUuid)> fetchAccess;
        std::function<QCoro::Task<OnboardingSnapshot>()> fetchSnapshot;
        std::function<QCoro::Task<OnboardingProgress>(OnboardingProgress, QUuid)> saveProgress;
        // fetchOnboardingAccess, fetchOnboarding and saveOnboarding of this client.
        static Operations through(APIClient &api);
    };

    // Loads the draft stored for `account` (none: a draft without one) or starts a new one,
    // which is not written. Load errors are thrown.
    NativeSignupCoordinator(NativeSignupDraftStore store, std::optional<QUuid> account, Operations operations,
                            Clock &clock, QObject *parent = nullptr);

    // For a sign-up whose account is signed in: reads the service's state and decision for it,
    // links the draft, takes over newer answers and saves. Owned by the caller.
    static QCoro::Task<std::unique_ptr<NativeSignupCoordinator>> resume(NativeSignupDraftStore store,
                                                                        Operations operations, Clock &clock,
                                                                        CancelToken cancel = {});

    const NativeSignupDraft &draft() const { return m_draft; }
    void setDraft(const NativeSignupDraft &draft);
    bool busy() const { return m_busy; }
    std::optional<SignupAccess::Destination> destination() const { return m_destination; }
    const NativeSignupDraftStore &store() const { return m_store; }

    // After the e-mail code: links the draft to the signed-in account when the addresses match.
    QCoro::Task<void> reconcileAccount(CancelToken cancel = {});
    QCoro::Task<void> refreshAccess(CancelToken cancel = {});
    // Saves the draft, sends the progress at `step` and takes the service's copy, which must be
    // version 1 within the draft's limits.
    QCoro::Task<void> advance(OnboardingProgress::Step step, CancelToken cancel = {});

Q_SIGNALS:
    void draftChanged();
    void busyChanged(bool busy);
    void destinationChanged();

private:
    void setBusy(bool busy);
    void setDestination(std::optional<SignupAccess::Destination> destination);
    void saveDraft();
    // Throws CancelledError when the caller cancelled or the coordinator's run moved on.
    void requireCurrent(const QUuid &token, const CancelToken &cancel) const;
    // Starts a guarded operation; the returned guard ends it.
    std::shared_ptr<void> begin(const CancelToken &cancel);

    NativeSignupDraftStore m_store;
    Operations m_operations;
    Clock &m_clock;
    NativeSignupDraft m_draft;
    bool m_busy = false;
    std::optional<SignupAccess::Destination> m_destination;
    const QUuid m_generation = QUuid::createUuid();
};

} // namespace quillary
