#pragma once

#include "api/OnboardingSnapshot.h"
#include "app/model/NativeSignupDraftStore.h"
#include "platform/CancelToken.h"
#include "platform/QuillaryError.h"

#include <QObject>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace quillary {

class APIClient;
class Clock;

// The refusals of both sign-up coordinators, each with its user text.
class SignupError : public QuillaryError {
public:
    enum class Kind { accountChanged, unverified, operationInProgress };
    explicit SignupError(Kind kind) : m_kind(kind) {}
    Kind kind() const { return m_kind; }
    QString userText() const override;
    int diagnosticCode() const override { return 1703 * 10 + static_cast<int>(m_kind); }

private:
    Kind m_kind;
};

// The state of the deferred sign-up: the questionnaire comes first and stays on this device;
// once the draft names an account every step is written to disk, then sent to the service,
// whose copy replaces the local one. One service operation at a time (`busy`).
class NativeSignupCoordinatorV2 : public QObject {
    Q_OBJECT
public:
    struct Operations {
        std::function<QCoro::Task<OnboardingSnapshotV2>()> fetchSnapshot;
        std::function<QCoro::Task<SignupAccessV2>(QUuid)> fetchAccess;
        std::function<QCoro::Task<OnboardingProgressV2>(OnboardingProgressV2, QUuid)> saveProgress;
        // fetchOnboardingV2, fetchOnboardingAccessV2 and saveOnboardingV2 of this client.
        static Operations through(APIClient &api);
    };

    // Loads the stored draft (its errors are thrown) or starts a new one, which is not written.
    NativeSignupCoordinatorV2(NativeSignupDraftStoreV2 store, Operations operations, Clock &clock,
                              QObject *parent = nullptr);

    const NativeSignupDraftV2 &draft() const { return m_draft; }
    // Pages write answers (and the account step importPending) straight into the draft.
    void setDraft(const NativeSignupDraftV2 &draft);
    bool busy() const { return m_busy; }
    std::optional<SignupAccessV2::Destination> destination() const { return m_destination; }
    const std::optional<SignupAccessV2> &access() const { return m_access; }
    const NativeSignupDraftStoreV2 &store() const { return m_store; }

    // Links the draft to the signed-in account (which must be `expected` when given) and takes
    // over the service's answers when they are newer, and its decision.
    QCoro::Task<void> reconcileAccount(std::optional<QUuid> expected, CancelToken cancel = {});
    // Moves the draft to `step`: on disk only before the account exists, else through the
    // service, whose answer must be the next revision of version 2 within the draft's limits.
    QCoro::Task<void> advance(OnboardingProgressV2::Step step, CancelToken cancel = {});
    QCoro::Task<void> refreshAccess(CancelToken cancel = {});
    // Leaves the Apple Notes offer: advances to `welcome`, then clears importPending.
    QCoro::Task<void> leaveImportOffer(CancelToken cancel = {});

Q_SIGNALS:
    void draftChanged();
    void busyChanged(bool busy);
    void destinationChanged();

private:
    void setBusy(bool busy);
    void setDecision(std::optional<SignupAccessV2> access);
    void saveDraft();
    // Throws CancelledError when the coordinator's run moved on or the caller cancelled.
    void requireCurrent(const QUuid &token, const CancelToken &cancel) const;

    NativeSignupDraftStoreV2 m_store;
    Operations m_operations;
    Clock &m_clock;
    NativeSignupDraftV2 m_draft;
    bool m_busy = false;
    std::optional<SignupAccessV2::Destination> m_destination;
    std::optional<SignupAccessV2> m_access;
    // Made once; a task compares it after each suspension.
    const QUuid m_generation = QUuid::createUuid();
};

} // namespace quillary
