/*
 * Draws the slash menu as a sideways scrolling strip of chips and drives it from the text typed
 * after the slash. The controller passes each query to its selection, then creates or moves the
 * strip and hands it the filtered items and the selected index; the strip keeps its own copy for
 * drawing and hit testing. A click on a chip and applySelection() both end in picked(), which
 * closes the strip before it calls onApply. The strip is made on demand and given up on dismissal,
 * so each opening starts unscrolled.
 */
#include "editor/SlashMenuController.h"

#include "editor/PopoverPlacement.h"

#include "markdown/MDColors.h"
#include "markdown/MDFont.h"

#include <QEasingCurve>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVariantAnimation>

#include <algorithm>

namespace quillary {

namespace {

constexpr int kSlashChipSpacing = 2;
constexpr int kSlashRowInset = 6;
constexpr int kSlashChipPadX = 10;
constexpr int kSlashChipPadY = 6;
constexpr qreal kSlashChipRadius = 7;
constexpr int kSlashScrollMs = 120;

QColor slashSelectionColor()
{
    QColor c(0x3B, 0x82, 0xF6);
    c.setAlphaF(0.3f);
    return c;
}

QFont slashChipFont(bool selected)
{
    return displayFont(13, selected ? MDFontWeight::medium : MDFontWeight::regular).toQFont();
}

} // namespace

SlashMenuView::SlashMenuView(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(kWidth, kHeight);
}

void SlashMenuView::setItems(const QList<SlashMenuItem> &items, int selectedIndex, bool animate)
{
    // Compared before m_selected is overwritten. When typing changes the items but not the index,
    // the strip jumps to its place without animation.
    const bool moved = selectedIndex != m_selected;
    m_items = items;
    m_selected = selectedIndex;
    layoutChips();
    scrollToSelected(animate && moved);
    update();
}

void SlashMenuView::layoutChips()
{
    m_chips.clear();
    int x = kSlashRowInset;
    for (int i = 0; i < m_items.size(); ++i) {
        // The selected chip's medium weight is wider; every chip is measured as it is drawn.
        const QFontMetrics metrics(slashChipFont(i == m_selected));
        const int w = metrics.horizontalAdvance(m_items.at(i).title) + 2 * kSlashChipPadX;
        const int h = metrics.height() + 2 * kSlashChipPadY;
        m_chips.append(QRect(x, (kHeight - h) / 2, w, h));
        x += w + kSlashChipSpacing;
    }
}

QRect SlashMenuView::chipRect(int index) const
{
    if (index < 0 || index >= m_chips.size()) {
        return {};
    }
    // The stored rectangles stay unscrolled and are shifted here by the rounded offset. Painting
    // and clicks both come through this method, so they agree even while a scroll is running.
    return m_chips.at(index).translated(-int(std::lround(m_offset)), 0);
}

void SlashMenuView::scrollToSelected(bool animate)
{
    if (m_selected < 0 || m_selected >= m_chips.size()) {
        return;
    }
    const int rowWidth = m_chips.back().right() + 1 + kSlashRowInset;
    const QRect chip = m_chips.at(m_selected);
    qreal target = m_offset;
    // Only as far as needed: the chip's near edge comes to the strip's edge, with the row inset.
    if (chip.left() - kSlashRowInset < target) {
        target = chip.left() - kSlashRowInset;
    } else if (chip.right() + 1 + kSlashRowInset > target + kWidth) {
        // With the offset at 0, a chip from 400 to 480 needs 480 + 6 - 420 = 66, which leaves it 6
        // inside the right edge.
        target = chip.right() + 1 + kSlashRowInset - kWidth;
    }
    // A row that fits the strip has 0 as its upper limit, so an offset left over from a longer
    // list is taken back.
    target = std::clamp<qreal>(target, 0, std::max(0, rowWidth - kWidth));
    // Stopped before the offset is set directly, or a running animation would write its next value
    // over it.
    if (m_scroll) {
        m_scroll->stop();
    }
    // qFuzzyCompare is relative and does not work against zero, which is a common offset here, so
    // both sides are raised by 1.
    if (!animate || qFuzzyCompare(target + 1, m_offset + 1)) {
        m_offset = target;
        return;
    }
    // Made at the first animated scroll and reused after that; the strip is its parent and deletes
    // it.
    if (!m_scroll) {
        m_scroll = new QVariantAnimation(this);
        m_scroll->setDuration(kSlashScrollMs);
        m_scroll->setEasingCurve(QEasingCurve::OutCubic);
        connect(m_scroll, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            m_offset = value.toReal();
            update();
        });
    }
    // Starts from the offset on screen, so a scroll that interrupts another goes on from where
    // that one had got to.
    m_scroll->setStartValue(m_offset);
    m_scroll->setEndValue(target);
    m_scroll->start();
}

