/*
 * Draws the box of a background task and the progress bar inside it. The constructor builds the
 * widgets once; after that setTurn and setTimeFormat store their input and call render(), which
 * sets all text and visibility from the held turn. The wording, the count and the filled share
 * come from the BotTaskLine functions. The bar keeps the share it draws apart from the share it
 * aims for, and an animation carries the first to the second.
 */
#include "BotTaskCard.h"

#include "BotStatusLine.h"
#include "BotTaskLine.h"

#include "app/ui/Theme.h"
#include "platform/DisplayLocale.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace quillary {

namespace {

QLabel *botTaskText(int size, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setFont(Theme::displayFont(size));
    // name() writes the colour as #rrggbb, so an alpha value in it does not reach the label.
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name()));
    return label;
}

} // namespace

// --- The bar --------------------------------------------------------------------------------------

BotTaskProgressBar::BotTaskProgressBar(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Task progress"));
}

void BotTaskProgressBar::setProgress(const BotTurn::Progress &progress, bool reduceMotion)
{
    // Set before the early return below, because the count can change while the share does not: 1
    // of 2 and 2 of 4 are both 0.5.
    setAccessibleDescription(QStringLiteral("%1 of %2").arg(progress.done).arg(progress.total));
    const double target = botTaskFraction(progress);
    if (target == m_target) {
        return;
    }
    m_target = target;
    // The old glide has to stop before a new one starts, or both would write m_shown. A finished
    // glide also stays here until the next change of target.
    if (m_glide) {
        m_glide->stop();
        m_glide->deleteLater();
        m_glide = nullptr;
    }
    // Before the bar is first shown there is nothing to glide from, so it opens at its share and
    // does not fill up from 0.
    if (reduceMotion || !isVisible()) {
        m_shown = target;
        update();
        return;
    }
    m_glide = new QVariantAnimation(this);
    m_glide->setDuration(500);
    m_glide->setEasingCurve(QEasingCurve::OutCubic);
    // The glide starts from what is drawn now, so a change in mid-glide goes on without a jump: a
    // bar at 0.3 on its way to 0.5 moves from 0.3 to the new target.
    m_glide->setStartValue(m_shown);
    m_glide->setEndValue(target);
    connect(m_glide, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_shown = value.toDouble();
        update();
    });
    m_glide->start();
}

void BotTaskProgressBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const qreal radius = height() / 2.0;
    painter.setBrush(Theme::surface);
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    // A bar 200 wide at a share of 0.25 fills 50; at 0 nothing is drawn.
    const qreal filled = width() * std::clamp(m_shown, 0.0, 1.0);
    if (filled > 0) {
        painter.setBrush(Theme::accent);
        painter.drawRoundedRect(QRectF(0, 0, filled, height()), radius, radius);
    }
}

// --- The card -------------------------------------------------------------------------------------

BotTaskCard::BotTaskCard(const BotTurn &turn, QWidget *parent)
    : QWidget(parent)
    , m_turn(turn)
    , m_locale(displayLocale(QLocale::system()))
    , m_zone(QTimeZone::systemTimeZone())
{
    setObjectName(QStringLiteral("botTaskCard"));
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(8);

    auto *title = new QHBoxLayout;
    title->setSpacing(8);
    QLabel *heading = botTaskText(13, Theme::muted, this);
    heading->setText(QStringLiteral("Background task"));
    title->addWidget(heading, 0, Qt::AlignBaseline);
    title->addStretch(1);
    m_count = botTaskText(13, Theme::muted, this);
    m_count->setObjectName(QStringLiteral("botTaskCount"));
    title->addWidget(m_count, 0, Qt::AlignBaseline);
    stack->addLayout(title);

    m_plainLine = botTaskText(14, Theme::ink, this);
    m_plainLine->setWordWrap(true);
    stack->addWidget(m_plainLine);
    m_statusLine = new BotStatusLine(QString(), this);
    stack->addWidget(m_statusLine);

    m_bar = new BotTaskProgressBar(this);
    stack->addWidget(m_bar);

    auto *note = botTaskText(12, Theme::muted, this);
    note->setWordWrap(true);
    note->setText(QStringLiteral("You can leave this screen. It keeps going, and you can stop it here."));
    stack->addWidget(note);
    // render() writes to the labels, the status line and the bar, so it can run only once they all
    // exist.
    render();
}

void BotTaskCard::setTurn(const BotTurn &turn)
{
    if (turn == m_turn) {
        return;
    }
    m_turn = turn;
    render();
}

void BotTaskCard::setReduceMotion(bool reduce)
{
    // The status line is told at once; the bar gets the stored flag with the next render that has
    // a count.
    m_reduceMotion = reduce;
    m_statusLine->setReduceMotion(reduce);
}

void BotTaskCard::setTimeFormat(const QLocale &locale, const QTimeZone &zone)
{
    m_locale = locale;
    m_zone = zone;
    // The held turn is rendered again because its line may contain a time written in the old
    // format.
    render();
}

QString BotTaskCard::lineText() const
{
    return botTaskLine(m_turn, m_locale, m_zone);
}

bool BotTaskCard::lineAnimated() const
{
    // Only a running task gets the sweeping line. Queued and waiting tasks, and a turn with no
    // task, use the plain one.
    return m_turn.task && m_turn.task->status == QLatin1String("running");
}

void BotTaskCard::render()
{
    const QString line = lineText();
    const bool animated = lineAnimated();
    // Both lines carry the text and exactly one of them is shown. The status line announces
    // phrases only while visible, so a waiting or queued text set on it while hidden is not
    // announced from there.
    m_plainLine->setVisible(!animated);
    m_plainLine->setText(line);
    m_statusLine->setVisible(animated);
    m_statusLine->setPhrase(line);
    const std::optional<QString> count = botTaskCount(m_turn);
    m_count->setVisible(count.has_value());
    m_count->setText(count.value_or(QString()));
    m_bar->setVisible(count.has_value());
    if (count) {
        // botTaskCount gives a count only when the turn has progress with a total above 0, so
        // progress can be dereferenced here.
        m_bar->setProgress(*m_turn.progress, m_reduceMotion);
    }
}

void BotTaskCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::line, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}

} // namespace quillary

