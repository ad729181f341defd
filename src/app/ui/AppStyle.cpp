/*
 * Draws and measures scroll bars itself and leaves the other controls to Fusion. One helper,
 * scrollSliderRect, decides where the handle lies, and both subControlRect, which answers hit
 * tests, and drawComplexControl use it, so what is seen and what can be grabbed stay in step. The
 * second concern is start-up cost: standardIcon hands out toolbar overflow icons backed by an
 * engine that asks Fusion for the real icon only when one is needed.
 */
#include "app/ui/AppStyle.h"

#include "app/ui/Theme.h"

#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOptionSlider>

#include <algorithm>
#include <functional>
#include <optional>

namespace quillary {

namespace {

// Where the slider sits along the bar: the whole length is its track, there are no buttons.
QRect scrollSliderRect(const QStyleOptionSlider &bar)
{
    const bool horizontal = bar.orientation == Qt::Horizontal;
    const int length = horizontal ? bar.rect.width() : bar.rect.height();
    // Widened before subtracting, because a range from a large negative minimum to a large maximum
    // would overflow an int.
    const qint64 range = qint64(bar.maximum) - bar.minimum;
    int sliderLength = length;
    if (range > 0) {
        const qint64 page = std::max(bar.pageStep, 1);
        // The handle takes the page's share of the whole content. With a length of 200, a range of
        // 900 and a page of 100 this gives 100 * 200 / 1000 = 20, which the next line raises to
        // 24.
        sliderLength = static_cast<int>(page * length / (range + page));
        // The lower bound shrinks with the bar, since std::clamp needs its low limit not above its
        // high one; a bar 15 long gets a handle of 15.
        sliderLength = std::clamp(sliderLength, std::min(AppStyle::kSliderMinimum, length), length);
    }
    // The handle travels only over the length it leaves free: with 200 - 24 = 176 free, position
    // 450 of 0 to 900 starts it at 88.
    const int start = QStyle::sliderPositionFromValue(bar.minimum, bar.maximum, bar.sliderPosition, length - sliderLength,
                                                      bar.upsideDown);
    return horizontal ? QRect(bar.rect.left() + start, bar.rect.top(), sliderLength, bar.rect.height())
                      : QRect(bar.rect.left(), bar.rect.top() + start, bar.rect.width(), sliderLength);
}

// An icon whose images are made on first use (drawn, sized or listed), not when it is created.
class DeferredIconEngine : public QIconEngine {
public:
    explicit DeferredIconEngine(std::function<QIcon()> make)
        : m_make(std::move(make))
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override { return icon().pixmap(size, mode, state); }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override { return icon().availableSizes(mode, state); }
    QIconEngine *clone() const override
    {
        // The clone takes along an icon that was already made, so copying does not cause a second
        // load.
        auto *copy = new DeferredIconEngine(m_make);
        copy->m_icon = m_icon;
        return copy;
    }
    QString key() const override { return QStringLiteral("quillary.deferred"); }

private:
    QIcon &icon()
    {
        // The optional marks "made" apart from "empty": even a null icon from m_make is kept and
        // not asked for again.
        if (!m_icon) {
            m_icon = m_make();
        }
        return *m_icon;
    }

    std::function<QIcon()> m_make;
    std::optional<QIcon> m_icon;
};

} // namespace

QIcon AppStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption *option, const QWidget *widget) const
{
    const bool overflowArrow = standardIcon == SP_ToolBarHorizontalExtensionButton || standardIcon == SP_ToolBarVerticalExtensionButton;
    // The deferred call below passes no option, so a request that brings one is answered at once.
    if (!overflowArrow || option) {
        return QProxyStyle::standardIcon(standardIcon, option, widget);
    }
    // The icon can outlive both the style and the widget. These pointers turn null when their
    // object is destroyed, and the icon then comes out empty or is looked up without a widget.
    QPointer<const AppStyle> style(this);
    QPointer<const QWidget> owner(widget);
    return QIcon(new DeferredIconEngine([style, owner, standardIcon]() -> QIcon {
        // The qualified call skips this class's override, which would return another deferred icon
        // and so recurse without end.
        return style ? style->QProxyStyle::standardIcon(standardIcon, nullptr, owner.data()) : QIcon();
    }));
}

// The proxy style takes ownership of the Fusion instance.
AppStyle::AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

int AppStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    switch (metric) {
    case PM_ScrollBarExtent:
        return kScrollBarExtent;
    case PM_ScrollBarSliderMin:
        return kSliderMinimum;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

int AppStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget, QStyleHintReturn *returnData) const
{
    // No context menu of "Scroll here / Top / Bottom" on a bar that shows no buttons either.
    if (hint == SH_ScrollBar_ContextMenu) {
        return 0;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

QRect AppStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                               const QWidget *widget) const
{
    // The cast gives null for a missing option or one of another type, and such calls fall through
    // to Fusion.
    const auto *bar = control == CC_ScrollBar ? qstyleoption_cast<const QStyleOptionSlider *>(option) : nullptr;
    if (!bar) {
        return QProxyStyle::subControlRect(control, option, sub, widget);
    }
    const QRect slider = scrollSliderRect(*bar);
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const QRect &whole = bar->rect;
    switch (sub) {
    case SC_ScrollBarSlider:
        return slider;
    case SC_ScrollBarGroove:
        return whole;
    case SC_ScrollBarSubPage:
        // The three parts tile the bar without gap or overlap. For a bar 200 long from 0 with a
        // handle of 24 at 88, this part covers 0 to 87, the handle 88 to 111 and the part after it
        // 112 to 199.
        return horizontal ? QRect(whole.left(), whole.top(), slider.left() - whole.left(), whole.height())
                          : QRect(whole.left(), whole.top(), whole.width(), slider.top() - whole.top());
    case SC_ScrollBarAddPage:
        // QRect's right() and bottom() name the last pixel inside, hence the + 1 for the start and
        // none for the extent.
        return horizontal ? QRect(slider.right() + 1, whole.top(), whole.right() - slider.right(), whole.height())
                          : QRect(whole.left(), slider.bottom() + 1, whole.width(), whole.bottom() - slider.bottom());
    default:
        // The arrow buttons and the first/last jumps take no room.
        return {};
    }
}

void AppStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                                  const QWidget *widget) const
{
    const auto *bar = control == CC_ScrollBar ? qstyleoption_cast<const QStyleOptionSlider *>(option) : nullptr;
    if (!bar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    // Filled from the theme and not from the option's palette, so the pane's own colours do not
    // show through.
    painter->fillRect(bar->rect, Theme::canvas);
    // With nothing to scroll only the background is painted.
    if (bar->maximum > bar->minimum) {
        const bool active = (bar->activeSubControls & SC_ScrollBarSlider)
                            && (bar->state & (State_MouseOver | State_Sunken));
        QColor handle = Theme::muted;
        handle.setAlpha(active ? 200 : 120);
        // The inset is for drawing only; the full width still takes the mouse. A bar 10 wide shows
        // a handle 5 wide with a radius of 2.5, so its ends are half circles.
        const QRectF slider = QRectF(scrollSliderRect(*bar)).adjusted(2.5, 2.5, -2.5, -2.5);
        const qreal radius = std::min(slider.width(), slider.height()) / 2;
        QPainterPath path;
        path.addRoundedRect(slider, radius, radius);
        painter->fillPath(path, handle);
    }
    painter->restore();
}

} // namespace quillary
