#pragma once

#include <QAbstractButton>
#include <QPoint>
#include <QRect>
#include <QWidget>

class QVariantAnimation;

namespace quillary {

// Where the folder move panel's top leading corner goes in the overlay: 6 points under the
// folder button, its trailing edge on the button's, but never closer than 16 points to the
// overlay's trailing edge.
[[nodiscard]] QPoint folderMovePanelOrigin(const QRect &anchor, int overlayWidth);

// Where the item chat panel goes on a page of the given width. From 840 points on it docks
// beside the main column, which gives it 380 points at its trailing edge; below that it floats
// over the column with a shadow. Never wider than the page.
struct ItemChatDock {
    bool shown = false;
    int columnTrailingPadding = 0;
    int panelWidth = 0;
    qreal shadowOpacity = 0;

    bool operator==(const ItemChatDock &) const = default;
};
[[nodiscard]] ItemChatDock itemChatDock(bool chatOpen, int pageWidth);

// The 34-point corner toggle in the page's top trailing corner: the menu glyph, the close glyph
// while the corner panel is open, inside a thin rounded border.
class ItemCornerToggle : public QAbstractButton {
    Q_OBJECT
public:
    explicit ItemCornerToggle(QWidget *parent = nullptr);
    void setOpen(bool open);
    [[nodiscard]] bool isOpen() const { return m_open; }
    [[nodiscard]] QSize sizeHint() const override { return {34, 34}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_open = false;
};

// An invisible layer that still takes the mouse (black at 0.001 opacity): one press on it
// closes the panel it lies under.
class ItemTapCatcher : public QWidget {
    Q_OBJECT
public:
    explicit ItemTapCatcher(QWidget *parent = nullptr);

Q_SIGNALS:
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
};

// Grows or shrinks a panel to its new height with an ease-out of the given length, so sections
// that open or close slide instead of jumping. Returns the running animation (tests read it);
// null when the height does not change or the panel is not on screen.
QVariantAnimation *animatePanelHeight(QWidget *panel, int fromHeight, int toHeight, int durationMs);

} // namespace quillary
