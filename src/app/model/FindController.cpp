#include "app/model/FindController.h"

#include "app/model/WindowCommands.h"
#include "platform/NotificationBus.h"

#include <QHash>

namespace quillary {

FindController::FindController(NotificationBus &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
}

FindController::~FindController() = default;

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

QString FindController::statusText() const
{
    return findInPageStatus(m_query, m_matches.size(), m_current);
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
    if (m_matches.isEmpty()) {
        return;
    }
    m_current = findInPageStep(m_current, by, m_matches.size());
    markMatches();
    scrollToCurrent();
    Q_EMIT matchesChanged();
}

void FindController::close()
{
    if (!m_isOpen) {
        return;
    }
    std::optional<Match> remembered;
    if (m_current >= 0 && m_current < m_matches.size()) {
        remembered = m_matches.at(m_current);
    }
    clearMarks();
    m_matches.clear();
    m_current = -1;
    m_isOpen = false;
    m_changeObserver.reset();
    if (remembered) {
        FindTextTarget *target = remembered->target.get();
        if (target && target->findEditable()) {
            target->selectFindRange(remembered->range);
        }
    }
    Q_EMIT matchesChanged();
    Q_EMIT isOpenChanged(false);
}

void FindController::search(bool keepCurrent)
{
    clearMarks();
    const qsizetype previous = keepCurrent ? m_current : -1;
    m_matches.clear();
    m_current = -1;
    if (!m_query.isEmpty() && m_surface.visibleTargets) {
        for (const FindTargetRef &ref : m_surface.visibleTargets()) {
            FindTextTarget *target = ref.get();
            if (!target) {
                continue;
            }
            for (const FindRange &range : findInPageMatches(target->findText(), m_query)) {
                m_matches.append(Match{ref, range});
            }
        }
    }
    if (!m_matches.isEmpty()) {
        m_current = previous >= 0 && previous < m_matches.size() ? previous : 0;
        markMatches();
        if (!keepCurrent) {
            scrollToCurrent();
        }
    }
    Q_EMIT matchesChanged();
}

void FindController::markMatches()
{
    clearMarks();
    // One pass per text: its ranges, and which of them is current.
    QList<FindTargetRef> order;
    QHash<FindTextTarget *, std::pair<QList<FindRange>, qsizetype>> perTarget;
    for (qsizetype i = 0; i < m_matches.size(); ++i) {
        const Match &match = m_matches.at(i);
        FindTextTarget *target = match.target.get();
        if (!target) {
            continue;
        }
        auto it = perTarget.find(target);
        if (it == perTarget.end()) {
            order.append(match.target);
            it = perTarget.insert(target, {{}, -1});
        }
        if (i == m_current) {
            it->second = it->first.size();
        }
        it->first.append(match.range);
    }
    for (const FindTargetRef &ref : order) {
        FindTextTarget *target = ref.get();
        const auto &[ranges, current] = perTarget.value(target);
        target->setFindMarks(ranges, current);
        m_lit.append(ref);
    }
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
    if (m_current < 0 || m_current >= m_matches.size()) {
        return;
    }
    const Match &match = m_matches.at(m_current);
    if (FindTextTarget *target = match.target.get()) {
        target->scrollToFindRange(match.range);
    }
}

} // namespace quillary
