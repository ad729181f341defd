/*
 * Keeps the end of a growing column in view until the user scrolls away, then offers a button to
 * return. Scroll bar signals and resizes lead to geometryChanged(), which compares the last probe
 * with a new one through the policy, updates the button and scrolls if told to. Wheel and slider
 * input pass through setScrollPhase(), which holds automatic scrolling back while the user is
 * driving. scrollToEnd() and glideTo() share one animation, and m_gliding marks a glide so that
 * its movement is not taken for the user's.
 */
#include "app/ui/StickToBottomScrollView.h"

#include "app/ui/MotionPrefs.h"

#include "app/ui/IconPath.h"
#include "app/ui/Theme.h"

#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace quillary {

namespace {

constexpr int outerMargin = 6;
constexpr int innerMargin = 14;
constexpr int capsuleMinHeight = 32;
constexpr int arrowSize = 14;
constexpr int arrowGap = 6;
constexpr int bottomSpace = 2;

} // namespace

JumpToLatestButton::JumpToLatestButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setText(QStringLiteral("Jump to latest"));
    setToolTip(QStringLiteral("Scroll to the newest text and keep following it."));
    setFont(Theme::displayFont(13, MDFontWeight::regular));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

QSize JumpToLatestButton::sizeHint() const
{
    // A capsule of at least 32 pixels plus a 6 pixel margin above and below gives a minimum height
    // of 44.
    const QFontMetrics metrics(font());
    const int capsuleWidth = innerMargin + arrowSize + arrowGap + metrics.horizontalAdvance(text()) + innerMargin;
    const int capsuleHeight = std::max(capsuleMinHeight, metrics.height());
    return {capsuleWidth + 2 * outerMargin, capsuleHeight + 2 * outerMargin};
}

QRectF JumpToLatestButton::capsuleRect() const
{
    return QRectF(rect()).adjusted(outerMargin, outerMargin, -outerMargin, -outerMargin);
}

void JumpToLatestButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = capsuleRect();
    const qreal radius = capsule.height() / 2;
    painter.setPen(QPen(Theme::faint, 1));
    painter.setBrush(Theme::canvas);
    // The half-pixel inset keeps the 1 pixel outline, which is centred on its path, inside the
    // capsule.
    painter.drawRoundedRect(capsule.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);

    const QRectF arrowBox(capsule.x() + innerMargin, capsule.center().y() - arrowSize / 2.0, arrowSize, arrowSize);
    static const QPainterPath arrow = [] {
        QPainterPath path = parseIconPath(u"M12 5v14");
        path.addPath(parseIconPath(u"m19 12-7 7-7-7"));
        return path;
    }();
    painter.save();
    painter.translate(arrowBox.topLeft());
    // The pen scales along with the path: 2.0 units at 14/24 draw about 1.17 pixels wide.
    painter.scale(arrowSize / 24.0, arrowSize / 24.0);
    painter.setPen(QPen(Theme::ink, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(arrow);
    painter.restore();

    painter.setPen(Theme::ink);
    painter.setFont(font());
    const QRectF textBox(arrowBox.right() + arrowGap, capsule.y(), capsule.right() - innerMargin - arrowBox.right() - arrowGap,
                         capsule.height());
    painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

StickToBottomScrollView::StickToBottomScrollView(QWidget *parent)
    : QScrollArea(parent)
{
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    MotionPrefs::shared().follow(this, [this](bool reduce) { m_reduceMotion = reduce; });

    auto *content = new QWidget;
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_endMarker = new QWidget(content);
    m_endMarker->setObjectName(QStringLiteral("stick-to-bottom-end"));
    m_endMarker->setFixedHeight(1);
    m_column->addWidget(m_endMarker);
    // Short content sits at the top; the stretch takes no room once the content is taller.
    m_column->addStretch(1);
    setWidget(content);

    m_scrollAnimation = new QPropertyAnimation(verticalScrollBar(), "value", this);
    m_scrollAnimation->setDuration(200);
    m_scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);
    // Stopping the animation partway does not emit finished, so code that cuts a glide short has
    // to clear m_gliding itself.
    connect(m_scrollAnimation, &QPropertyAnimation::finished, this, [this] { m_gliding = false; });

    m_jumpButton = new JumpToLatestButton(this);
    m_jumpOpacity = new QGraphicsOpacityEffect(m_jumpButton);
    m_jumpOpacity->setOpacity(0);
    m_jumpButton->setGraphicsEffect(m_jumpOpacity);
    m_jumpButton->hide();
    m_jumpFade = new QPropertyAnimation(m_jumpOpacity, "opacity", this);
    m_jumpFade->setDuration(150);
    m_jumpFade->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_jumpFade, &QPropertyAnimation::finished, this, [this] {
        // A fade-in ends here too, so the policy is asked again before hiding.
        if (!m_policy.showsJumpButton()) {
            m_jumpButton->hide();
        }
    });
    connect(m_jumpButton, &QAbstractButton::clicked, this, &StickToBottomScrollView::jump);

    QScrollBar *bar = verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &StickToBottomScrollView::geometryChanged);
    connect(bar, &QScrollBar::rangeChanged, this, &StickToBottomScrollView::rangeChanged);
    connect(bar, &QScrollBar::sliderPressed, this, [this] { setScrollPhase(ScrollPhase::interacting); });
    connect(bar, &QScrollBar::sliderReleased, this, [this] { setScrollPhase(ScrollPhase::idle); });
}

