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
class FindController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY isOpenChanged)
public:
    struct Match {
        FindTargetRef target;
        FindRange range;
    };

    explicit FindController(NotificationBus &bus, QObject *parent = nullptr);
    ~FindController() override;

    static FindController &shared();

    void setSurface(FindSurface surface);

    bool isOpen() const { return m_isOpen; }
    [[nodiscard]] const QString &query() const { return m_query; }
    // Searches again from the first match when open and the text differs.
    void setQuery(const QString &query);
    [[nodiscard]] const QList<Match> &matches() const { return m_matches; }
    [[nodiscard]] qsizetype current() const { return m_current; }
    [[nodiscard]] QString statusText() const;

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
    void search(bool keepCurrent);
    void markMatches();
    void clearMarks();
    void scrollToCurrent();

    NotificationBus &m_bus;
    FindSurface m_surface;
    bool m_isOpen = false;
    QString m_query;
    QList<Match> m_matches;
    qsizetype m_current = -1;
    QList<FindTargetRef> m_lit;
    std::shared_ptr<void> m_changeObserver;
};

} // namespace quillary
