#pragma once

#include <QAbstractScrollArea>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace quillary {

// Keeps the text at the top of a page that scrolls where it is while the page changes width (a
// resized window, a list or a pane shown or hidden beside it): text laid out again for a new
// width moves, and keeping the pixel offset would show another part of it.
//
// The page's vertical bar counts pixels of its content (a QScrollArea's does). When the page's
// viewport changes width, what sits at its top is taken by placeAt; from then on, as the text is
// laid out again and the page's length changes, the page is scrolled back to it by topOf, until
// the user or anyone else scrolls the page, or forget() is called (after an edit, say).
//
//   placeAt(y): what sits at content height y, as a key of the owner's choosing and y's distance
//     below that key's top; none where nothing is kept (the pixel offset then is).
//   topOf(key): the key's top in content coordinates now; none when it can no longer be found.
class ScrollTopAnchor : public QObject {
    Q_OBJECT
public:
    struct Place {
        qint64 key = 0;
        int offset = 0;
    };
    using PlaceAt = std::function<std::optional<Place>(int y)>;
    using TopOf = std::function<std::optional<int>(qint64 key)>;

    ScrollTopAnchor(QAbstractScrollArea *page, PlaceAt placeAt, TopOf topOf, QObject *parent = nullptr);
    ~ScrollTopAnchor() override;

    [[nodiscard]] QAbstractScrollArea *page() const { return m_page; }
    // The place being kept, if any.
    [[nodiscard]] const std::optional<Place> &kept() const { return m_kept; }
    // Scrolls to the kept place again (the owner's layout moved it).
    void restore();
    // Stops keeping the place: the pixel offset holds again.
    void forget();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void scheduleRestore();

    QPointer<QAbstractScrollArea> m_page;
    PlaceAt m_placeAt;
    TopOf m_topOf;
    std::optional<Place> m_kept;
    int m_width = -1;
    // The value last asked for: a smaller value at the bar's end is the bar's clamp, not a scroll.
    int m_target = 0;
    bool m_restoring = false;
    bool m_restoreScheduled = false;
};

} // namespace quillary
