#pragma once

#include "markdown/SlashMenu.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>

class QVariantAnimation;

namespace quillary {

// The strip the slash menu draws: one row of command chips, 420 × 42, on the panel colour with
// a border; the selected chip on the selection colour. Where the row goes on past an edge, the
// chips fade into the panel there instead of being cut off mid-word. A click on a chip picks
// it. It never takes the keyboard: the editor keeps typing and forwards the menu's keys.
class SlashMenuView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 420;
    static constexpr int kHeight = 42;
    // How far in from an edge the chips fade out, and the part of it where nothing shows.
    static constexpr int kFadeWidth = 36;
    static constexpr int kFadeSolid = 8;

    explicit SlashMenuView(QWidget *parent = nullptr);

    // Shows these chips; the selected one scrolls into view (animated when animate).
    void setItems(const QList<SlashMenuItem> &items, int selectedIndex, bool animate);
    std::function<void(const SlashMenuItem &)> pick;

    [[nodiscard]] const QList<SlashMenuItem> &items() const { return m_items; }
    [[nodiscard]] int selectedIndex() const { return m_selected; }
    // The chip's rectangle in the strip's coordinates, scrolling included.
    [[nodiscard]] QRect chipRect(int index) const;
    [[nodiscard]] qreal scrollOffset() const { return m_offset; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    // Chip rectangles in row coordinates (before scrolling).
    void layoutChips();
    void scrollToSelected(bool animate);

    QList<SlashMenuItem> m_items;
    QList<QRect> m_chips;
    int m_selected = 0;
    qreal m_offset = 0;
    QVariantAnimation *m_scroll = nullptr;
};

// The slash menu of one editor: filters the command table by what follows the "/", places the
// strip just below the "/" in a window of its own over the editor's window, moves the selection
// and hands the chosen item back through onApply.
class SlashMenuController : public QObject {
    Q_OBJECT
public:
    static constexpr int kGap = 6;
    static constexpr int kScreenMargin = 8;

    explicit SlashMenuController(QObject *parent = nullptr);
    ~SlashMenuController() override;

    std::function<void(const SlashMenuItem &)> onApply;

    // Filters by query; shows or moves the strip below anchor (the "/" on screen), or closes it
    // when nothing matches.
    void update(const QString &query, QWidget *parentWindow, const QRect &anchor);
    void move(int by);
    void applySelection();
    void dismiss();

    [[nodiscard]] bool isActive() const { return m_selection.isActive(); }
    [[nodiscard]] const QList<SlashMenuItem> &filtered() const { return m_selection.filtered(); }
    [[nodiscard]] int selectedIndex() const { return m_selection.selectedIndex(); }
    // The strip while it is shown; null when closed.
    [[nodiscard]] SlashMenuView *window() const { return m_window; }

    // Where the strip goes for an anchor: 6 below it, its left edge at the anchor's; 6 above it
    // when below would pass the area's bottom (the window, as far as the screen shows it), and
    // never nearer than 8 to the area's edges.
    [[nodiscard]] static QRect stripFrame(const QRect &anchor, const QRect &area);

private:
    void render(bool animate);
    void picked(const SlashMenuItem &item);

    SlashMenuSelection m_selection;
    QPointer<SlashMenuView> m_window;
};

} // namespace quillary