void StickToBottomScrollView::addRow(QWidget *row)
{
    // Inserting at the marker's index keeps the rows in the order added, with the marker after the
    // last one.
    m_column->insertWidget(m_column->indexOf(m_endMarker), row);
}

StickToBottomProbe StickToBottomScrollView::measure() const
{
    StickToBottomProbe probe;
    probe.offsetY = verticalScrollBar()->value();
    // The resizable content widget is stretched to at least the viewport's height, so short
    // content gives an end offset of 0.
    probe.contentHeight = widget() ? widget()->height() : 0;
    probe.containerHeight = viewport()->height();
    probe.bottomInset = 0;
    return probe;
}

void StickToBottomScrollView::geometryChanged()
{
    const StickToBottomProbe now = measure();
    // A repeated probe must not reach the policy. With the end at 600, scrolling up from 600 to
    // 580 stops following; observing 580 against 580 would show no upward move, find the offset
    // within 40 pixels of the end and follow again.
    if (m_probe && *m_probe == now) {
        return;
    }
    const std::optional<StickToBottomProbe> old = m_probe;
    // Stored before any scrolling, because setValue() comes back into this method through
    // valueChanged and has to compare against this probe.
    m_probe = now;
    const StickToBottomPolicy before = m_policy;
    bool scroll = false;
    if (old) {
        scroll = m_policy.observe(*old, now, m_interacting);
        // A glide upwards, say from 600 to 300, looks to the policy like the user leaving the end;
        // following is switched back on at each step.
        if (m_gliding)
            m_policy.jumpToLatest();
    } else {
        // The first measurement: the view opens at its end.
        scroll = m_policy.following && now.offsetY < now.clampedEnd() - 1;
    }
    if (!(before == m_policy)) {
        updateJumpButton();
        Q_EMIT policyChanged();
    }
    if (scroll) {
        scrollToEnd();
    }
}

void StickToBottomScrollView::rangeChanged()
{
    // The keeper runs before the measurement, so an offset it shifts is seen together with the new
    // height. If content above grows from 1000 to 1050 and the offset goes from 300 to 350, the
    // policy finds 50 - 50 = 0 pixels of news; measured first, the same growth would count as
    // unseen text.
    if (m_anchorKeeper) {
        m_anchorKeeper();
    }
    geometryChanged();
}

void StickToBottomScrollView::setScrollPhase(ScrollPhase phase)
{
    m_interacting = phase == ScrollPhase::tracking || phase == ScrollPhase::interacting || phase == ScrollPhase::decelerating;
    if (m_interacting) {
        // The user takes over from a programmatic scroll.
        m_gliding = false;
        m_scrollAnimation->stop();
        return;
    }
    // While the user was driving, the policy asked for no scrolling, so content that arrived
    // meanwhile is caught up with here.
    if (m_probe && m_policy.following && m_probe->offsetY < m_probe->clampedEnd() - 1) {
        scrollToEnd();
    }
}

void StickToBottomScrollView::scrollToEnd()
{
    QScrollBar *bar = verticalScrollBar();
    const int target = bar->maximum();
    // Without motion, before the first placement is done or while hidden, the bar is set directly.
    if (m_reduceMotion || m_placing || !isVisible()) {
        m_scrollAnimation->stop();
        bar->setValue(target);
        return;
    }
    // A running animation to the same target is left alone; restarting it would begin the easing
    // again at every call.
    if (m_scrollAnimation->state() == QAbstractAnimation::Running && m_scrollAnimation->endValue().toInt() == target) {
        return;
    }
    m_gliding = false;
    m_scrollAnimation->stop();
    // glideTo() leaves its own duration and curve on the shared animation, so both are set again.
    // Starting from the current value lets a moved target take over without a jump.
    m_scrollAnimation->setDuration(200);
    m_scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);
    m_scrollAnimation->setStartValue(bar->value());
    m_scrollAnimation->setEndValue(target);
    m_scrollAnimation->start();
}

void StickToBottomScrollView::follow()
{
    // Only the flags change here, not the offset: the view moves to the end at the next content or
    // layout change, or when an interaction ends.
    const StickToBottomPolicy before = m_policy;
    m_policy.jumpToLatest();
    if (!(before == m_policy)) {
        updateJumpButton();
        Q_EMIT policyChanged();
    }
}

