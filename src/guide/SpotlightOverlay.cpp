/*
 * Renders the state of the tour controller and sends the user's input back to it. The controller's
 * changed signal and a change of the focused window both lead to refresh(), which chooses the
 * display, fills the card and calls placeCard(). That works out the new hole and card corner and
 * either starts m_motion or jumps to the end; both ways go through applyFrame(), which sets the
 * m_highlight that paintEvent() cuts out of the dimming. Buttons, shortcuts and keys change
 * nothing here themselves: they call the controller, and its signal brings the result back through
 * refresh().
 */
#include "guide/SpotlightOverlay.h"

#include "guide/SpotlightPlacement.h"

#include "app/ui/Theme.h"

#include <QApplication>
#include <QEasingCurve>
#include <QWindow>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace quillary {

namespace {

constexpr QColor kSpotlightCardBorder{35, 32, 23};
constexpr QColor kSpotlightOutline{119, 115, 102};

// Escapes the text before it puts in the line breaks; the other way round the <br> tags would be
// escaped too and show as text. For example "a<b", a newline and "c" become "a&lt;b<br>c". The
// style adds 4 pixels between lines.
QString spacedHtml(const QString &text)
{
    return QStringLiteral("<p style=\"margin:0; -qt-line-height-type:line-distance; line-height:4px;\">%1</p>")
        .arg(text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")));
}

// Starts as plain text, so markup characters in a counter or title show as they are. The labels
// fed from spacedHtml() must be switched to rich text by the caller.
QLabel *spotlightLabel(const QFont &font, const QColor &colour, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

QPainterPath roundedHole(const QRectF &rect)
{
    QPainterPath path;
    path.addRoundedRect(rect, spotlight::kHoleRadius, spotlight::kHoleRadius);
    return path;
}

// Linear blend of position and size: an x going from 100 to 200 is 125 at t 0.25. Without a start
// there is nothing to move from, so the end is returned for every t.
QRectF mixRect(const std::optional<QRectF> &from, const QRectF &to, double t)
{
    if (!from) {
        return to;
    }
    return QRectF(from->x() + (to.x() - from->x()) * t, from->y() + (to.y() - from->y()) * t,
                  from->width() + (to.width() - from->width()) * t, from->height() + (to.height() - from->height()) * t);
}

} // namespace

SpotlightOverlay::SpotlightOverlay(SpotlightGuideController *guide, RectsProvider rects, QWidget *parent)
    : QWidget(parent)
    , m_guide(guide)
    , m_rects(std::move(rects))
{
    setObjectName(QStringLiteral("spotlightOverlay"));
    setFocusPolicy(Qt::StrongFocus);
    // The content underneath has to show through, so Qt must not fill the widget before
    // paintEvent() lays its half-transparent shade.
    setAttribute(Qt::WA_NoSystemBackground);
    // The card comes first, since refresh() and placeCard() use its labels and layout unchecked.
    buildCard();
    // The animation runs over a plain 0 to 1 progress, and applyFrame() applies it to the hole and
    // the card alike, which keeps the two in step.
    m_motion = new QVariantAnimation(this);
    m_motion->setStartValue(0.0);
    m_motion->setEndValue(1.0);
    m_motion->setDuration(spotlight::kStepAnimationMs);
    m_motion->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_motion, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { applyFrame(value.toDouble()); });
    // A dialog opening or closing moves the focus between windows: the tour steps aside or back.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this] {
        if (m_guide && m_guide->running())
            refresh();
    });
    // The card's cancel and default actions, wherever the window's keyboard focus is.
    m_escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, this, &SpotlightOverlay::skip, Qt::WindowShortcut);
    // Qt reports the main Return key and the keypad's Enter as different keys, so each needs its
    // own shortcut.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto *shortcut = new QShortcut(QKeySequence(key), this, this, [this] {
            if (m_guide) {
                m_guide->next();
            }
        }, Qt::WindowShortcut);
        m_defaultActions.append(shortcut);
    }
    // With a null controller the overlay is still valid: refresh() then finds nothing to display
    // and keeps it hidden.
    if (m_guide) {
        connect(m_guide, &SpotlightGuideController::changed, this, &SpotlightOverlay::refresh);
    }
    enableShortcuts(false);
    hide();
}

