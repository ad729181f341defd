// Sign-in, the end of a native sign-up, sign-out and the wipe of another account's local data.
#include "app/model/SessionFlow.h"

#include "app/model/ItemActions.h"
#include "app/model/LibraryModel.h"
#include "app/model/Navigation.h"

#include "api/APIClient.h"
#include "api/APIError.h"
#include "api/ResponseCache.h"
#include "api/TransportError.h"
#include "app/model/NativeSignupSessionGate.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"
#include "platform/QuillaryError.h"
#include "platform/UserDefaults.h"
#include "store/LibraryStore.h"
#include "store/NoteBirth.h"
#include "store/OpQueue.h"

#include <QPointer>

#include <exception>
#include <stdexcept>

namespace quillary {

namespace {

// A sign-in that a sign-out or another session overtook: it stops without a message.
struct Overtaken {};

void requireSameSession(const QPointer<SessionFlow> &self, quint64 generation)
{
    if (!self || !self->sameSession(generation)) {
        throw Overtaken{};
    }
}

} // namespace

std::optional<QString> SessionFlow::signInFailureText(const std::exception_ptr &error, bool google)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &apiError) {
        if (apiError.kind() == APIError::Kind::invalidCredentials ||
            (!google && apiError.kind() == APIError::Kind::unauthorized)) {
            return QString::fromLatin1(kWrongCredentialsText);
        }
        // The service refused or failed: its own text says why.
        return apiError.userText();
    } catch (const TransportError &transport) {
        // The service could not be reached: the connection's text, not a wrong password.
        return transport.userText();
    } catch (const CancelledError &cancelled) {
        if (google) {
            // The user closed the Google window: nothing to say.
            return std::nullopt;
        }
        return cancelled.userText();
    } catch (const QuillaryError &other) {
        return other.userText();
    } catch (...) {
        return QString::fromLatin1(kSignInFailedText);
    }
}

QCoro::Task<void> SessionFlow::signIn(QString email, QString password)
{
    return runSignIn(SignInKind::password, std::move(email), std::move(password));
}

QCoro::Task<void> SessionFlow::signInWithGoogle()
{
    return runSignIn(SignInKind::google, QString(), QString());
}

QCoro::Task<void> SessionFlow::runSignIn(SignInKind kind, QString email, QString password)
{
    QPointer<SessionFlow> self(this);
    const quint64 generation = m_session.sessionGeneration();
    m_session.setSignInError(std::optional<QString>());
    if (m_services.defaults) {
        m_services.defaults->remove(QString::fromLatin1(kSessionGateKey));
    }
    std::exception_ptr failure;
    bool overtaken = false;
    bool complete = false;
    try {
        if (kind == SignInKind::password) {
            QCoro::Task<void> request = m_services.api->signIn(email, password);
            co_await std::move(request);
        } else {
            if (!m_services.googleSignIn) {
                throw CancelledError();
            }
            QCoro::Task<void> request = m_services.googleSignIn();
            co_await std::move(request);
        }
        requireSameSession(self, generation);

        QCoro::Task<bool> gate = checkDeferredSignupGate();
        const bool routed = co_await std::move(gate);
        requireSameSession(self, generation);
        if (routed) {
            // The account finishes its sign-up with this session: the cookie stays.
            co_return;
        }

        m_navigation.setSaveRefusal(std::nullopt);
        QCoro::Task<OwnerClaim> claimRequest = claimLocalData(generation);
        const OwnerClaim claim = co_await std::move(claimRequest);
        requireSameSession(self, generation);
        if (!claim.decided) {
            // Without a live answer about the account, the local data may be another
            // account's: no session starts over it.
            if (claim.error) {
                std::rethrow_exception(claim.error);
            }
            throw APIError::http(502, QString::fromLatin1(kSignInFailedText));
        }

        QCoro::Task<void> first = m_library.reload();
        co_await std::move(first);
        requireSameSession(self, generation);

        if (nativeSignupEnabled() && m_services.signupDrafts.remove) {
            m_services.signupDrafts.remove();
        }
        complete = true;
        m_session.setPhase(Phase::signedIn);
    } catch (const Overtaken &) {
        overtaken = true;
    } catch (...) {
        failure = std::current_exception();
    }

    if (!complete) {
        if (!self) {
            co_return;
        }
        // A sign-in that did not finish leaves no session behind. One that a sign-out
        // overtook has had its cookies cleared by that sign-out, except a cookie that
        // arrived after it, so it clears them too.
        if (m_services.api) {
            m_services.api->clearSessionCookies();
        }
        if (!overtaken && failure) {
            m_session.setSignInError(signInFailureText(failure, kind == SignInKind::google));
        }
        co_return;
    }

    const quint64 session = m_session.sessionGeneration();
    QCoro::Task<void> folders = refreshFolders(session);
    co_await std::move(folders);
    if (!self) {
        co_return;
    }
    QCoro::Task<void> usage = refreshUsageTask(session);
    co_await std::move(usage);
}

