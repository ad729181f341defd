#pragma once

#include "markdown/FindInPage.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace quillary {

class NotificationBus;

// Find in page: one search over every editor text on screen in the front window. It marks all
// matches, steps through them with wrap-around and scrolls the current one into view. With no
// searchable text on screen, opening hands the keyboard to the library search instead. The
// screen is reached through a FindSurface the window installs, so this state stays headless.
//
// Short texts are searched at once. Longer ones are searched on a worker thread over a copy
// of the text taken when the search starts, so that typing in the bar never waits for a long
// note: the matches and status shown stay those of the last finished search until the next
// one finishes, a newer search stops an older one, and a step asked for meanwhile is taken
// once the search it waits for has finished. The search closes itself when a text it searched
// leaves the screen (another note or page took its place).
class FindController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY isOpenChanged)
public:
    struct Match {
        FindTargetRef target;
        FindRange range;
    };

    // The most text (all searched texts together, UTF-16 units) searched on the window's thread.
    static constexpr qsizetype kSearchAtOnceUnits = 128 * 1024;
    // From this much text on, what a search freed is handed back to the system after it.
    static constexpr qsizetype kGiveBackUnits = 512 * 1024;

    explicit FindController(NotificationBus &bus, QObject *parent = nullptr);
    ~FindController() override;

    static FindController &shared();

    void setSurface(FindSurface surface);

    bool isOpen() const { return m_isOpen; }
    [[nodiscard]] const QString &query() const { return m_query; }
    // Searches again from the first match when open and the text differs.
    void setQuery(const QString &query);
    [[nodiscard]] qsizetype matchCount() const { return m_matchCount; }
    // The match at index (0 <= index < matchCount()), in search order.
    [[nodiscard]] Match matchAt(qsizetype index) const;
    [[nodiscard]] qsizetype current() const { return m_current; }
    // The status of the matches shown (those of the last finished search).
    [[nodiscard]] QString statusText() const;
    // A search runs on the worker thread; its matches are not shown yet.
    [[nodiscard]] bool searching() const { return m_job != nullptr; }

    // Seeds the query from a short one-line selection, opens and searches; posts
    // "quillary.mac.find.focus". Posts "quillary.mac.search.focus" instead while nothing on
    // screen can be searched.
    void open();
    // Moves the current match by +1 or -1 with wrap-around; nothing without matches.
    void step(int by);
    // Ends the search, removes the marks and selects the current match in an editable text.
    void close();

Q_SIGNALS:
    void isOpenChanged(bool isOpen);
    void queryChanged(const QString &query);
    // Matches, the current index or the status text changed.
    void matchesChanged();

private:
    // The matches of one text, and the index of its first one among all matches.
    struct Group {
        FindTargetRef target;
        QList<FindRange> ranges;
        qsizetype first = 0;
    };
    struct Job;

    void search(bool keepCurrent);
    void finishSearch(const QString &query, const QList<FindTargetRef> &targets, const QList<QList<FindRange>> &found,
                      qsizetype previous, bool keepCurrent);
    void stopJob();
    void closeSearch(bool selectCurrent);
    void markMatches();
    void clearMarks();
    void scrollToCurrent();

    NotificationBus &m_bus;
    FindSurface m_surface;
    bool m_isOpen = false;
    QString m_query;
    // The query the matches shown were found for: the last finished search's.
    QString m_shownQuery;
    QList<Group> m_groups;
    qsizetype m_matchCount = 0;
    qsizetype m_current = -1;
    QList<FindTargetRef> m_lit;
    std::shared_ptr<void> m_changeObserver;
    std::shared_ptr<void> m_leavingObserver;
    std::shared_ptr<Job> m_job;
    // Steps asked for while a search ran, taken when it finishes.
    int m_pendingSteps = 0;
};

} // namespace quillary
