/*
 * Keeps the session's phase, account and sign-in message, and announces a value only when it
 * differs. A phase assignment also decides whether the write queue may send, and moves the
 * generation that running tasks compare with the one they noted. Account values are replaced
 * together, while the shown name can also change alone.
 */
#include "app/model/SessionState.h"

#include "store/OpQueue.h"

#include <utility>

namespace quillary {

SessionState::SessionState(OpQueue *queue, QObject *parent) : QObject(parent), m_queue(queue) {}

bool SessionState::botAvailable() const
{
    return m_account && m_account->bot.value_or(false);
}

std::optional<TranscriptionMinutes> SessionState::usageSummary() const
{
    if (!m_account) {
        return std::nullopt;
    }
    return transcriptionMinutes(*m_account);
}

void SessionState::setPhase(Phase phase)
{
    const Phase old = m_phase;
    if (old != phase) {
        m_phase = phase;
        Q_EMIT phaseChanged();
    }
    const bool wasIn = old == Phase::signedIn;
    const bool isIn = m_phase == Phase::signedIn;
    // Only entering or leaving signedIn counts: a move between two other phases keeps the
    // generation, so tasks under way stay valid.
    if (wasIn != isIn) {
        ++m_generation;
    }
    if (!isIn) {
        if (wasIn) {
            // The next session confirms its owner again.
            m_ownerConfirmed = false;
        }
        if (m_queue) {
            m_queue->suspend();
        }
    } else if (m_queue) {
        // The queue holds the local owner's writes: it sends nothing until the signed-in
        // account is confirmed as that owner.
        if (m_ownerConfirmed) {
            m_queue->resume();
        } else if (!m_queue->suspended()) {
            m_queue->suspend();
        }
    }
    // Raised even when the phase did not change, and after generation and queue are settled;
    // phaseChanged comes before both.
    Q_EMIT phaseAssigned(old);
}

void SessionState::setNeedsNativeSignup(bool on)
{
    if (m_needsNativeSignup != on) {
        m_needsNativeSignup = on;
        Q_EMIT needsNativeSignupChanged();
    }
}

void SessionState::routeToSignup()
{
    // Set before the phase, so whoever reacts to phaseChanged already finds the flag on.
    setNeedsNativeSignup(true);
    setPhase(Phase::signedOut);
}

void SessionState::setSignInError(std::optional<QString> error)
{
    if (m_signInError != error) {
        m_signInError = std::move(error);
        Q_EMIT signInErrorChanged();
    }
}

void SessionState::setAccount(std::optional<MeUsage> usage)
{
    std::optional<QString> email = usage ? usage->email : std::nullopt;
    std::optional<QString> name = usage ? usage->name : std::nullopt;
    if (name && name->isEmpty()) {
        name.reset();
    }
    // The name is compared separately because setAccountName() changes it without touching
    // m_account; an equal usage then still restores its own name.
    if (m_accountEmail == email && m_accountName == name && m_account == usage) {
        return;
    }
    m_accountEmail = std::move(email);
    m_accountName = std::move(name);
    m_account = std::move(usage);
    Q_EMIT accountChanged();
}

void SessionState::setAccountName(std::optional<QString> name)
{
    if (m_accountName != name) {
        m_accountName = std::move(name);
        Q_EMIT accountChanged();
    }
}

} // namespace quillary
