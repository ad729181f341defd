/*
 * Drives a guided tour from the decision to show it through to the report of its end. A changed
 * user id leads to evaluate(), which weighs the local record against the service's answer and may
 * call start(); waitToStart() then polls until the home page is ready and hands the step list to
 * begin(). Moving to a step on another page goes through navigate(), waitForArrival() and
 * arrive(), while target updates on the same page go through reconcileSteps(). The coroutines hold
 * the controller weakly and, after a wait, compare a cancel token and the generation noted at
 * their start before they touch it. finish() writes the local record before it posts, so an
 * unconfirmed report survives for a later evaluation.
 */
#include "app/model/SpotlightGuideController.h"

#include "api/APIClient.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include <stdexcept>

namespace quillary {

APIClientGuideService::APIClientGuideService(APIClient *client)
    : m_client(client)
{
}

QCoro::Task<SpotlightServerState> APIClientGuideService::fetchTourState(QString surface)
{
    // The weak pointer turns null once the client is destroyed. The exception is stored in the
    // task and surfaces at the caller's co_await, where evaluate() treats it as no answer.
    if (!m_client) {
        throw std::runtime_error("no service client");
    }
    QCoro::Task<SpotlightServerState> request = m_client->fetchTourState(std::move(surface));
    co_return co_await std::move(request);
}

QCoro::Task<bool> APIClientGuideService::completeTour(QString surface, QString status)
{
    // Here the exception ends in postCompletion(), which leaves the pending report in place.
    if (!m_client) {
        throw std::runtime_error("no service client");
    }
    QCoro::Task<bool> request = m_client->completeTour(std::move(surface), std::move(status));
    co_return co_await std::move(request);
}

namespace {

UserDefaults &recordStore(const SpotlightLocalRecord &record)
{
    return record.defaults ? *record.defaults : UserDefaults::shared();
}

// These texts serve both as the status sent to the service and as the stored value that
// pendingPost() reads back, so a changed spelling must be changed there too.
QString tourStatus(bool skipped)
{
    return skipped ? QStringLiteral("skipped") : QStringLiteral("completed");
}

} // namespace

QString SpotlightLocalRecord::key(const QString &name, const QString &userId) const
{
    // For surface mac, name "done" and user "AB1" the key is "quillary.guide.mac.done.ab1".
    // Lower-casing gives one record however the id was capitalised.
    return QStringLiteral("quillary.guide.") + rawValue(surface) + QLatin1Char('.') + name + QLatin1Char('.')
           + userId.toLower();
}

bool SpotlightLocalRecord::done(const QString &userId) const
{
    // A missing entry reads as not done, so a new user qualifies for the tour.
    return recordStore(*this).boolean(key(QStringLiteral("done"), userId)).value_or(false);
}

void SpotlightLocalRecord::setDone(const QString &userId) const
{
    recordStore(*this).setValue(key(QStringLiteral("done"), userId), true);
}

std::optional<bool> SpotlightLocalRecord::pendingPost(const QString &userId) const
{
    const std::optional<QString> value = recordStore(*this).string(key(QStringLiteral("pendingPost"), userId));
    // The result says whether the tour was skipped, not whether a report exists: "completed" gives
    // an optional holding false. Callers that ask for existence must test the optional itself.
    if (value == QLatin1String("completed")) {
        return false;
    }
    if (value == QLatin1String("skipped")) {
        return true;
    }
    return std::nullopt;
}

void SpotlightLocalRecord::setPendingPost(const QString &userId, bool skipped) const
{
    recordStore(*this).setValue(key(QStringLiteral("pendingPost"), userId), tourStatus(skipped));
}

void SpotlightLocalRecord::removePendingPost(const QString &userId) const
{
    recordStore(*this).remove(key(QStringLiteral("pendingPost"), userId));
}

SpotlightGuideController::SpotlightGuideController(QObject *parent)
    : QObject(parent)
{
}

SpotlightGuideController::~SpotlightGuideController()
{
    // The waiting tasks hold us weakly; cancelling wakes them so they end rather than wait on.
    cancelStart();
    if (m_navigationSource) {
        m_navigationSource->cancel();
    }
}

SpotlightGuideController &SpotlightGuideController::shared()
{
    // The instance is created at first use and not deleted, so no static destructor takes it down
    // at exit while tasks may still refer to it.
    static SpotlightGuideController *instance = new SpotlightGuideController;
    return *instance;
}

Clock &SpotlightGuideController::theClock() const
{
    return clock ? *clock : Clock::shared();
}

QList<SpotlightStep> SpotlightGuideController::catalog() const
{
    return SpotlightStep::catalog(surface, m_flow);
}

bool SpotlightGuideController::windowQuiet() const
{
    // Without this test an empty set of flags would pass the loop and count as quiet before the
    // window had reported anything.
    if (quietFlags.isEmpty()) {
        return false;
    }
    for (const bool flag : quietFlags) {
        if (!flag) {
            return false;
        }
    }
    // The system is asked last, after every flag passed. An unset callback counts as quiet.
    return !systemQuiet || systemQuiet();
}

std::optional<SpotlightStep> SpotlightGuideController::currentStep() const
{
    // During a page change m_index still points at the step being left, so nothing is shown until
    // arrive() has set the new one.
    if (!m_running || m_navigating || m_index < 0 || m_index >= m_steps.size()) {
        return std::nullopt;
    }
    return m_steps[m_index];
}

bool SpotlightGuideController::isLastStep() const
{
    return m_running && m_index == m_steps.size() - 1;
}

void SpotlightGuideController::setNavigationRequest(std::optional<SpotlightNavigation> request)
{
    if (m_navigationRequest == request) {
        return;
    }
    m_navigationRequest = std::move(request);
    Q_EMIT navigationRequestChanged();
}

void SpotlightGuideController::setUserId(std::optional<QString> id)
{
    // Lower-casing before the comparison makes a change of capitals alone no new user, so it does
    // not stop a running tour.
    if (id) {
        id = id->toLower();
    }
    if (id == m_userId) {
        return;
    }
    m_userId = std::move(id);
    // The generation rises before stop() cancels the waits, so a task woken by that, or a service
    // answer still under way, finds itself outdated. Clearing the id takes the same path; the
    // evaluation then ends at its first test.
    ++m_generation;
    stop();
    // The task handle is dropped on purpose of the call: a QCoro task starts at once and runs on
    // without it.
    evaluateLater(QPointer<SpotlightGuideController>(this));
}

QCoro::Task<void> SpotlightGuideController::evaluateLater(QPointer<SpotlightGuideController> self)
{
    if (self) {
        QCoro::Task<void> evaluation = self->evaluate();
        co_await std::move(evaluation);
    }
}

QCoro::Task<void> SpotlightGuideController::evaluate()
{
    // One evaluation, one wait or one tour at a time: each of these states blocks another start.
    if (!m_userId || m_running || m_startSource || m_evaluating) {
        co_return;
    }
    const QString user = *m_userId;
    // With nothing left to report, a finished tour costs no request. The second test asks whether
    // a report exists; a kept "completed" holds false but still counts as existing.
    if (record.done(user) && !record.pendingPost(user)) {
        co_return;
    }
    const bool offline = isOffline ? isOffline() : APIClient::shared().isOffline();
    if (offline) {
        co_return;
    }
    if (!service) {
        service = std::make_shared<APIClientGuideService>(&APIClient::shared());
    }
    // Everything needed after the co_await is copied first, because the controller may be
    // destroyed or given another user while the request runs.
    const std::shared_ptr<SpotlightGuideService> guideService = service;
    const SpotlightLocalRecord localRecord = record;
    const QString surfaceName = rawValue(surface);
    const quint64 generation = m_generation;
    QPointer<SpotlightGuideController> self(this);
    m_evaluating = true;
    std::optional<SpotlightServerState> state;
    try {
        QCoro::Task<SpotlightServerState> request = guideService->fetchTourState(surfaceName);
        state = co_await std::move(request);
    } catch (...) {
        // Asked again at the next evaluation.
    }
    // This test must come before any member is read, m_generation included, since the coroutine
    // frame can outlive the object.
    if (!self) {
        co_return;
    }
    // A failed request and an answer for an earlier user end alike: nothing is recorded and the
    // flag is released.
    if (!state || m_generation != generation) {
        m_evaluating = false;
        co_return;
    }
    switch (*state) {
    case SpotlightServerState::done:
        // The service's answer is copied into the local record, so the next evaluation for this
        // user returns before any request.
        localRecord.setDone(user);
        localRecord.removePendingPost(user);
        m_evaluating = false;
        break;
    case SpotlightServerState::pending:
        if (localRecord.done(user)) {
            // Finished here, not yet stored there: send the kept report again.
            const bool skipped = localRecord.pendingPost(user).value_or(false);
            QCoro::Task<void> report = postCompletion(guideService, localRecord, surfaceName, skipped, user);
            // Awaiting the report keeps m_evaluating set, so a second evaluation cannot send it
            // again in the meantime. The controller may be gone afterwards, hence the test before
            // the flag is cleared.
            co_await std::move(report);
            if (self) {
                m_evaluating = false;
            }
        } else {
            // start() sets m_startSource before the flag drops, which leaves no gap in which
            // another evaluation could pass the guard.
            start();
            m_evaluating = false;
        }
        break;
    case SpotlightServerState::unavailable:
        m_evaluating = false;
        break;
    }
}

void SpotlightGuideController::cancelStart()
{
    if (m_startSource) {
        m_startSource->cancel();
        // Besides waking the wait, the reset makes waitingToStart() false and lets evaluate() pass
        // its guard again.
        m_startSource.reset();
    }
}

void SpotlightGuideController::start()
{
    cancelStart();
    m_startSource.emplace();
    const CancelToken token = m_startSource->token();
    waitToStart(QPointer<SpotlightGuideController>(this), m_generation, token);
    Q_EMIT changed();
}

// Starts the tour at the second good check in a row, so a page that is ready for just a moment
// does not trigger it. With the defaults the checks fall at 1 s, 2 s and so on up to 60 s, which
// makes 2 s the earliest start. If the attempts run out, nothing is recorded and a later
// evaluation may wait anew.
QCoro::Task<void> SpotlightGuideController::waitToStart(QPointer<SpotlightGuideController> self,
                                                        quint64 generation, CancelToken token)
{
    if (!self) {
        co_return;
    }
    Clock *waitClock = &self->theClock();
    const int attempts = self->maxAttempts;
    const qint64 interval = self->pollIntervalMs;
    // Check n is due n + 1 intervals after the start.
    const qint64 began = waitClock->monotonicMs();
    bool previousQuiet = false;
    int check = 0;
    while (check < attempts) {
        // Counting from the start rather than from the last check keeps delays from adding up:
        // with began at 0 and an interval of 1000, check 3 is due at 4000 even if check 2 ran
        // late.
        const qint64 due = began + (check + 1) * interval;
        // A check already due (its time passed while the wait slept through failing ones) runs
        // at once.
        if (due > waitClock->monotonicMs()) {
            QCoro::Task<bool> pause = waitClock->sleep(due - waitClock->monotonicMs(), token);
            co_await std::move(pause);
            if (!self || token.isCancelled() || self->m_generation != generation) {
                co_return;
            }
        }
        ++check;
        // The reference holds up to the next co_await; after one, self has to be tested again.
        SpotlightGuideController &guide = *self;
        if (guide.quietChangesAnnounced && !guide.windowQuiet()) {
            // Every check fails until the window says something changed: the wait sleeps until
            // then or until its last check is due, rather than waking the idle application once
            // a second for a minute to find the same.
            previousQuiet = false;
            if (check == attempts) {
                break;
            }
            auto change = std::make_shared<CancelSource>();
            guide.m_quietWake = change;
            // The sleep below listens to a single token, so a cancelled start is passed on to it.
            // Without this, stop() would leave the task asleep until its last check was due.
            const CancelRegistration stopped(token, [change] { change->cancel(); });
            const qint64 last = began + attempts * interval;
            QCoro::Task<bool> unchanged = waitClock->sleep(std::max<qint64>(0, last - waitClock->monotonicMs()), change->token());
            // True means the sleep ran its full length without a change being announced, so the
            // remaining checks count as failed.
            const bool allFailed = co_await std::move(unchanged);
            if (!self || token.isCancelled() || self->m_generation != generation) {
                co_return;
            }
            self->m_quietWake.reset();
            if (allFailed) {
                break;
            }
            // The checks due before the change failed; the next one keeps its place.
            check = int(std::min<qint64>(attempts, (self->m_quietChangedAtMs - began) / interval));
            continue;
        }
        // Passing the whole catalog as the current list keeps the steps of other pages, whose
        // controls cannot be on screen yet, while home steps need a present target.
        const auto candidatesOf = [&guide](SpotlightFlow flow) {
            const QList<SpotlightStep> all = SpotlightStep::catalog(guide.surface, flow);
            return visibleSteps(all, all, SpotlightPage::home, guide.m_presentTargets);
        };
        const auto withHomeStep = [](const QList<SpotlightStep> &steps) {
            return std::any_of(steps.cbegin(), steps.cend(), [](const SpotlightStep &step) { return step.page == SpotlightPage::home; });
        };
        // The welcome note decides the flow, and looking it up reads the library: it is looked up
        // only when the check's answer turns on it (a quiet window), not on every check of a
        // minute's wait beside a window that is not quiet. A check counts when its flow has a
        // home step on screen and the window is quiet.
        const bool homeInFallback = withHomeStep(candidatesOf(SpotlightFlow::fallback));
        const bool homeInNoteFlow = withHomeStep(candidatesOf(SpotlightFlow::welcomeNote));
        if ((!homeInFallback && !homeInNoteFlow) || !guide.windowQuiet()) {
            previousQuiet = false;
            continue;
        }
        const bool withNote = guide.m_userId && guide.welcomeNoteAvailable
                              && guide.welcomeNoteAvailable(welcomeNoteID(*guide.m_userId));
        const SpotlightFlow flow = withNote ? SpotlightFlow::welcomeNote : SpotlightFlow::fallback;
        // The earlier test accepted a home step from either flow; this one asks for it in the flow
        // actually chosen.
        if (!(withNote ? homeInNoteFlow : homeInFallback)) {
            previousQuiet = false;
            continue;
        }
        if (previousQuiet) {
            // Reset before begin(), so listeners to its changed() signal do not see the tour both
            // running and waiting.
            guide.m_startSource.reset();
            guide.begin(candidatesOf(flow), flow);
            co_return;
        }
        previousQuiet = true;
    }
    if (self && !token.isCancelled() && self->m_generation == generation) {
        self->m_startSource.reset();
        Q_EMIT self->changed();
    }
}

void SpotlightGuideController::begin(QList<SpotlightStep> steps, SpotlightFlow flow)
{
    // Set first, because catalog() builds its list from m_flow during later navigation and
    // reconciliation.
    m_flow = flow;
    m_page = SpotlightPage::home;
    m_steps = std::move(steps);
    m_index = 0;
    m_running = true;
    Q_EMIT changed();
    if (onStart) {
        onStart();
    }
    if (!m_steps.isEmpty() && m_steps.first().page != SpotlightPage::home) {
        goTo(0, true);
    }
}

// On the current page the index moves at once. Otherwise it stays put until arrive() finds the
// step by its id, as positions may shift when the list is rebuilt. Positions out of range are
// ignored.
void SpotlightGuideController::goTo(int position, bool forward)
{
    if (position < 0 || position >= m_steps.size()) {
        return;
    }
    const SpotlightStep &step = m_steps[position];
    if (step.page == m_page) {
        m_index = position;
        Q_EMIT changed();
        return;
    }
    navigate(step.page, step.id, forward);
}

void SpotlightGuideController::next()
{
    if (!m_running || m_navigating) {
        return;
    }
    if (m_index + 1 < m_steps.size()) {
        goTo(m_index + 1, true);
    } else {
        // Going on from the last step counts as completed, not skipped.
        finish(false);
    }
}

void SpotlightGuideController::navigate(SpotlightPage page, const QString &stepId, bool forward)
{
    if (!m_userId) {
        return;
    }
    const QString noteId = welcomeNoteID(*m_userId);
    if (m_navigationSource) {
        m_navigationSource->cancel();
    }
    m_navigating = true;
    m_page = page;
    m_pendingStepId = stepId;
    m_pendingForward = forward;
    // The window may have left the page by itself since the last request. A new serial makes a
    // repeated page differ from the stored request, which setNavigationRequest() would otherwise
    // drop as unchanged.
    ++m_navigationSerial;
    // The targets of every catalog step on the page are awaited, including steps the current list
    // has lost, because arrive() may bring those back.
    QSet<SpotlightTarget> expected;
    for (const SpotlightStep &step : catalog()) {
        if (step.page == page) {
            expected.unite(QSet<SpotlightTarget>(step.targets.cbegin(), step.targets.cend()));
        }
    }
    const qint64 deadline = theClock().monotonicMs() + arrivalTimeoutMs;
    m_navigationSource.emplace();
    const CancelToken token = m_navigationSource->token();
    Q_EMIT changed();
    setNavigationRequest(SpotlightNavigation{page, noteId, m_navigationSerial});
    waitForArrival(QPointer<SpotlightGuideController>(this), m_generation, token, expected, deadline);
}

// Ends when the same non-empty set of expected targets was seen in three polls running, so a page
// still filling up is not taken as settled. At 150 ms a poll that is 450 ms at the earliest.
// Reaching the deadline also leads to arrive(), which works with whatever is on screen.
QCoro::Task<void> SpotlightGuideController::waitForArrival(QPointer<SpotlightGuideController> self,
                                                           quint64 generation, CancelToken token,
                                                           QSet<SpotlightTarget> expected, qint64 deadline)
{
    if (!self) {
        co_return;
    }
    Clock *waitClock = &self->theClock();
    std::optional<QSet<SpotlightTarget>> previous;
    bool previousEqual = false;
    while (waitClock->monotonicMs() < deadline) {
        QCoro::Task<bool> pause = waitClock->sleep(self->arrivalPollMs, token);
        co_await std::move(pause);
        if (!self || token.isCancelled() || self->m_generation != generation || !self->m_navigating) {
            co_return;
        }
        const QSet<SpotlightTarget> arrived = QSet<SpotlightTarget>(expected).intersect(self->m_presentTargets);
        const bool equal = previous && *previous == arrived;
        if (!arrived.isEmpty() && equal && previousEqual) {
            break;
        }
        previousEqual = equal;
        previous = arrived;
    }
    if (self && !token.isCancelled() && self->m_generation == generation && self->m_navigating) {
        self->arrive();
    }
}

void SpotlightGuideController::arrive()
{
    if (!m_pendingStepId) {
        return;
    }
    // Taking the id out of the member first makes a second arrive() for the same navigation return
    // at the test above.
    const QString pending = *std::exchange(m_pendingStepId, std::nullopt);
    m_navigationSource.reset();
    m_navigating = false;
    const QList<SpotlightStep> all = catalog();
    // The arrived page's steps are rebuilt from what is present; steps of other pages stay as they
    // were.
    m_steps = visibleSteps(all, m_steps, m_page, m_presentTargets);
    if (onStart) {
        onStart();
    }
    const int position = spotlightPosition(pending, m_steps);
    if (position >= 0) {
        m_index = position;
        Q_EMIT changed();
        return;
    }
    Q_EMIT changed();
    // None of the pending step's controls came: move on in the direction of travel.
    if (m_steps.isEmpty()) {
        finish(false);
        return;
    }
    const int p = spotlightPosition(pending, all);
    // Catalog positions are compared, since the pending step is missing from m_steps. If
    // item-title (3) did not come but item-body (4) did, the tour shows item-body. The step found
    // may lie on yet another page, and goTo() then navigates again.
    if (m_pendingForward) {
        for (int i = 0; i < m_steps.size(); ++i) {
            if (spotlightPosition(m_steps[i].id, all) > p) {
                goTo(i, true);
                return;
            }
        }
        finish(false);
        return;
    }
    // Backwards the nearest earlier step is wanted, so the search runs from the end: for a missing
    // item-chat (7) it prefers item-add (6) to item-tabs (5).
    for (int i = static_cast<int>(m_steps.size()) - 1; i >= 0; --i) {
        if (spotlightPosition(m_steps[i].id, all) < p) {
            goTo(i, false);
            return;
        }
    }
    goTo(0, true);
}

void SpotlightGuideController::cancelNavigation()
{
    if (m_navigationSource) {
        m_navigationSource->cancel();
        m_navigationSource.reset();
    }
    m_navigating = false;
    m_pendingStepId.reset();
}

// Emits nothing; stop() and finish() signal once after the whole state is consistent.
void SpotlightGuideController::clearTour()
{
    m_running = false;
    m_steps.clear();
    m_index = 0;
    m_page = SpotlightPage::home;
}

// Ends the tour without touching the local record, so the same user may be offered it again,
// unlike after finish().
void SpotlightGuideController::stop()
{
    cancelStart();
    cancelNavigation();
    clearTour();
    Q_EMIT changed();
}

void SpotlightGuideController::finish(bool skipped)
{
    cancelNavigation();
    clearTour();
    Q_EMIT changed();
    if (!m_userId) {
        return;
    }
    const QString user = *m_userId;
    // Both entries are written before the request goes out. If it fails or the application quits,
    // evaluate() finds the tour done with a report still to send.
    record.setDone(user);
    record.setPendingPost(user, skipped);
    if (!service) {
        service = std::make_shared<APIClientGuideService>(&APIClient::shared());
    }
    postCompletion(service, record, rawValue(surface), skipped, user);
}

// Takes its arguments by value and uses no controller state, so the report can complete after the
// controller is gone. An answer of false keeps the pending entry just as an exception does.
QCoro::Task<void> SpotlightGuideController::postCompletion(std::shared_ptr<SpotlightGuideService> service,
                                                           SpotlightLocalRecord record, QString surface,
                                                           bool skipped, QString userId)
{
    try {
        QCoro::Task<bool> request = service->completeTour(surface, tourStatus(skipped));
        const bool persisted = co_await std::move(request);
        if (persisted) {
            record.removePendingPost(userId);
        }
    } catch (...) {
        // The report stays pending and goes out again at a later evaluation.
    }
}

void SpotlightGuideController::quietMayHaveChanged()
{
    if (m_quietWake) {
        // The time is noted before the cancel, because the woken wait derives its next check from
        // it. Without a sleeping wait there is nothing to do.
        m_quietChangedAtMs = theClock().monotonicMs();
        m_quietWake->cancel();
    }
}

void SpotlightGuideController::updatePresentTargets(const QSet<SpotlightTarget> &targets)
{
    if (targets == m_presentTargets) {
        return;
    }
    m_presentTargets = targets;
    quietMayHaveChanged();
    Q_EMIT changed();
    if (m_running) {
        reconcileSteps();
    }
}

void SpotlightGuideController::reconcileSteps()
{
    // During a page change the targets of both pages come and go; arrive() rebuilds the list once
    // they settle.
    if (m_navigating) {
        return;
    }
    const QList<SpotlightStep> all = catalog();
    const QList<SpotlightStep> candidates = visibleSteps(all, m_steps, m_page, m_presentTargets);
    const bool onPage = std::any_of(candidates.cbegin(), candidates.cend(),
                                    [this](const SpotlightStep &step) { return step.page == m_page; });
    // When the current page has lost its last step the old list is kept, so a page that is briefly
    // empty while it redraws does not end the tour.
    if (candidates.isEmpty() || !onPage) {
        return;
    }
    QStringList oldIds;
    QStringList newIds;
    for (const SpotlightStep &step : m_steps) {
        oldIds << step.id;
    }
    for (const SpotlightStep &step : candidates) {
        newIds << step.id;
    }
    // Targets can change without changing the steps, for example when one of a step's two targets
    // goes and the other stays.
    if (oldIds == newIds) {
        return;
    }
    // The index must be remapped while m_steps still holds the list it refers to. A negative
    // result means no step follows the lost one, which ends the tour as completed.
    const int position = remapIndex(all, m_steps, m_index, candidates);
    m_steps = candidates;
    if (position < 0) {
        finish(false);
        return;
    }
    goTo(position, true);
    Q_EMIT changed();
}

} // namespace quillary