void SpotlightOverlay::buildCard()
{
    m_card = new QWidget(this);
    m_card->setObjectName(QStringLiteral("spotlightCard"));
    m_card->setAttribute(Qt::WA_StyledBackground);
    // The id selector limits the border and background to the card itself; without it the labels
    // inside would take them on as well.
    m_card->setStyleSheet(QStringLiteral("#spotlightCard { background: %1; border: 1px solid %2; border-radius: %3px; }")
                              .arg(Theme::surface.name(), kSpotlightCardBorder.name())
                              .arg(int(spotlight::kCardRadius)));
    m_card->setAccessibleName(QStringLiteral("Guide"));
    auto *column = new QVBoxLayout(m_card);
    const int pad = int(spotlight::kCardPadding);
    column->setContentsMargins(pad, pad, pad, pad);
    column->setSpacing(0);

    m_counter = spotlightLabel(Theme::displayFont(13, MDFontWeight::medium), Theme::muted, m_card);
    m_title = spotlightLabel(Theme::displayFont(19, MDFontWeight::medium), Theme::ink, m_card);
    m_title->setAccessibleDescription(QStringLiteral("heading"));
    m_body = spotlightLabel(Theme::displayFont(15), Theme::ink, m_card);
    m_body->setTextFormat(Qt::RichText);
    m_closing = spotlightLabel(Theme::displayFont(15), Theme::muted, m_card);
    m_closing->setTextFormat(Qt::RichText);
    m_closing->setText(spacedHtml(QStringLiteral("You’re all set. Paste a link to start.")));
    column->addWidget(m_counter);
    column->addSpacing(8);
    column->addWidget(m_title);
    column->addSpacing(8);
    column->addWidget(m_body);
    // The gap is a widget rather than layout spacing so that refresh() can hide it together with
    // the closing line. Hidden widgets take no room, so the card has no empty strip on the steps
    // before the last.
    m_closingGap = new QWidget(m_card);
    m_closingGap->setFixedHeight(8);
    column->addWidget(m_closingGap);
    column->addWidget(m_closing);
    column->addSpacing(24);

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->setContentsMargins(0, 0, 0, 0);
    const int buttonHeight = int(spotlight::kButtonHeight);
    m_skip = new QPushButton(QStringLiteral("Skip"), m_card);
    m_skip->setFont(Theme::displayFont(15));
    m_skip->setMinimumHeight(buttonHeight);
    m_skip->setCursor(Qt::PointingHandCursor);
    m_skip->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; padding: 0; color: %1; }")
                              .arg(Theme::muted.name()));
    m_back = new QPushButton(QStringLiteral("Back"), m_card);
    m_back->setFont(Theme::displayFont(15));
    m_back->setMinimumHeight(buttonHeight);
    m_back->setCursor(Qt::PointingHandCursor);
    m_back->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: 1px solid %1; border-radius: 10px;"
                                         " padding: 0 16px; color: %2; }")
                              .arg(kSpotlightOutline.name(), Theme::ink.name()));
    m_next = new QPushButton(QStringLiteral("Next"), m_card);
    m_next->setFont(Theme::displayFont(15, MDFontWeight::medium));
    m_next->setMinimumHeight(buttonHeight);
    m_next->setCursor(Qt::PointingHandCursor);
    m_next->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: 10px;"
                                         " padding: 0 16px; color: %2; }")
                              .arg(Theme::accent.name(), Theme::ink.name()));
    // A click on a button must not take the keyboard focus from the overlay, whose keyPressEvent()
    // holds back the keys.
    for (QPushButton *button : {m_skip, m_back, m_next}) {
        button->setFocusPolicy(Qt::NoFocus);
    }
    row->addWidget(m_skip);
    row->addStretch(1);
    row->addWidget(m_back);
    row->addWidget(m_next);
    column->addLayout(row);

    connect(m_skip, &QPushButton::clicked, this, &SpotlightOverlay::skip);
    connect(m_back, &QPushButton::clicked, this, &SpotlightOverlay::back);
    connect(m_next, &QPushButton::clicked, this, [this] {
        if (m_guide) {
            m_guide->next();
        }
    });
}

// Shared by the Skip button, the Escape shortcut and keyPressEvent(); a call when no tour is
// running does nothing.
void SpotlightOverlay::skip()
{
    if (m_guide && m_guide->running()) {
        m_guide->finish(true);
    }
}

