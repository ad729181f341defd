// Start-up, session restore, the observers and the account usage.
#include "app/model/SessionFlow.h"

#include "app/model/LibraryModel.h"
#include "app/model/Navigation.h"

#include "api/APIClient.h"
#include "api/APIError.h"
#include "app/model/NativeSignupSessionGate.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"
#include "platform/NotificationBus.h"
#include "platform/UserDefaults.h"
#include "store/LibraryStore.h"
#include "store/LocalDataOwner.h"
#include "store/NoteBirth.h"
#include "store/OpQueue.h"

#include <QPointer>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

namespace quillary {

namespace {

// The stored rows a restore paints when no cached first page is there: more than the tallest
// window shows.
constexpr int kRestoredStoreRows = 60;

// Newest activity first, comparing the texts as they are (not as dates).
bool newerActivityFirst(const LibraryItem &a, const LibraryItem &b)
{
    return a.activityAt.value_or(a.createdAt) > b.activityAt.value_or(b.createdAt);
}

// Who the onboarding snapshot says is signed in.
QCoro::Task<LocalDataOwner::Identity> snapshotIdentity(APIClient *api)
{
    QCoro::Task<OnboardingSnapshotV2> request = api->fetchOnboardingV2();
    const OnboardingSnapshotV2 snapshot = co_await std::move(request);
    co_return LocalDataOwner::Identity{snapshot.userId.toString(QUuid::WithoutBraces), snapshot.email};
}

// Who the usage answer says is signed in. Live only: the response cache is not kept per
// account, so a cached answer could name the previous account.
QCoro::Task<LocalDataOwner::Identity> liveUsageIdentity(APIClient *api)
{
    QCoro::Task<MeUsage> request = api->fetchUsage(false);
    const MeUsage usage = co_await std::move(request);
    co_return LocalDataOwner::Identity{usage.userId, usage.email};
}

} // namespace

bool SessionFlow::deferredSignupEnabled() const
{
    return m_services.api && m_services.api->deferredSignupEnabled();
}

bool SessionFlow::nativeSignupEnabled() const
{
    return m_services.api && m_services.api->nativeSignupEnabled();
}

SessionFlow::SessionFlow(AppModelServices services, SessionState &session, Navigation &navigation,
                         LibraryModel &library, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_session(session)
    , m_navigation(navigation)
    , m_library(library)
{
    connect(&m_session, &SessionState::phaseAssigned, this, &SessionFlow::phaseAssigned);
}

bool SessionFlow::sameSession(quint64 generation) const
{
    return m_session.sameSession(generation);
}

void SessionFlow::phaseAssigned(Phase old)
{
    // The session state did the bookkeeping (generation, queue); entering starts the session.
    if (old == Phase::signedIn || m_session.phase() != Phase::signedIn) {
        return;
    }
    QCoro::Task<void> started = startSignedInSession(m_session.sessionGeneration());
}

QCoro::Task<void> SessionFlow::startSignedInSession(quint64 generation)
{
    QPointer<SessionFlow> self(this);
    // An owner confirmed later starts the replay and the sync itself.
    const bool confirmed = m_session.localOwnerConfirmed();
    QCoro::Task<void> discard = discardLeftoverNotes(generation);
    co_await std::move(discard);
    if (!self || !sameSession(generation) || !confirmed) {
        co_return;
    }
    QCoro::Task<void> run = replayAndSync(true, true, generation);
    co_await std::move(run);
}

QCoro::Task<void> SessionFlow::discardLeftoverNotes(quint64 generation)
{
    if (!m_services.noteBirth) {
        co_return;
    }
    QPointer<SessionFlow> self(this);
    QStringList gone;
    try {
        QCoro::Task<QStringList> request = m_services.noteBirth->discardLeftovers();
        gone = co_await std::move(request);
    } catch (...) {
        // Nothing was discarded: the rows stay listed, as any other note's.
        co_return;
    }
    if (!self || !sameSession(generation) || gone.isEmpty()) {
        co_return;
    }
    m_library.removeRowsOf(QSet<QString>(gone.begin(), gone.end()));
}

QCoro::Task<void> SessionFlow::replayAndSync(bool firstFlag, bool forceSync, quint64 generation)
{
    QPointer<SessionFlow> self(this);
    if (m_services.queue) {
        QCoro::Task<void> replay = m_services.queue->replay(firstFlag);
        co_await std::move(replay);
    }
    if (!self || !sameSession(generation) || !m_services.syncLibrary) {
        co_return;
    }
    QCoro::Task<void> sync = m_services.syncLibrary(forceSync);
    co_await std::move(sync);
}

void SessionFlow::ownerConfirmed(quint64 generation)
{
    if (m_session.localOwnerConfirmed() || !sameSession(generation)) {
        return;
    }
    m_session.setLocalOwnerConfirmed(true);
    if (m_session.phase() != Phase::signedIn) {
        // Sign-in and the network start confirm before the phase changes; the phase change
        // then resumes the queue and starts the replay and the sync.
        return;
    }
    if (m_services.queue) {
        m_services.queue->resume();
    }
    QCoro::Task<void> run = replayAndSync(true, true, generation);
}

QCoro::Task<SessionFlow::OwnerClaim> SessionFlow::claimLocalData(quint64 generation)
{
    OwnerClaim result;
    if (!m_services.api || !m_services.defaults) {
        co_return result;
    }
    QPointer<SessionFlow> self(this);
    APIClient *api = m_services.api;
    LocalDataOwner::Sources sources;
    sources.snapshot = [api] { return snapshotIdentity(api); };
    sources.liveUsage = [api] { return liveUsageIdentity(api); };
    const AppModelServices services = m_services;
    QCoro::Task<LocalDataOwner::Outcome> claim = LocalDataOwner::claim(
        *m_services.defaults, std::move(sources), deferredSignupEnabled(),
        [services] { return clearLocalSessionState(services); },
        [self, generation] { return self && self->sameSession(generation); });
    const LocalDataOwner::Outcome outcome = co_await std::move(claim);
    if (!self) {
        co_return result;
    }
    result.error = outcome.error;
    result.decided = outcome.claim != LocalDataOwner::Claim::undecided;
    result.wiped = outcome.claim == LocalDataOwner::Claim::wiped;
    if (result.decided && sameSession(generation)) {
        ownerConfirmed(generation);
    }
    co_return result;
}

QCoro::Task<bool> SessionFlow::checkDeferredSignupGate()
{
    if (!deferredSignupEnabled()) {
        co_return false;
    }
    QPointer<SessionFlow> self(this);
    bool routed = false;
    if (m_services.sessionGate) {
        QCoro::Task<bool> gate = m_services.sessionGate();
        routed = co_await std::move(gate);
    } else {
        Clock &clock = m_services.clock ? *m_services.clock : Clock::shared();
        QCoro::Task<bool> gate = NativeSignupSessionGate::evaluate(*m_services.api, *m_services.defaults, clock);
        routed = co_await std::move(gate);
    }
    if (self && routed) {
        m_session.routeToSignup();
    }
    co_return routed;
}

bool SessionFlow::storedGateVerdict() const
{
    if (!m_services.defaults) {
        return true;
    }
    const Clock &clock = m_services.clock ? *m_services.clock : Clock::shared();
    return NativeSignupSessionGate::blockedWhileOffline(NativeSignupSessionGate::storedRecord(*m_services.defaults),
                                                        clock.now());
}

QCoro::Task<void> SessionFlow::bootstrap()
{
    QPointer<SessionFlow> self(this);
    observeSessionExpired();

    std::optional<RestoreRows> readAhead;
    if (deferredSignupEnabled()) {
        enum class Gate { enter, routed, unauthorized, failed } outcome = Gate::enter;
        try {
            QCoro::Task<bool> gate = checkDeferredSignupGate();
            // While the service decides, the rows a restore paints are read.
            readAhead = readRestoreRows();
            outcome = co_await std::move(gate) ? Gate::routed : Gate::enter;
        } catch (const APIError &error) {
            if (error.kind() == APIError::Kind::unauthorized) {
                outcome = Gate::unauthorized;
            } else if (error.httpStatus().value_or(0) >= 500) {
                // The service answered but could not decide: as when it is out of reach, the
                // last decision stored on this computer stands, so a signed-in account is not
                // sent to a sign-up it cannot continue either.
                outcome = storedGateVerdict() ? Gate::failed : Gate::enter;
            } else {
                outcome = Gate::failed;
            }
        } catch (...) {
            outcome = Gate::failed;
        }
        if (!self || outcome == Gate::routed) {
            co_return;
        }
        if (outcome != Gate::enter) {
            m_session.setNeedsNativeSignup(outcome == Gate::failed);
            m_session.setPhase(Phase::signedOut);
            co_return;
        }
    }

    if (m_session.phase() != Phase::booting) {
        co_return;
    }

    if (nativeSignupEnabled() && !deferredSignupEnabled() && m_services.signupDrafts.exists) {
        bool draft = false;
        try {
            draft = m_services.signupDrafts.exists();
        } catch (...) {
            // A draft that cannot be looked at counts as none: the usual start runs.
            draft = false;
        }
        if (draft) {
            m_session.setPhase(Phase::signedOut);
            co_return;
        }
    }

    QCoro::Task<bool> restore = restoreSession(std::move(readAhead));
    const bool restored = co_await std::move(restore);
    if (!self || m_session.phase() != Phase::booting) {
        co_return;
    }
    if (restored) {
        m_session.setPhase(Phase::signedIn);
        QCoro::Task<void> resume = resumeRestoredSession(m_session.sessionGeneration());
        co_return;
    }

    // Nothing to paint: the network decides, while the start-up spinner shows.
    m_navigation.setSaveRefusal(std::nullopt);
    const quint64 booting = m_session.sessionGeneration();
    QCoro::Task<OwnerClaim> claim = claimLocalData(booting);
    co_await std::move(claim);
    if (!self) {
        co_return;
    }
    bool loaded = true;
    try {
        QCoro::Task<void> first = m_library.reload();
        co_await std::move(first);
    } catch (...) {
        loaded = false;
    }
    if (!self || !sameSession(booting) || m_session.phase() != Phase::booting) {
        co_return;
    }
    if (!loaded) {
        m_session.setPhase(Phase::signedOut);
        co_return;
    }
    m_session.setPhase(Phase::signedIn);
    const quint64 generation = m_session.sessionGeneration();
    QCoro::Task<void> folders = refreshFolders(generation);
    co_await std::move(folders);
    if (!self) {
        co_return;
    }
    QCoro::Task<void> usage = refreshUsageTask(generation);
    co_await std::move(usage);
}

bool SessionFlow::localOwnerRecorded() const
{
    return m_services.defaults && (m_services.defaults->string(QString::fromLatin1(LocalDataOwner::kOwnerUUIDKey)) ||
                                   m_services.defaults->string(QString::fromLatin1(LocalDataOwner::kOwnerEmailKey)));
}

std::optional<SessionFlow::RestoreRows> SessionFlow::readRestoreRows()
{
    if (!m_services.api || !m_services.api->hasSessionCookie()) {
        return std::nullopt;
    }
    LibraryStore *local = m_services.localStore();
    // Local rows with no owner on record may be anyone's: the network start decides instead.
    if (!local || !localOwnerRecorded() || !m_library.items().isEmpty() || !m_library.pinned().isEmpty()) {
        return std::nullopt;
    }
    RestoreRows rows;
    rows.cachedPage = m_services.api->cachedLibraryPage(std::nullopt, m_library.sort());
    if (!rows.cachedPage) {
        // The first screen only: the service's first page replaces it moments later, and
        // decoding and laying out a whole large library would hold the first paint for seconds.
        rows.storedRows = local->newestCachedLibraryRows(kRestoredStoreRows);
    }
    return rows;
}

QCoro::Task<bool> SessionFlow::restoreSession()
{
    return restoreSession(std::nullopt);
}

QCoro::Task<bool> SessionFlow::restoreSession(std::optional<RestoreRows> read)
{
    if (!m_services.api || !m_services.api->hasSessionCookie()) {
        co_return false;
    }
    LibraryStore *local = m_services.localStore();
    // Local rows with no owner on record may be anyone's: the network start decides instead.
    if (!local || !localOwnerRecorded()) {
        co_return false;
    }
    QPointer<SessionFlow> self(this);
    m_restoredStoreHead = false;
    if (m_library.items().isEmpty() && m_library.pinned().isEmpty()) {
        if (!read) {
            read = readRestoreRows();
        }
        if (read && read->cachedPage) {
            m_library.paintRows(read->cachedPage->pinned.value_or(QList<LibraryItem>{}), read->cachedPage->rows);
        } else if (read && read->storedRows) {
            QList<LibraryItem> rows;
            try {
                rows = co_await std::move(*read->storedRows);
            } catch (...) {
                // An unreadable store paints nothing; the network start decides instead.
                rows.clear();
            }
            if (!self) {
                co_return false;
            }
            std::stable_sort(rows.begin(), rows.end(), newerActivityFirst);
            m_restoredStoreHead = rows.size() >= kRestoredStoreRows;
            m_library.paintRows(m_library.pinned(), rows);
        }
    }
    QCoro::Task<void> merge = m_library.mergePendingNotes(std::nullopt);
    co_await std::move(merge);
    if (!self || (m_library.items().isEmpty() && m_library.pinned().isEmpty())) {
        co_return false;
    }
    // A selection that was already set is kept.
    m_library.selectFirstRowIfNone();
    co_return true;
}

QCoro::Task<void> SessionFlow::resumeRestoredSession(quint64 generation)
{
    QPointer<SessionFlow> self(this);
    m_navigation.setSaveRefusal(std::nullopt);
    QCoro::Task<OwnerClaim> claim = claimLocalData(generation);
    co_await std::move(claim);
    if (!self || !sameSession(generation)) {
        co_return;
    }
    bool unauthorized = false;
    bool failed = false;
    try {
        QCoro::Task<void> first = m_library.reload();
        co_await std::move(first);
    } catch (const APIError &error) {
        failed = true;
        unauthorized = error.kind() == APIError::Kind::unauthorized;
    } catch (...) {
        failed = true;
    }
    if (!self || !sameSession(generation)) {
        co_return;
    }
    if (unauthorized) {
        m_session.setPhase(Phase::signedOut);
        co_return;
    }
    if (failed) {
        // The cached list stays on screen, all of it.
        QCoro::Task<void> stored = paintStoredLibrary(generation);
        co_await std::move(stored);
        co_return;
    }
    m_restoredStoreHead = false;
    QCoro::Task<void> folders = refreshFolders(generation);
    co_await std::move(folders);
    if (!self) {
        co_return;
    }
    QCoro::Task<void> usage = refreshUsageTask(generation);
    co_await std::move(usage);
}

QCoro::Task<void> SessionFlow::paintStoredLibrary(quint64 generation)
{
    LibraryStore *local = m_services.localStore();
    const bool head = std::exchange(m_restoredStoreHead, false);
    // Only the whole library's list that the restore painted is completed.
    if (!head || !local || !(m_library.scope() == LibraryModel::Scope::all()) || !m_library.query().isEmpty()) {
        co_return;
    }
    QPointer<SessionFlow> self(this);
    QCoro::Task<QList<LibraryItem>> read = local->cachedLibraryRows();
    QList<LibraryItem> rows = co_await std::move(read);
    if (!self || !sameSession(generation) || !(m_library.scope() == LibraryModel::Scope::all())
        || !m_library.query().isEmpty() || rows.isEmpty()) {
        co_return;
    }
    std::stable_sort(rows.begin(), rows.end(), newerActivityFirst);
    m_library.paintRows(m_library.pinned(), rows);
    QCoro::Task<void> merge = m_library.mergePendingNotes(std::nullopt);
    co_await std::move(merge);
    if (self && sameSession(generation)) {
        m_library.selectFirstRowIfNone();
    }
}

QCoro::Task<void> SessionFlow::refreshFolders(quint64 generation)
{
    if (!m_services.api) {
        co_return;
    }
    if (!sameSession(generation)) {
        co_return;
    }
    try {
        QCoro::Task<void> loading = m_library.loadFolders();
        co_await std::move(loading);
    } catch (...) {
        // The folders stay as they were.
    }
}

QCoro::Task<void> SessionFlow::refreshUsage()
{
    return refreshUsageTask(m_session.sessionGeneration());
}

QCoro::Task<void> SessionFlow::refreshUsageTask(quint64 generation)
{
    if (!m_services.api) {
        co_return;
    }
    QPointer<SessionFlow> self(this);
    std::optional<MeUsage> usage;
    try {
        QCoro::Task<MeUsage> request = m_services.api->fetchUsage(true);
        usage = co_await std::move(request);
    } catch (...) {
        // The account shown stays as it was; the next refresh asks again.
        co_return;
    }
    if (!self || !sameSession(generation)) {
        co_return;
    }
    m_session.setAccount(usage);
    if (m_services.queue) {
        m_services.queue->unblockIfAllowed(*usage);
    }
    clearDiagnosticUser();
}

void SessionFlow::observeSessionExpired()
{
    if (m_sessionExpiredObserved || !m_services.bus) {
        return;
    }
    m_sessionExpiredObserved = true;
    connect(m_services.bus, &NotificationBus::posted, this, [this](const QString &name, const QVariantMap &) {
        if (name == QLatin1String(Notifications::kSessionExpired)) {
            expireSession();
        }
    });
}

void SessionFlow::expireSession()
{
    if (m_session.phase() != Phase::signedIn) {
        return;
    }
    m_session.setSignInError(std::optional<QString>(QStringLiteral("Your session has expired. Sign in again.")));
    m_session.setPhase(Phase::signedOut);
}

void SessionFlow::installModelObservers()
{
    // One observer is enough: a second would replay and sync twice on every change.
    if (m_modelObserversInstalled || !m_services.bus) {
        return;
    }
    m_modelObserversInstalled = true;
    connect(m_services.bus, &NotificationBus::posted, this, [this](const QString &name, const QVariantMap &) {
        if (name == QLatin1String(Notifications::kOfflineChanged)) {
            onOfflineChanged();
        }
    });
}

void SessionFlow::onOfflineChanged()
{
    if (m_session.phase() != Phase::signedIn || !m_services.api || m_services.api->isOffline()) {
        return;
    }
    const quint64 generation = m_session.sessionGeneration();
    if (!m_session.localOwnerConfirmed()) {
        // Confirming starts the replay and the sync.
        QCoro::Task<OwnerClaim> claim = claimLocalData(generation);
        return;
    }
    QCoro::Task<void> run = replayAndSync(false, true, generation);
}

void SessionFlow::applicationActivated()
{
    if (m_session.phase() != Phase::signedIn) {
        return;
    }
    const quint64 generation = m_session.sessionGeneration();
    if (m_session.localOwnerConfirmed()) {
        QCoro::Task<void> refresh = m_library.refreshAfterActivation();
    } else {
        QCoro::Task<OwnerClaim> claim = claimLocalData(generation);
    }
    QCoro::Task<void> usage = refreshUsageTask(generation);
}

} // namespace quillary
