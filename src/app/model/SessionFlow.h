#pragma once

#include "api/LibraryPage.h"
#include "app/model/AppModelServices.h"
#include "app/model/SessionState.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <optional>

namespace quillary {

class ItemActions;
class LibraryModel;
class Navigation;

// How a session starts, is restored, confirmed, kept up and ends: the start-up sequence, the
// restore of a stored session, the deferred sign-up gate, the observers of expiry, offline
// changes and activation, the account usage, sign-in, the end of a native sign-up, sign-out
// and the wipe of another account's local data. Its outcomes are in the session state (the
// phase, the account, the sign-in message) and the library list.
class SessionFlow : public QObject {
    Q_OBJECT
public:
    static constexpr auto kSessionGateKey = "quillary.signup.v2.sessionGate";
    static constexpr auto kWrongCredentialsText = "Sign-in failed. Check your email and password.";
    // A sign-in that failed for no reason of the credentials or the connection that has a
    // text of its own.
    static constexpr auto kSignInFailedText = "Sign-in failed. Try again.";

    SessionFlow(AppModelServices services, SessionState &session, Navigation &navigation, LibraryModel &library,
                QObject *parent = nullptr);

    // The start-up sequence; run on every appearance of a root content.
    QCoro::Task<void> bootstrap();
    // Paints the list from the response cache or the local store when a session cookie
    // exists; never touches the network. True when something was painted.
    QCoro::Task<bool> restoreSession();
    // The deferred sign-up gate: true when the account was routed to the sign-up screens.
    QCoro::Task<bool> checkDeferredSignupGate();
    // The gate's answer alone, without routing; what the signed-in wrapper asks again.
    QCoro::Task<bool> checkGateOnly();
    // Reloads the account usage; keeps the old values on failure. Never throws.
    QCoro::Task<void> refreshUsage();
    // Observes offline changes on the bus. Activation comes from the application itself
    // through applicationActivated().
    void installModelObservers();
    void applicationActivated();

    // Never throw: the outcome is in the session's phase, needsNativeSignup and signInError.
    QCoro::Task<void> signIn(QString email, QString password);
    QCoro::Task<void> signInWithGoogle();
    // The end of a native sign-up for the account it created; throws the first failure.
    QCoro::Task<void> finishNativeSignup(QUuid accountId);
    // Signs out. The saves and renames the open pages hand over (and those already on their
    // way) go out under this session first: while any runs, the rest of the sign-out waits for
    // them, at most kSignOutSavesBound, and a second call meanwhile adds nothing.
    void signOut();
    static constexpr std::chrono::seconds kSignOutSavesBound{5};
    // The actions whose counted saves a sign-out waits for.
    void setSaves(ItemActions *actions) { m_saves = actions; }
    // Asks the views to finish their open work (unsaved editors flush) while the session can
    // still take it; sign-out asks first.
    void endOpenWork();
    // Wipes the response cache, the queue, the notes born here, the local store and the kept
    // media for another account. Never throws.
    static QCoro::Task<void> clearLocalSessionState(AppModelServices services);
    // The sign-in screen's text for a failed sign-in, by cause: wrong credentials, no
    // connection, or the service's own text. None for a Google window the user closed.
    static std::optional<QString> signInFailureText(const std::exception_ptr &error, bool google);

    // True while the task that noted generation may still apply its results.
    bool sameSession(quint64 generation) const;

Q_SIGNALS:
    // The open work of the views is to be finished now (see endOpenWork()).
    void openWorkEndRequested();

private:
    using Phase = SessionState::Phase;

    // What the claim of the local data found out.
    struct OwnerClaim {
        // A live answer identified the account (kept or wiped).
        bool decided = false;
        bool wiped = false;
        // The last failure of the identifying requests.
        std::exception_ptr error;
    };

    // The sign-out's steps once the session's saves are over.
    void endSession();
    QCoro::Task<void> signOutAfterSaves(quint64 generation);
    // Entering the signed-in phase discards leftover notes, then replays and syncs.
    void phaseAssigned(Phase old);
    void observeSessionExpired();
    void expireSession();
    void onOfflineChanged();
    bool localOwnerRecorded() const;
    // What a restore paints first: the cached first page, or else the read of the newest
    // stored rows, already under way.
    struct RestoreRows {
        std::optional<LibraryPage> cachedPage;
        std::optional<QCoro::Task<QList<LibraryItem>>> storedRows;
    };
    // Starts reading them; none when no stored session can be restored or the list is not empty.
    std::optional<RestoreRows> readRestoreRows();
    // The restore, with the rows read ahead by the start-up (or none: read them now).
    QCoro::Task<bool> restoreSession(std::optional<RestoreRows> read);
    QCoro::Task<void> resumeRestoredSession(quint64 generation);
    // After a restore that painted the first screen of the stored rows, when the service could
    // not be reached: the whole stored library, as the list keeps showing it offline.
    QCoro::Task<void> paintStoredLibrary(quint64 generation);
    QCoro::Task<void> startSignedInSession(quint64 generation);
    QCoro::Task<void> refreshUsageTask(quint64 generation);
    QCoro::Task<void> refreshFolders(quint64 generation);
    // Claims the local data for the signed-in account (wiping it first for another one) and
    // confirms the owner when a live answer decided.
    QCoro::Task<OwnerClaim> claimLocalData(quint64 generation);
    // The same for the end of a sign-up, then the first page: throws when the account could
    // not be confirmed or the session moved on.
    QCoro::Task<void> claimForSignup(quint64 generation);
    // The last steps of a finished sign-up: folders, usage, the release notes marked seen,
    // then the signed-in phase.
    QCoro::Task<void> enterAfterSignup(quint64 generation);
    // The offline verdict of the stored gate record at this moment (true: blocked).
    bool storedGateVerdict() const;
    // After the owner is confirmed: resumes the queue, then replay and forced sync.
    void ownerConfirmed(quint64 generation);
    QCoro::Task<void> replayAndSync(bool firstFlag, bool forceSync, quint64 generation);
    QCoro::Task<void> discardLeftoverNotes(quint64 generation);
    enum class SignInKind { password, google };
    QCoro::Task<void> runSignIn(SignInKind kind, QString email, QString password);
    QCoro::Task<void> finishNativeSignupV1(QUuid accountId);
    QCoro::Task<void> finishNativeSignupV2(QUuid accountId);
    bool deferredSignupEnabled() const;
    bool nativeSignupEnabled() const;

    AppModelServices m_services;
    SessionState &m_session;
    Navigation &m_navigation;
    LibraryModel &m_library;
    bool m_sessionExpiredObserved = false;
    // The restored list holds the newest stored rows only (no cached first page was there).
    bool m_restoredStoreHead = false;
    bool m_modelObserversInstalled = false;
    ItemActions *m_saves = nullptr;
    // A sign-out waits for the saves of its session.
    bool m_signOutWaiting = false;
};

} // namespace quillary
