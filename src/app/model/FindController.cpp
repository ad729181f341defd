#include "app/model/FindController.h"

#include "app/model/WindowCommands.h"
#include "platform/NotificationBus.h"
#include "platform/ProcessMemory.h"

#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>

namespace quillary {

// A search on the worker thread: the texts as they were when it started, and the way back to
// the controller, which the controller cuts before it goes.
struct FindController::Job {
    QList<FindTargetRef> targets;
    QStringList texts;
    QString query;
    qsizetype previous = -1;
    bool keepCurrent = false;
    std::atomic<bool> stop{false};
    QMutex mutex;
    FindController *receiver = nullptr; // under mutex
};

namespace {

QList<QList<FindRange>> searchTexts(const QStringList &texts, const QString &query, const std::atomic<bool> *stop)
{
    QList<QList<FindRange>> found;
    found.reserve(texts.size());
    for (const QString &text : texts) {
        found.append(findInPageMatches(text, query, stop));
    }
    return found;
}

} // namespace

FindController::FindController(NotificationBus &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
}

FindController::~FindController()
{
    stopJob();
}

FindController &FindController::shared()
{
    static FindController *find = new FindController(NotificationBus::shared());
    return *find;
}

void FindController::setSurface(FindSurface surface)
{
    m_surface = std::move(surface);
}

void FindController::setQuery(const QString &query)
{
    if (query == m_query) {
        return;
    }
    m_query = query;
    Q_EMIT queryChanged(m_query);
    if (m_isOpen) {
        search(false);
    }
}

FindController::Match FindController::matchAt(qsizetype index) const
{
    auto after = std::upper_bound(m_groups.cbegin(), m_groups.cend(), index,
                                  [](qsizetype at, const Group &group) { return at < group.first; });
    if (index < 0 || index >= m_matchCount || after == m_groups.cbegin()) {
        return {};
    }
    const Group &group = *std::prev(after);
    return Match{group.target, group.ranges.at(index - group.first)};
}

QString FindController::statusText() const
{
    return findInPageStatus(m_shownQuery, m_matchCount, m_current);
}

void FindController::open()
{
    const QList<FindTargetRef> targets =
        m_surface.visibleTargets ? m_surface.visibleTargets() : QList<FindTargetRef>();
    if (targets.isEmpty()) {
        WindowCommands::post(m_bus, WindowCommands::kSearchFocus);
        return;
    }
    if (m_surface.selectedText) {
        const std::optional<QString> selected = m_surface.selectedText();
        if (selected && !selected->isEmpty() && !selected->contains(QLatin1Char('\n'))
            && !selected->contains(QChar::ParagraphSeparator) && selected->size() <= 120) {
            // Through the setter, so an open search runs again.
            setQuery(*selected);
        }
    }
    if (!m_isOpen) {
        m_isOpen = true;
        if (m_surface.observeTextChanges) {
            QPointer<FindController> self(this);
            m_changeObserver = m_surface.observeTextChanges([self] {
                if (self && self->m_isOpen) {
                    self->search(true);
                }
            });
        }
        Q_EMIT isOpenChanged(true);
    }
    search(false);
    WindowCommands::post(m_bus, WindowCommands::kFindFocus);
}

void FindController::step(int by)
{
    if (m_job) {
        // Taken on the matches the running search finds, as if it had finished first.
        m_pendingSteps += by;
        return;
    }
    if (m_matchCount == 0) {
        return;
    }
    m_current = findInPageStep(m_current, by, m_matchCount);
    markMatches();
    scrollToCurrent();
    Q_EMIT matchesChanged();
}

void FindController::close()
{
    closeSearch(true);
}

void FindController::closeSearch(bool selectCurrent)
{
    if (!m_isOpen) {
        return;
    }
    if (m_job && selectCurrent) {
        // The caret goes to the current match of what was last typed: finish its search here.
        const std::shared_ptr<Job> job = m_job;
        stopJob();
        finishSearch(job->query, job->targets, searchTexts(job->texts, job->query, nullptr), job->previous,
                     job->keepCurrent);
    }
    stopJob();
    m_pendingSteps = 0;
    std::optional<Match> remembered;
    if (m_current >= 0 && m_current < m_matchCount) {
        remembered = matchAt(m_current);
    }
    clearMarks();
    m_groups.clear();
    m_matchCount = 0;
    m_current = -1;
    m_shownQuery.clear();
    m_isOpen = false;
    m_changeObserver.reset();
    m_leavingObserver.reset();
    if (remembered && selectCurrent) {
        FindTextTarget *target = remembered->target.get();
        if (target && target->findEditable()) {
            target->selectFindRange(remembered->range);
        }
    }
    Q_EMIT matchesChanged();
    Q_EMIT isOpenChanged(false);
}

void FindController::stopJob()
{
    if (!m_job) {
        return;
    }
    m_job->stop = true;
    {
        QMutexLocker lock(&m_job->mutex);
        m_job->receiver = nullptr;
    }
    m_job.reset();
}

void FindController::search(bool keepCurrent)
{
    // A search still waiting to show its matches has not jumped to its first match yet.
    if (m_job && !m_job->keepCurrent) {
        keepCurrent = false;
    }
    const qsizetype previous = keepCurrent ? (m_job ? m_job->previous : m_current) : -1;
    if (!keepCurrent) {
        m_pendingSteps = 0;
    }
    stopJob();
    QList<FindTargetRef> targets;
    QStringList texts;
    qsizetype total = 0;
    if (m_surface.visibleTargets) {
        for (const FindTargetRef &ref : m_surface.visibleTargets()) {
            if (FindTextTarget *target = ref.get()) {
                targets.append(ref);
                // A copy that shares the text's storage: the text may change on while it is searched.
                texts.append(m_query.isEmpty() ? QString() : target->findText());
                total += texts.last().size();
            }
        }
    }
    if (m_query.isEmpty() || total <= kSearchAtOnceUnits) {
        finishSearch(m_query, targets,
                     m_query.isEmpty() ? QList<QList<FindRange>>() : searchTexts(texts, m_query, nullptr), previous,
                     keepCurrent);
        return;
    }
    auto job = std::make_shared<Job>();
    job->targets = targets;
    job->texts = texts;
    job->query = m_query;
    job->previous = previous;
    job->keepCurrent = keepCurrent;
    job->receiver = this;
    m_job = job;
    // A thread of its own: the shared pool may be busy with an editor's work for a while.
    static QThreadPool *const pool = [] {
        auto *threads = new QThreadPool;
        threads->setMaxThreadCount(1);
        return threads;
    }();
    pool->start([job, total] {
        QList<QList<FindRange>> found = searchTexts(job->texts, job->query, &job->stop);
        // Folding megabytes of text for the search freed as much: it goes back to the system.
        if (total >= kGiveBackUnits) {
            returnFreedMemorySoon();
        }
        QMutexLocker lock(&job->mutex);
        if (!job->receiver || job->stop) {
            return;
        }
        QMetaObject::invokeMethod(job->receiver, [job, found = std::move(found)] {
            FindController *self = job->receiver;
            if (!self || self->m_job != job) {
                return;
            }
            self->m_job.reset();
            self->finishSearch(job->query, job->targets, found, job->previous, job->keepCurrent);
        }, Qt::QueuedConnection);
    });
}

void FindController::finishSearch(const QString &query, const QList<FindTargetRef> &targets,
                                  const QList<QList<FindRange>> &found, qsizetype previous, bool keepCurrent)
{
    m_shownQuery = query;
    m_groups.clear();
    m_matchCount = 0;
    m_current = -1;
    for (qsizetype i = 0; i < found.size() && i < targets.size(); ++i) {
        if (!found.at(i).isEmpty()) {
            m_groups.append(Group{targets.at(i), found.at(i), m_matchCount});
            m_matchCount += found.at(i).size();
        }
    }
    const int steps = std::exchange(m_pendingSteps, 0);
    if (m_matchCount > 0) {
        m_current = previous >= 0 && previous < m_matchCount ? previous : 0;
        if (steps != 0) {
            m_current = findInPageStep(m_current, steps, m_matchCount);
        }
    }
    // The texts that had marks and have no matches now lose them here.
    markMatches();
    if (m_matchCount > 0 && (!keepCurrent || steps != 0)) {
        scrollToCurrent();
    }
    if (m_surface.observeTargetsLeaving) {
        QPointer<FindController> self(this);
        // Queued: the page that goes may be in the middle of its own change.
        m_leavingObserver = m_surface.observeTargetsLeaving(targets, [self] {
            QMetaObject::invokeMethod(self, [self] {
                if (self) {
                    self->closeSearch(false);
                }
            }, Qt::QueuedConnection);
        });
    }
    Q_EMIT matchesChanged();
}

void FindController::markMatches()
{
    // Each text once, with its ranges and which of them is current; texts marked before and
    // without matches now lose their marks.
    QList<FindTargetRef> lit;
    for (const Group &group : std::as_const(m_groups)) {
        FindTextTarget *target = group.target.get();
        if (!target) {
            continue;
        }
        const qsizetype local = m_current - group.first;
        target->setFindMarks(group.ranges, local >= 0 && local < group.ranges.size() ? local : -1);
        lit.append(group.target);
    }
    for (const FindTargetRef &ref : std::as_const(m_lit)) {
        FindTextTarget *target = ref.get();
        const bool stillLit = std::any_of(lit.cbegin(), lit.cend(), [target](const FindTargetRef &r) { return r.get() == target; });
        if (target && !stillLit) {
            target->setFindMarks({}, -1);
        }
    }
    m_lit = lit;
}

void FindController::clearMarks()
{
    for (const FindTargetRef &ref : std::as_const(m_lit)) {
        if (FindTextTarget *target = ref.get()) {
            target->setFindMarks({}, -1);
        }
    }
    m_lit.clear();
}

void FindController::scrollToCurrent()
{
    if (m_current < 0 || m_current >= m_matchCount) {
        return;
    }
    const Match match = matchAt(m_current);
    if (FindTextTarget *target = match.target.get()) {
        target->scrollToFindRange(match.range);
    }
}

} // namespace quillary