QCoro::Task<void> SessionFlow::finishNativeSignup(QUuid accountId)
{
    if (deferredSignupEnabled()) {
        return finishNativeSignupV2(accountId);
    }
    return finishNativeSignupV1(accountId);
}

QCoro::Task<void> SessionFlow::claimForSignup(quint64 generation)
{
    QPointer<SessionFlow> self(this);
    m_navigation.setSaveRefusal(std::nullopt);
    QCoro::Task<OwnerClaim> claimRequest = claimLocalData(generation);
    const OwnerClaim claim = co_await std::move(claimRequest);
    if (!self || !sameSession(generation)) {
        throw CancelledError();
    }
    if (!claim.decided) {
        if (claim.error) {
            std::rethrow_exception(claim.error);
        }
        throw APIError::http(502, QString::fromLatin1(kSignInFailedText));
    }
    QCoro::Task<void> first = m_library.reload();
    co_await std::move(first);
    if (!self || !sameSession(generation)) {
        throw CancelledError();
    }
}

QCoro::Task<void> SessionFlow::enterAfterSignup(quint64 generation)
{
    QPointer<SessionFlow> self(this);
    QCoro::Task<void> folders = refreshFolders(generation);
    co_await std::move(folders);
    if (!self) {
        throw CancelledError();
    }
    QCoro::Task<void> usage = refreshUsageTask(generation);
    co_await std::move(usage);
    if (!self || !sameSession(generation)) {
        throw CancelledError();
    }
    if (m_services.markWhatsNewSeen) {
        m_services.markWhatsNewSeen();
    }
    m_session.setPhase(Phase::signedIn);
}

QCoro::Task<void> SessionFlow::finishNativeSignupV2(QUuid accountId)
{
    QPointer<SessionFlow> self(this);
    const quint64 generation = m_session.sessionGeneration();
    APIClient &api = *m_services.api;
    QCoro::Task<OnboardingSnapshotV2> snapshotRequest = api.fetchOnboardingV2();
    const OnboardingSnapshotV2 snapshot = co_await std::move(snapshotRequest);
    if (snapshot.userId != accountId) {
        throw APIError::unauthorized();
    }
    QCoro::Task<SignupAccessV2> access = api.fetchOnboardingAccessV2(accountId);
    co_await std::move(access);
    if (!self || !sameSession(generation)) {
        throw CancelledError();
    }
    QCoro::Task<void> claim = claimForSignup(generation);
    co_await std::move(claim);
    if (m_services.signupDrafts.removeV2) {
        m_services.signupDrafts.removeV2();
    }
    QCoro::Task<bool> gate = checkGateOnly();
    co_await std::move(gate);
    if (!self || !sameSession(generation)) {
        throw CancelledError();
    }
    m_session.setNeedsNativeSignup(false);
    QCoro::Task<void> entering = enterAfterSignup(generation);
    co_await std::move(entering);
}

QCoro::Task<void> SessionFlow::finishNativeSignupV1(QUuid accountId)
{
    QPointer<SessionFlow> self(this);
    const quint64 generation = m_session.sessionGeneration();
    QCoro::Task<SignupAccess> access = m_services.api->fetchOnboardingAccess(accountId);
    co_await std::move(access);
    if (!self || !sameSession(generation)) {
        throw CancelledError();
    }
    QCoro::Task<void> claim = claimForSignup(generation);
    co_await std::move(claim);
    if (m_services.signupDrafts.remove) {
        m_services.signupDrafts.remove();
    }
    QCoro::Task<void> entering = enterAfterSignup(generation);
    co_await std::move(entering);
}