// Goes from index 2 to 1, for example, and does nothing on the first step or while the controller
// is still navigating.
void SpotlightOverlay::back()
{
    if (m_guide && m_guide->running() && !m_guide->navigating() && m_guide->index() > 0) {
        m_guide->goTo(m_guide->index() - 1, false);
    }
}

// The shortcuts act across the whole window, so they are on only while a step is displayed;
// otherwise Escape and Return would be caught during navigation too.
void SpotlightOverlay::enableShortcuts(bool on)
{
    m_escape->setEnabled(on);
    for (QShortcut *shortcut : std::as_const(m_defaultActions)) {
        shortcut->setEnabled(on);
    }
}

QRectF SpotlightOverlay::cardGeometry() const
{
    return QRectF(m_card->geometry());
}

// Rebuilds the whole display from the controller, so it can be called at any time and repeatedly.
// The previous display and index are kept only to decide whether to animate and whether to take
// the focus.
void SpotlightOverlay::refresh()
{
    Display display = Display::nothing;
    std::optional<SpotlightStep> step;
    // A modal widget or the window's own check hides the tour without touching the controller, so
    // the same step comes back on a later refresh.
    const bool covered = QApplication::activeModalWidget() || (m_covered && m_covered());
    if (m_guide && !covered) {
        // Navigating is tested first, so a step the controller may already name is not shown until
        // navigation ends.
        if (m_guide->running() && m_guide->navigating()) {
            display = Display::navigating;
        } else if ((step = m_guide->currentStep())) {
            display = Display::step;
        }
    }
    // Must be read before m_display is overwritten: it tells a move between steps from a first
    // appearance.
    const bool wasStep = m_display == Display::step;
    m_display = display;
    enableShortcuts(display == Display::step);
    if (display == Display::nothing) {
        m_motion->stop();
        m_shownIndex = -1;
        hide();
        return;
    }
    if (!isVisible()) {
        show();
    }
    raise();
    if (display == Display::navigating) {
        m_motion->stop();
        m_card->hide();
        // Dropping the hole leaves the next step no old place to glide from, and the dimming
        // covers everything in the meantime.
        m_highlight.reset();
        m_shownIndex = -1;
        update();
        return;
    }
    const int count = int(m_guide->steps().size());
    const int index = m_guide->index();
    // The index counts from 0, so index 0 of 5 steps reads "1 of 5".
    m_counter->setText(QStringLiteral("%1 of %2").arg(index + 1).arg(count));
    m_title->setText(step->title);
    m_body->setText(spacedHtml(step->body));
    const bool last = m_guide->isLastStep();
    m_closing->setVisible(last);
    m_closingGap->setVisible(last);
    m_back->setVisible(index >= 1);
    m_next->setText(last ? QStringLiteral("Done") : QStringLiteral("Next"));
    m_card->show();
    // A refresh of the step already on display, such as after a focus change, counts as neither
    // moved nor freshly shown and leaves the focus alone.
    const bool moved = wasStep && m_shownIndex != index;
    const bool freshlyShown = !wasStep;
    m_shownIndex = index;
    placeCard(wasStep && !m_reduceMotion);
    if (freshlyShown || moved) {
        // The new step's title is what an assistive technology reads first.
        setFocus(Qt::OtherFocusReason);
        m_title->setFocusPolicy(Qt::NoFocus);
    }
}