void SlashMenuView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in, so that the border, 1 wide and centred on this path, fills whole pixels.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, mdstyle::kRadius, mdstyle::kRadius);
    p.fillPath(shape, mdstyle::kSurface);
    p.save();
    p.setClipPath(shape);
    for (int i = 0; i < m_items.size(); ++i) {
        const QRect chip = chipRect(i);
        const bool selected = i == m_selected;
        if (selected) {
            QPainterPath back;
            back.addRoundedRect(chip, kSlashChipRadius, kSlashChipRadius);
            p.fillPath(back, slashSelectionColor());
        }
        p.setFont(slashChipFont(selected));
        p.setPen(selected ? mdstyle::kInk : mdstyle::kMuted);
        p.drawText(chip, Qt::AlignCenter | Qt::TextSingleLine, m_items.at(i).title);
    }
    // The row goes on past an edge: the chips there fade into the panel.
    const int rowRight = m_chips.isEmpty() ? 0 : m_chips.back().right() + 1 + kSlashRowInset;
    // The first argument is the strip's own edge, the second the point inside where the fade ends.
    // On the right the second is the smaller, so std::min finds the rectangle's left side. The
    // panel colour stays solid for 8 of 36, about 0.22 of the way, and then thins out to clear.
    const auto fade = [&](int solidEdge, int clearEdge) {
        QLinearGradient gradient(QPointF(solidEdge, 0), QPointF(clearEdge, 0));
        QColor clear = mdstyle::kSurface;
        clear.setAlpha(0);
        const qreal solid = qreal(kFadeSolid) / kFadeWidth;
        gradient.setColorAt(0, mdstyle::kSurface);
        gradient.setColorAt(solid, mdstyle::kSurface);
        gradient.setColorAt(1, clear);
        p.fillRect(QRectF(std::min(solidEdge, clearEdge), 0, kFadeWidth, height()), gradient);
    };
    if (m_offset > 0.5) {
        fade(0, kFadeWidth);
    }
    if (rowRight - m_offset > width() + 0.5) {
        fade(width(), width() - kFadeWidth);
    }
    // The clip follows the middle of the border, so it has to go first or the border's outer half
    // would be cut off. Drawn last, the border also lies over the fades.
    p.restore();
    p.setPen(QPen(mdstyle::kRule, 1));
    p.drawPath(shape);
}

void SlashMenuView::mousePressEvent(QMouseEvent *event)
{
    for (int i = 0; i < m_items.size(); ++i) {
        if (chipRect(i).contains(event->position().toPoint())) {
            event->accept();
            if (pick) {
                // The strip may go away under the callback.
                const SlashMenuItem item = m_items.at(i);
                pick(item);
            }
            return;
        }
    }
    event->accept();
}

SlashMenuController::SlashMenuController(QObject *parent)
    : QObject(parent)
{
}

SlashMenuController::~SlashMenuController()
{
    // The strip belongs to the editor's window, not to the controller, and would otherwise stay on
    // screen after it.
    dismiss();
}

QRect SlashMenuController::stripFrame(const QRect &anchor, const QRect &area)
{
    return popoverFrame(anchor, QSize(SlashMenuView::kWidth, SlashMenuView::kHeight), area, kGap, kScreenMargin);
}

void SlashMenuController::update(const QString &query, QWidget *parentWindow, const QRect &anchor)
{
    if (!m_selection.update(query)) {
        dismiss();
        return;
    }
    const QRect frame = stripFrame(anchor, popoverArea(parentWindow));
    // The QPointer is also null when the parent window has deleted the strip, and a new one is
    // then made. A new strip goes to its selection without animation.
    const bool created = !m_window;
    if (created) {
        m_window = new SlashMenuView(parentWindow);
        // The strip is deleted later than dismiss() and can outlive the controller for a while, so
        // its callback checks that the controller still exists.
        QPointer<SlashMenuController> self(this);
        m_window->pick = [self](const SlashMenuItem &item) {
            if (self) {
                self->picked(item);
            }
        };
    }
    m_window->setGeometry(frame);
    render(!created);
    m_window->show();
    m_window->raise();
}

void SlashMenuController::render(bool animate)
{
    if (m_window) {
        m_window->setItems(m_selection.filtered(), m_selection.selectedIndex(), animate);
    }
}

void SlashMenuController::move(int by)
{
    if (!m_selection.isActive()) {
        return;
    }
    m_selection.move(by);
    render(true);
}

void SlashMenuController::applySelection()
{
    const SlashMenuItem *selected = m_selection.selected();
    if (!selected) {
        return;
    }
    picked(*selected);
}

void SlashMenuController::picked(const SlashMenuItem &item)
{
    // Copied first, because item may refer to something inside m_selection, which dismiss() resets
    // before onApply gets the item.
    const SlashMenuItem chosen = item;
    dismiss();
    if (onApply) {
        onApply(chosen);
    }
}

void SlashMenuController::dismiss()
{
    m_selection.dismiss();
    if (m_window) {
        // Not deleted at once: a chip's click may still be on the stack.
        m_window->hide();
        m_window->deleteLater();
        // Cleared now and not when the deletion runs, so window() is null at once and the next
        // update() makes a new strip.
        m_window = nullptr;
    }
}

} // namespace quillary