void StickToBottomScrollView::glideTo(int offset, int ms, const QEasingCurve &curve)
{
    QScrollBar *bar = verticalScrollBar();
    const int target = std::clamp(offset, bar->minimum(), bar->maximum());
    m_scrollAnimation->stop();
    // Set before the bar moves, since setValue() runs geometryChanged() at once and the direct
    // branch below needs the flag too.
    m_gliding = true;
    if (m_reduceMotion || m_placing || !isVisible() || ms <= 0) {
        bar->setValue(target);
        m_gliding = false;
        return;
    }
    m_scrollAnimation->setDuration(ms);
    m_scrollAnimation->setEasingCurve(curve);
    m_scrollAnimation->setStartValue(bar->value());
    m_scrollAnimation->setEndValue(target);
    m_scrollAnimation->start();
}

void StickToBottomScrollView::jumpToEnd()
{
    m_gliding = false;
    m_scrollAnimation->stop();
    // The policy is not touched directly: the value change reaches geometryChanged(), where
    // arriving at the end turns following on.
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void StickToBottomScrollView::jump()
{
    // Following is restored first, so text that arrives during the scroll moves the target instead
    // of bringing the button back.
    m_policy.jumpToLatest();
    updateJumpButton();
    Q_EMIT policyChanged();
    scrollToEnd();
}

void StickToBottomScrollView::updateJumpButton()
{
    const bool wanted = m_policy.showsJumpButton();
    const qreal target = wanted ? 1.0 : 0.0;
    if (wanted) {
        // Shown before the fade starts; for a fade-out, hiding is left to the finished handler.
        placeJumpButton();
        m_jumpButton->show();
        m_jumpButton->raise();
    }
    if (m_reduceMotion || !isVisible()) {
        m_jumpFade->stop();
        m_jumpOpacity->setOpacity(target);
        m_jumpButton->setVisible(wanted);
        return;
    }
    if (m_jumpFade->state() == QAbstractAnimation::Running && m_jumpFade->endValue().toReal() == target) {
        return;
    }
    m_jumpFade->stop();
    // Starting from the present opacity lets a fade be reversed midway without a flash.
    m_jumpFade->setStartValue(m_jumpOpacity->opacity());
    m_jumpFade->setEndValue(target);
    m_jumpFade->start();
}

void StickToBottomScrollView::placeJumpButton()
{
    const QSize size = m_jumpButton->sizeHint();
    const QRect area = viewport()->geometry();
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. For a viewport at y 0
    // and 400 high, a 44 pixel button gets y = 399 + 1 - 2 - 44 = 354, and its capsule ends 8
    // pixels above the edge.
    m_jumpButton->setGeometry(area.x() + (area.width() - size.width()) / 2, area.bottom() + 1 - bottomSpace - size.height(),
                              size.width(), size.height());
}

void StickToBottomScrollView::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    // The base class has laid out the viewport by now, and the button is placed from the
    // viewport's geometry.
    placeJumpButton();
    geometryChanged();
}

void StickToBottomScrollView::showEvent(QShowEvent *event)
{
    QScrollArea::showEvent(event);
    if (m_placing) {
        // Deferred to the event loop so that layout work queued by the first show can settle the
        // range. Scrolls in between go without animation, as m_placing is still set.
        QTimer::singleShot(0, this, [this] {
            if (m_policy.following) {
                verticalScrollBar()->setValue(verticalScrollBar()->maximum());
            }
            m_placing = false;
        });
    }
}

bool StickToBottomScrollView::viewportEvent(QEvent *event)
{
    if (event->type() != QEvent::Wheel) {
        return QScrollArea::viewportEvent(event);
    }
    const auto *wheel = static_cast<QWheelEvent *>(event);
    switch (wheel->phase()) {
    case Qt::ScrollBegin:
        setScrollPhase(ScrollPhase::tracking);
        return QScrollArea::viewportEvent(event);
    case Qt::ScrollUpdate:
        setScrollPhase(ScrollPhase::interacting);
        return QScrollArea::viewportEvent(event);
    // Momentum still counts as the user's scroll, so nothing pulls the view to the end until
    // ScrollEnd.
    case Qt::ScrollMomentum:
        setScrollPhase(ScrollPhase::decelerating);
        return QScrollArea::viewportEvent(event);
    case Qt::ScrollEnd:
        setScrollPhase(ScrollPhase::idle);
        return QScrollArea::viewportEvent(event);
    case Qt::NoScrollPhase:
        break;
    }
    // A mouse wheel has no phases: each notch is a short interaction of its own.
    setScrollPhase(ScrollPhase::interacting);
    // The bar moves inside this call, so the policy judges the notch while the interaction is on.
    // A notch from the end at 600 up to 540 stops following, and the idle phase after it then
    // leaves the view there.
    const bool handled = QScrollArea::viewportEvent(event);
    setScrollPhase(ScrollPhase::idle);
    return handled;
}

} // namespace quillary
