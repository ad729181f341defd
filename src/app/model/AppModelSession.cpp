// Session phase, start-up, session restore, the observers and navigation of the app model.
#include "app/model/AppModel.h"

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
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace quillary {

namespace {

// Newest activity first, comparing the texts as they are (not as dates).
bool newerActivityFirst(const LibraryItem &a, const LibraryItem &b)
{
    // A row without activity competes with its creation text. The strict comparison leaves equal
    // texts unordered, so the stable sort in restoreSession keeps them in the order the store
    // gave.
    return a.activityAt.value_or(a.createdAt) > b.activityAt.value_or(b.createdAt);
}

// Who the onboarding snapshot says is signed in.
QCoro::Task<LocalDataOwner::Identity> snapshotIdentity(APIClient *api)
{
    QCoro::Task<OnboardingSnapshotV2> request = api->fetchOnboardingV2();
    const OnboardingSnapshotV2 snapshot = co_await std::move(request);
    // The id is taken without the braces QUuid adds by default, so the identity holds the bare
    // 36-character text.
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

LibraryStore *AppModel::store() const
{
    return m_services.store ? m_services.store() : nullptr;
}

// False without an API client, so code that has seen true here may use m_services.api without its
// own null test, as checkDeferredSignupGate does.
bool AppModel::deferredSignupEnabled() const
{
    return m_services.api && m_services.api->deferredSignupEnabled();
}

bool AppModel::nativeSignupEnabled() const
{
    return m_services.api && m_services.api->nativeSignupEnabled();
}

// stateChanged is emitted only for a real change, but phaseDidSet runs on every call, so setting
// the same phase again still brings the queue in line with m_ownerConfirmed. Directly connected
// listeners run before phaseDidSet: they see the new phase while the session generation is still
// the old one.
void AppModel::setPhase(Phase phase)
{
    const Phase old = m_phase;
    if (old != phase) {
        m_phase = phase;
        Q_EMIT stateChanged();
    }
    phaseDidSet(old);
}

void AppModel::routeToSignup()
{
    // Set before the phase, so whoever reacts to the signed-out phase already finds the sign-up
    // flag in place.
    setNeedsNativeSignup(true);
    setPhase(Phase::signedOut);
}

// Keeps the generation, the queue and the owner flag in step with the phase. The generation rises
// whenever the signed-in phase is entered or left: from 4, signing in gives 5 and signing out
// gives 6, while booting to signedOut leaves it at 4. Work begun under an older number then fails
// sameSession and stops.
void AppModel::phaseDidSet(Phase old)
{
    const bool wasIn = old == Phase::signedIn;
    const bool isIn = m_phase == Phase::signedIn;
    if (wasIn != isIn) {
        ++m_sessionGeneration;
    }
    if (!isIn) {
        // Only leaving the signed-in phase drops the confirmation. One gained while booting has to
        // survive until the change to signedIn, which reads it below.
        if (wasIn) {
            // The next session confirms its owner again.
            m_ownerConfirmed = false;
        }
        if (m_services.queue) {
            m_services.queue->suspend();
        }
        return;
    }
    // The queue holds the local owner's writes: it sends nothing until the signed-in account
    // is confirmed as that owner.
    if (m_services.queue) {
        if (m_ownerConfirmed) {
            m_services.queue->resume();
        } else if (!m_services.queue->suspended()) {
            m_services.queue->suspend();
        }
    }
    // signedIn set over signedIn ends here: the queue was adjusted, but the session start must not
    // run twice.
    if (wasIn) {
        return;
    }
    // A QCoro task starts at once and runs on after its handle is dropped, so nothing waits for it
    // here. That is why such coroutines take the generation and hold a QPointer to the model.
    QCoro::Task<void> started = startSignedInSession(m_sessionGeneration);
}

QCoro::Task<void> AppModel::startSignedInSession(quint64 generation)
{
    QPointer<AppModel> self(this);
    // An owner confirmed later starts the replay and the sync itself.
    const bool confirmed = m_ownerConfirmed;
    QCoro::Task<void> discard = discardLeftoverNotes(generation);
    co_await std::move(discard);
    // After a wait the model may be gone, so self is tested before sameSession touches a member.
    // The flag is the value from before the wait: if the owner was confirmed meanwhile,
    // ownerConfirmed has already started the replay, and reading the member again would start a
    // second one.
    if (!self || !sameSession(generation) || !confirmed) {
        co_return;
    }
    QCoro::Task<void> run = replayAndSync(true, true, generation);
    co_await std::move(run);
}

// Asks noteBirth to discard its leftover notes and takes the ids it returns out of both published
// lists. A failed request changes neither list.
QCoro::Task<void> AppModel::discardLeftoverNotes(quint64 generation)
{
    if (!m_services.noteBirth) {
        co_return;
    }
    QPointer<AppModel> self(this);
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
    const QSet<QString> ids(gone.begin(), gone.end());
    // Builds a new list and keeps the order of the remaining rows. It is applied to the lists as
    // they are after the wait, so rows that arrived meanwhile are not lost.
    auto keep = [&ids](const QList<LibraryItem> &rows) {
        QList<LibraryItem> kept;
        for (const LibraryItem &row : rows) {
            if (!ids.contains(row.userItemId)) {
                kept.append(row);
            }
        }
        return kept;
    };
    setPublished(m_items, keep(m_items));
    setPublished(m_pinned, keep(m_pinned));
}

// The sync starts only after the replay has finished, and only if the session is still the same.
// An exception from the replay passes to the caller and skips the sync. Without a queue the sync
// runs alone.
QCoro::Task<void> AppModel::replayAndSync(bool firstFlag, bool forceSync, quint64 generation)
{
    QPointer<AppModel> self(this);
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

void AppModel::ownerConfirmed(quint64 generation)
{
    // The first confirmation in a session does the work and repeats return here, so the replay is
    // not started again. A claim that began in an earlier session cannot confirm the present one.
    if (m_ownerConfirmed || !sameSession(generation)) {
        return;
    }
    m_ownerConfirmed = true;
    if (m_phase != Phase::signedIn) {
        // Sign-in and the network start confirm before the phase changes; the phase change
        // then resumes the queue and starts the replay and the sync.
        return;
    }
    if (m_services.queue) {
        m_services.queue->resume();
    }
    QCoro::Task<void> run = replayAndSync(true, true, generation);
}

// Lets LocalDataOwner decide whether the local data belongs to the signed-in account, and confirms
// the owner when it reached a decision. An undecided claim leaves the queue suspended;
// onOfflineChanged and applicationActivated try again later.
QCoro::Task<AppModel::OwnerClaim> AppModel::claimLocalData(quint64 generation)
{
    OwnerClaim result;
    if (!m_services.api || !m_services.defaults) {
        co_return result;
    }
    QPointer<AppModel> self(this);
    APIClient *api = m_services.api;
    LocalDataOwner::Sources sources;
    sources.snapshot = [api] { return snapshotIdentity(api); };
    sources.liveUsage = [api] { return liveUsageIdentity(api); };
    // The clearing callback works on its own copy of the services, not on this model, so it can
    // still run to its end when the model is destroyed during the claim.
    const Services services = m_services;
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
    // A wiped claim counts as decided too: once the local data is cleared, the account is
    // confirmed like a matching owner.
    if (result.decided && sameSession(generation)) {
        ownerConfirmed(generation);
    }
    co_return result;
}

// Returns true after sending the user to sign-up. Errors of the gate are not caught here;
// bootstrap turns them into its own outcomes.
QCoro::Task<bool> AppModel::checkDeferredSignupGate()
{
    if (!deferredSignupEnabled()) {
        co_return false;
    }
    QPointer<AppModel> self(this);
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
        routeToSignup();
    }
    co_return routed;
}

// Picks the first phase in a fixed order: the deferred sign-up gate, a sign-up draft, the cached
// session, then the network. Each wait gives other code time to change the phase, so the later
// steps go on only while it is still booting.
QCoro::Task<void> AppModel::bootstrap()
{
    QPointer<AppModel> self(this);
    observeSessionExpired();

    if (deferredSignupEnabled()) {
        enum class Gate { enter, routed, unauthorized, failed } outcome = Gate::enter;
        try {
            QCoro::Task<bool> gate = checkDeferredSignupGate();
            outcome = co_await std::move(gate) ? Gate::routed : Gate::enter;
        } catch (const APIError &error) {
            outcome = error.kind() == APIError::Kind::unauthorized ? Gate::unauthorized : Gate::failed;
        } catch (...) {
            outcome = Gate::failed;
        }
        if (!self || outcome == Gate::routed) {
            co_return;
        }
        if (outcome != Gate::enter) {
            // A gate that failed for another reason sets the sign-up flag, while an unauthorized
            // answer clears it. Both end signed out.
            setNeedsNativeSignup(outcome == Gate::failed);
            setPhase(Phase::signedOut);
            co_return;
        }
    }

    if (m_phase != Phase::booting) {
        co_return;
    }

    // The draft is looked at only when deferred sign-up is off; otherwise the gate above has
    // already decided.
    if (nativeSignupEnabled() && !deferredSignupEnabled() && m_services.signupDrafts.exists) {
        bool draft = false;
        try {
            draft = m_services.signupDrafts.exists();
        } catch (...) {
            // A draft that cannot be looked at counts as none: the usual start runs.
            draft = false;
        }
        if (draft) {
            setPhase(Phase::signedOut);
            co_return;
        }
    }

    QCoro::Task<bool> restore = restoreSession();
    const bool restored = co_await std::move(restore);
    if (!self || m_phase != Phase::booting) {
        co_return;
    }
    if (restored) {
        setPhase(Phase::signedIn);
        // The generation is read after setPhase, which has just raised it; the earlier number
        // would make the resumed work stop at its first check. It is not awaited, so the restored
        // list shows while the network is asked.
        QCoro::Task<void> resume = resumeRestoredSession(m_sessionGeneration);
        co_return;
    }

    // Nothing to paint: the network decides, while the start-up spinner shows.
    setSaveRefusal(std::nullopt);
    // The claim runs under the booting generation. If it decides, ownerConfirmed only sets its
    // flag, and the change to signedIn below resumes the queue and starts the replay.
    const quint64 booting = m_sessionGeneration;
    QCoro::Task<OwnerClaim> claim = claimLocalData(booting);
    co_await std::move(claim);
    if (!self) {
        co_return;
    }
    bool loaded = true;
    try {
        QCoro::Task<void> first = reload();
        co_await std::move(first);
    } catch (...) {
        loaded = false;
    }
    if (!self || !sameSession(booting) || m_phase != Phase::booting) {
        co_return;
    }
    // With no cached rows to show, any failed load ends signed out, not just an unauthorized one.
    // resumeRestoredSession is milder and keeps its list.
    if (!loaded) {
        setPhase(Phase::signedOut);
        co_return;
    }
    setPhase(Phase::signedIn);
    const quint64 generation = m_sessionGeneration;
    QCoro::Task<void> folders = refreshFolders(generation);
    co_await std::move(folders);
    if (!self) {
        co_return;
    }
    QCoro::Task<void> usage = refreshUsageTask(generation);
    co_await std::move(usage);
}

// One of the two keys is enough: an owner recorded with only an e-mail counts.
bool AppModel::localOwnerRecorded() const
{
    return m_services.defaults && (m_services.defaults->string(QString::fromLatin1(LocalDataOwner::kOwnerUUIDKey)) ||
                                   m_services.defaults->string(QString::fromLatin1(LocalDataOwner::kOwnerEmailKey)));
}

// Fills the lists from the cached page or, failing that, from the local store, and returns true
// only when there is a row to show. A session cookie and a recorded owner are both required first.
QCoro::Task<bool> AppModel::restoreSession()
{
    if (!m_services.api || !m_services.api->hasSessionCookie()) {
        co_return false;
    }
    LibraryStore *local = store();
    // Local rows with no owner on record may be anyone's: the network start decides instead.
    if (!local || !localOwnerRecorded()) {
        co_return false;
    }
    QPointer<AppModel> self(this);
    if (m_items.isEmpty() && m_pinned.isEmpty()) {
        if (const std::optional<LibraryPage> page = m_services.api->cachedLibraryPage(std::nullopt, m_sort)) {
            setPublished(m_pinned, page->pinned.value_or(QList<LibraryItem>{}));
            setPublished(m_items, page->rows);
        } else {
            QList<LibraryItem> rows;
            try {
                QCoro::Task<QList<LibraryItem>> read = local->cachedLibraryRows();
                rows = co_await std::move(read);
            } catch (...) {
                // An unreadable store paints nothing; the network start decides instead.
                rows.clear();
            }
            if (!self) {
                co_return false;
            }
            // Rows from the store are sorted here, and all of them go to m_items; the cached page
            // brings its own order and its own pinned rows.
            std::stable_sort(rows.begin(), rows.end(), newerActivityFirst);
            setPublished(m_items, rows);
        }
    }
    // Pending notes are merged before the emptiness test, so a note waiting to be sent can be
    // enough to restore the session.
    QCoro::Task<void> merge = mergePendingNotes(std::nullopt);
    co_await std::move(merge);
    if (!self || (m_items.isEmpty() && m_pinned.isEmpty())) {
        co_return false;
    }
    if (!m_selectedId) {
        const LibraryItem &first = m_items.isEmpty() ? m_pinned.first() : m_items.first();
        setPublished(m_selectedId, std::optional<QString>(first.userItemId));
        // The cached item is replaced only when the lookup finds one, so a miss does not erase
        // what is there.
        if (std::optional<LibraryItem> found = lookupSelectedItem()) {
            setPublished(m_selectedItemCache, std::move(found));
        }
    }
    co_return true;
}

// Brings a session painted from the cache up to date. The owner is claimed before the reload, so a
// clearing of local data for another account comes before the fresh rows arrive.
QCoro::Task<void> AppModel::resumeRestoredSession(quint64 generation)
{
    QPointer<AppModel> self(this);
    setSaveRefusal(std::nullopt);
    QCoro::Task<OwnerClaim> claim = claimLocalData(generation);
    co_await std::move(claim);
    if (!self || !sameSession(generation)) {
        co_return;
    }
    bool unauthorized = false;
    bool failed = false;
    try {
        QCoro::Task<void> first = reload();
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
    // unauthorized implies failed, so it has to be tested first; the other way round, a rejected
    // session would stay signed in.
    if (unauthorized) {
        setPhase(Phase::signedOut);
        co_return;
    }
    if (failed) {
        // The cached list stays on screen.
        co_return;
    }
    QCoro::Task<void> folders = refreshFolders(generation);
    co_await std::move(folders);
    if (!self) {
        co_return;
    }
    QCoro::Task<void> usage = refreshUsageTask(generation);
    co_await std::move(usage);
}

QCoro::Task<void> AppModel::refreshFolders(quint64 generation)
{
    if (!m_services.api) {
        co_return;
    }
    QPointer<AppModel> self(this);
    try {
        QCoro::Task<FoldersResponse> request = m_services.api->fetchFolders();
        const FoldersResponse answer = co_await std::move(request);
        // An answer that arrives after a sign-out or account change is dropped, so one account's
        // folders never appear in another's session.
        if (self && sameSession(generation)) {
            setPublished(m_folders, answer.folders);
        }
    } catch (...) {
        // The folders stay as they were.
    }
}

QCoro::Task<void> AppModel::refreshUsage()
{
    // The generation is taken at the moment of the call, which ties the answer to the session that
    // asked.
    return refreshUsageTask(m_sessionGeneration);
}

QCoro::Task<void> AppModel::refreshUsageTask(quint64 generation)
{
    if (!m_services.api) {
        co_return;
    }
    QPointer<AppModel> self(this);
    std::optional<MeUsage> usage;
    try {
        // The owner check in liveUsageIdentity passes false to get a live answer; this refresh
        // does not insist on one.
        QCoro::Task<MeUsage> request = m_services.api->fetchUsage(true);
        usage = co_await std::move(request);
    } catch (...) {
        // The account shown stays as it was; the next refresh asks again.
        co_return;
    }
    if (!self || !sameSession(generation)) {
        co_return;
    }
    setPublished(m_accountEmail, usage->email);
    std::optional<QString> name = usage->name;
    // An empty name is published as no name, so readers have one case to handle instead of two.
    if (name && name->isEmpty()) {
        name.reset();
    }
    setPublished(m_accountName, std::move(name));
    setPublished(m_account, usage);
    if (m_services.queue) {
        // The usage answer also reaches the queue, which can lift its block if the account now
        // allows it.
        m_services.queue->unblockIfAllowed(*usage);
    }
    clearDiagnosticUser();
}

void AppModel::observeSessionExpired()
{
    // Without a bus the flag stays unset, so a later call can still connect. With one, repeated
    // calls add no second connection.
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

void AppModel::expireSession()
{
    // Several requests may report the expiry; the first one signs out and the rest return here. A
    // report during booting is ignored too, as bootstrap handles its own failures.
    if (m_phase != Phase::signedIn) {
        return;
    }
    setPublished(m_signInError, std::optional<QString>(QStringLiteral("Your session has expired. Sign in again.")));
    setPhase(Phase::signedOut);
}

void AppModel::installModelObservers()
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

void AppModel::onOfflineChanged()
{
    // The notification comes for both directions; only the return to online goes further.
    if (m_phase != Phase::signedIn || !m_services.api || m_services.api->isOffline()) {
        return;
    }
    const quint64 generation = m_sessionGeneration;
    if (!m_ownerConfirmed) {
        // Confirming starts the replay and the sync.
        QCoro::Task<OwnerClaim> claim = claimLocalData(generation);
        return;
    }
    // The first argument is false here, unlike at the start of a session or on a confirmation. The
    // sync is still forced.
    QCoro::Task<void> run = replayAndSync(false, true, generation);
}

// Refreshes a confirmed session, or tries the claim again when the owner is still unconfirmed. The
// usage refresh starts in both cases and does not wait for the other task.
void AppModel::applicationActivated()
{
    if (m_phase != Phase::signedIn) {
        return;
    }
    const quint64 generation = m_sessionGeneration;
    if (m_ownerConfirmed) {
        QCoro::Task<void> refresh = refreshAfterActivation();
    } else {
        QCoro::Task<OwnerClaim> claim = claimLocalData(generation);
    }
    QCoro::Task<void> usage = refreshUsageTask(generation);
}

QString AppModel::destinationName(Destination destination)
{
    switch (destination) {
    case Destination::home:
        return QStringLiteral("home");
    case Destination::library:
        return QStringLiteral("library");
    case Destination::chat:
        return QStringLiteral("chat");
    case Destination::map:
        return QStringLiteral("map");
    }
    // Reached only for a value outside the enumeration. With no default label, compilers can warn
    // when a new destination lacks a name.
    return QString();
}

// Publishes the destination and, for the library, makes sure there is something to show: empty
// lists trigger a reload, and a missing selection becomes the first row, or the first pinned one
// if there are no others. An existing selection is kept.
void AppModel::navigate(Destination destination)
{
    QTextStream(stdout) << "destination: " << destinationName(destination) << Qt::endl;
    addDiagnosticBreadcrumb(QString::fromLatin1(DiagnosticBreadcrumbs::kNavigation));
    setPublished(m_destination, destination);
    if (destination != Destination::library) {
        return;
    }
    if (m_items.isEmpty() && m_pinned.isEmpty()) {
        QCoro::Task<void> load = reloadQuietly();
        return;
    }
    if (m_selectedId) {
        return;
    }
    const LibraryItem &first = m_items.isEmpty() ? m_pinned.first() : m_items.first();
    setPublished(m_selectedId, std::optional<QString>(first.userItemId));
    if (std::optional<LibraryItem> found = lookupSelectedItem()) {
        setPublished(m_selectedItemCache, std::move(found));
    }
}

// Wraps reload for callers that do not await it, such as navigate, where nobody could catch its
// exception.
QCoro::Task<void> AppModel::reloadQuietly()
{
    try {
        QCoro::Task<void> load = reload();
        co_await std::move(load);
    } catch (...) {
        // The page shows what it has; the library page offers its own reload.
    }
}

} // namespace quillary