QCoro::Task<bool> SessionFlow::checkGateOnly()
{
    if (m_services.sessionGate) {
        return m_services.sessionGate();
    }
    Clock &clock = m_services.clock ? *m_services.clock : Clock::shared();
    return NativeSignupSessionGate::evaluate(*m_services.api, *m_services.defaults, clock);
}

void SessionFlow::endOpenWork()
{
    Q_EMIT openWorkEndRequested();
}

void SessionFlow::signOut()
{
    if (m_session.phase() == Phase::signedIn) {
        // Whatever was being written goes out under this session, before it ends: a note
        // still being born would find its session gone and not be sent, a request cut by the
        // cookies' going would be queued for later.
        endOpenWork();
        if (m_saves && m_saves->noteSavesRunning() > 0) {
            if (!m_signOutWaiting) {
                m_signOutWaiting = true;
                QCoro::Task<void> waiting = signOutAfterSaves(m_session.sessionGeneration());
            }
            return;
        }
    }
    endSession();
}

QCoro::Task<void> SessionFlow::signOutAfterSaves(quint64 generation)
{
    QPointer<SessionFlow> self(this);
    QPointer<ItemActions> saves(m_saves);
    if (saves) {
        // Past the bound a save still on its way is cut by the sign-out and stays queued.
        QCoro::Task<bool> settling = saves->settleNoteSaves(kSignOutSavesBound);
        co_await std::move(settling);
    }
    if (!self) {
        co_return;
    }
    self->m_signOutWaiting = false;
    // A session that ended meanwhile (it expired) is not ended again over a sign-in under way.
    if (self->sameSession(generation)) {
        self->endSession();
    }
}

void SessionFlow::endSession()
{
    if (m_services.queue) {
        m_services.queue->suspend();
    }
    m_session.setNeedsNativeSignup(false);
    if (m_services.defaults) {
        m_services.defaults->remove(QString::fromLatin1(kSessionGateKey));
    }
    clearDiagnosticUser();
    if (m_services.api) {
        m_services.api->clearSessionCookies();
    }
    if (m_services.signupDrafts.archiveV2) {
        try {
            m_services.signupDrafts.archiveV2();
        } catch (...) {
            // An unarchived draft does not keep anyone signed in.
        }
    }
    // Nothing of this account stays on show for the next one.
    m_library.clear();
    if (m_services.noteBirth) {
        m_services.noteBirth->clear();
    }
    m_session.setAccount(std::nullopt);
    m_navigation.setSaveRefusal(std::nullopt);
    m_session.setLocalOwnerConfirmed(false);
    const bool wasSignedIn = m_session.phase() == Phase::signedIn;
    m_session.setPhase(Phase::signedOut);
    if (!wasSignedIn) {
        // Leaving the signed-in phase raised it already; otherwise a sign-in under way is
        // cut off here.
        m_session.bumpGeneration();
    }
}

QCoro::Task<void> SessionFlow::clearLocalSessionState(AppModelServices services)
{
    ResponseCache::resetDiskCache();
    if (services.queue) {
        services.queue->reset();
    }
    if (services.noteBirth) {
        services.noteBirth->clear();
    }
    if (services.signupDrafts.wipe) {
        // Another account's unfinished sign-ups hold its name and answers.
        try {
            services.signupDrafts.wipe();
        } catch (...) {
            // A folder that cannot go now goes at the next takeover; it holds nothing a
            // session reads.
        }
    }
    LibraryStore *local = services.localStore();
    if (local) {
        QCoro::Task<bool> wipe = local->wipe();
        const bool wiped = co_await std::move(wipe);
        local->resetKeptMediaFolder();
        if (!wiped) {
            // The previous account's data is still there: its owner stays on record, so no
            // session starts over it and the next claim wipes again.
            throw std::runtime_error("the local data could not be wiped");
        }
    }
}

} // namespace quillary