// Measures the card for the current texts, finds its place and moves there, gliding only if asked
// to and if a hole was already drawn. The target places are fetched anew on each call, so a target
// that has moved is followed.
void SpotlightOverlay::placeCard(bool animate)
{
    const std::optional<SpotlightStep> step = m_guide ? m_guide->currentStep() : std::nullopt;
    if (!step) {
        return;
    }
    const QSizeF viewport(width(), height());
    const int widthOfCard = int(spotlight::cardWidth(viewport.width()));
    m_card->setFixedWidth(widthOfCard);
    QLayout *layout = m_card->layout();
    // The texts and the hidden parts may just have changed; activating the layout brings it up to
    // date before the height is read.
    layout->activate();
    // Wrapped labels make the height depend on the width, so the width is settled first and the
    // height asked for it.
    const int heightOfCard = layout->hasHeightForWidth() ? layout->totalHeightForWidth(widthOfCard)
                                                         : m_card->sizeHint().height();
    const QSizeF cardSize(widthOfCard, heightOfCard);
    const QHash<SpotlightTarget, QRectF> rects = m_rects ? m_rects() : QHash<SpotlightTarget, QRectF>();
    const std::optional<QRectF> target = spotlight::targetRect(*step, rects, viewport);
    std::optional<QRectF> hole;
    if (target) {
        hole = spotlight::highlightRect(*target, viewport);
    }
    const QPointF origin = spotlight::cardOrigin(target, cardSize, viewport, step->side);
    m_card->resize(widthOfCard, heightOfCard);

    // A glide needs an old and a new hole and a different destination. A step without a target on
    // screen therefore jumps to the centre.
    const bool movesFromSomewhere = m_highlight && hole && (*hole != *m_highlight || origin != m_toCard);
    if (animate && movesFromSomewhere) {
        // Starts from what is drawn now, not from the last destination, so a glide interrupted
        // halfway carries on from there without a leap. All four ends are set before the start
        // because every frame reads them.
        m_fromHighlight = m_highlight;
        m_fromCard = m_cardPos;
        m_toHighlight = hole;
        m_toCard = origin;
        m_motion->stop();
        m_motion->start();
        return;
    }
    m_motion->stop();
    m_toHighlight = hole;
    m_toCard = origin;
    // With start and end equal, the frame at 1.0 lands exactly on the destination, and no old
    // start is left behind.
    m_fromHighlight = hole;
    m_fromCard = origin;
    applyFrame(1.0);
}

void SpotlightOverlay::applyFrame(double progress)
{
    if (m_toHighlight) {
        m_highlight = mixRect(m_fromHighlight, *m_toHighlight, progress);
    } else {
        m_highlight.reset();
    }
    // The exact position is kept and only the widget's move is rounded to whole pixels, so a
    // following glide starts without rounding error.
    m_cardPos = m_fromCard + (m_toCard - m_fromCard) * progress;
    m_card->move(m_cardPos.toPoint());
    update();
}

void SpotlightOverlay::paintEvent(QPaintEvent *)
{
    if (m_display == Display::nothing) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath dim;
    // With the odd-even rule an area covered twice stays unfilled, so adding the hole to the full
    // rectangle cuts it out of the shade.
    dim.setFillRule(Qt::OddEvenFill);
    dim.addRect(QRectF(rect()));
    if (m_display == Display::step && m_highlight) {
        dim.addPath(roundedHole(*m_highlight));
    }
    QColor shade(Qt::black);
    shade.setAlphaF(float(spotlight::kDimOpacity));
    painter.fillPath(dim, shade);
    if (m_display == Display::step && m_highlight && !m_highlight->isEmpty()) {
        // The ring lies inside the hole's edge.
        const double half = spotlight::kRingWidth / 2;
        // A pen is centred on its path, so half its width is taken off each side. A hole from x 50
        // with a ring width of 2 gets its path at 51, and the stroke covers 50 to 52. The corner
        // radius shrinks by the same half.
        const QRectF ring = m_highlight->adjusted(half, half, -half, -half);
        painter.setPen(QPen(Theme::accent, spotlight::kRingWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(ring, spotlight::kHoleRadius - half, spotlight::kHoleRadius - half);
    }
}

void SpotlightOverlay::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_display == Display::step) {
        // Placed at once, since a glide would trail behind the window while it is being resized.
        placeCard(false);
    }
}

void SpotlightOverlay::keyPressEvent(QKeyEvent *event)
{
    if (m_display == Display::step) {
        if (event->key() == Qt::Key_Escape) {
            skip();
            return;
        }
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            if (m_guide) {
                m_guide->next();
            }
            return;
        }
    }
    // Other keys, and all keys while navigating, stop here instead of passing on to the parent
    // widget.
    event->accept();
}

// Clicks outside the card, also inside the hole, land here and do nothing.
void SpotlightOverlay::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}

void SpotlightOverlay::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}

void SpotlightOverlay::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
}

// Accepted like the clicks, because an ignored wheel event goes on to the parent widget and could
// scroll it during the tour.
void SpotlightOverlay::wheelEvent(QWheelEvent *event)
{
    event->accept();
}

} // namespace quillary
