#pragma once

#include "api/MeUsage.h"
#include "api/TranscriptionMinutes.h"

#include <QObject>
#include <QString>

#include <optional>

namespace quillary {

class OpQueue;

// Where the session stands and whose it is: the phase, its generation, the signed-in account
// and the sign-in screen's message. Every task of the app model notes generation() when it
// starts and drops its results when the generation moved on: a sign-out, an expiry or a new
// sign-in in between means the results belong to another session.
class SessionState : public QObject {
    Q_OBJECT
public:
    enum class Phase { booting, signedOut, signedIn };

    // The queue is suspended outside a confirmed signed-in session; it may be missing.
    explicit SessionState(OpQueue *queue, QObject *parent = nullptr);

    Phase phase() const { return m_phase; }
    // Raised on every change into or out of the signed-in phase and by every sign-out.
    quint64 sessionGeneration() const { return m_generation; }
    // True while the task that noted generation may still apply its results.
    bool sameSession(quint64 generation) const { return generation == m_generation; }
    const std::optional<QString> &signInError() const { return m_signInError; }
    const std::optional<QString> &accountEmail() const { return m_accountEmail; }
    const std::optional<QString> &accountName() const { return m_accountName; }
    const std::optional<MeUsage> &account() const { return m_account; }
    bool needsNativeSignup() const { return m_needsNativeSignup; }
    bool botAvailable() const;
    // The account's transcription minutes; none without an account or a minutes meter.
    std::optional<TranscriptionMinutes> usageSummary() const;

    // True once a live answer of the service confirmed the signed-in account as the owner of
    // the local data in this run. Until then the queue stays suspended and nothing syncs.
    bool localOwnerConfirmed() const { return m_ownerConfirmed; }

    // Every assignment runs the phase change handler, also when the value did not change.
    void setPhase(Phase phase);
    void setNeedsNativeSignup(bool on);
    // The e-mail verification gate's way back to sign-up.
    void routeToSignup();
    void setSignInError(std::optional<QString> error);
    // The account as the usage record gives it; none clears it.
    void setAccount(std::optional<MeUsage> usage);
    // The profile tab stores the name a successful save sent (empty stays empty).
    void setAccountName(std::optional<QString> name);

    // The owner confirmation of this session; the session flow sets it, a sign-out resets it.
    void setLocalOwnerConfirmed(bool on) { m_ownerConfirmed = on; }
    // Cuts off a sign-in under way when no phase change did.
    void bumpGeneration() { ++m_generation; }

Q_SIGNALS:
    void phaseChanged();
    // After every assignment of the phase and its bookkeeping, with the old value.
    void phaseAssigned(SessionState::Phase old);
    void signInErrorChanged();
    // The account record, its e-mail address or its name.
    void accountChanged();
    void needsNativeSignupChanged();

private:
    OpQueue *m_queue = nullptr;
    Phase m_phase = Phase::booting;
    quint64 m_generation = 0;
    bool m_ownerConfirmed = false;
    std::optional<QString> m_signInError;
    std::optional<QString> m_accountEmail;
    std::optional<QString> m_accountName;
    std::optional<MeUsage> m_account;
    bool m_needsNativeSignup = false;
};

} // namespace quillary
