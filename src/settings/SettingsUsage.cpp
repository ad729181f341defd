/*
 * Draws the Usage tab for one fixed UsageDisplay: the constructor switches on its kind and builds
 * a spinner, a failure card or the meter cards. Each meter passes through usageMeterCard, which
 * supplies the label, the value text and the bar figures, and usageMeterCardView lays these out.
 * UsageMeterBar then paints its own track and fill. Nothing here updates in place, so a change of
 * display needs a new SettingsUsage.
 */
#include "settings/SettingsUsage.h"

#include "settings/SettingsControls.h"
#include "settings/UsageMeterText.h"

#include "app/ui/Dateline.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

namespace quillary {

namespace {

// Builds one card, owned by parent, with the label at the left and the value at the right. The
// meter's key goes into the object name, so a particular card can be looked up among its siblings.
QWidget *usageMeterCardView(const MeUsage::Meter &meter, QWidget *parent)
{
    const UsageMeterCard text = usageMeterCard(meter);
    auto *card = new SettingsCard(parent);
    card->setObjectName(QStringLiteral("meter:") + meter.key);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(new Dateline(text.label, Theme::muted, 11, card), 0, Qt::AlignVCenter);
    header->addStretch(1);
    QLabel *value = settingsLabel(text.valueText, Theme::textFont(11), Theme::muted, card);
    value->setObjectName(QStringLiteral("meterValue"));
    header->addWidget(value, 0, Qt::AlignVCenter);
    card->column()->addLayout(header);
    // Meters without a bar get the header row alone, with no empty track below it.
    if (text.hasBar) {
        card->column()->addWidget(new UsageMeterBar(text.barFraction, text.barFull, card));
    }
    return card;
}

} // namespace

// The width follows the layout while the height stays at 4 pixels. The full flag is passed
// separately from the fraction, so the colour does not depend on comparing a floating-point value
// with 1.
UsageMeterBar::UsageMeterBar(double fraction, bool full, QWidget *parent)
    : QWidget(parent)
    , m_fraction(fraction)
    , m_full(full)
{
    setObjectName(QStringLiteral("meterBar"));
    setFixedHeight(4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QColor UsageMeterBar::fillColor() const
{
    return m_full ? Theme::accent : Theme::lineStrong;
}

void UsageMeterBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, 0, width(), height());
    QPainterPath trackShape;
    // Half the height as radius gives round ends: 2 pixels for the 4-pixel bar.
    trackShape.addRoundedRect(track, track.height() / 2, track.height() / 2);
    // Works on a copy of the theme colour, so the alpha change stays within this bar.
    QColor trackColor = Theme::selectionFill;
    trackColor.setAlphaF(0.5f);
    painter.fillPath(trackShape, trackColor);
    // The fill scales with the current width: a fraction of 0.25 on a 200-pixel track covers 50
    // pixels, and 1 covers it all. At zero only the track is painted.
    const qreal filled = m_fraction * track.width();
    if (filled > 0) {
        QPainterPath fill;
        fill.addRoundedRect(QRectF(0, 0, filled, track.height()), track.height() / 2, track.height() / 2);
        painter.fillPath(fill, fillColor());
    }
}

SettingsUsage::SettingsUsage(UsageDisplay display, std::function<void()> retry, QWidget *parent)
    : QWidget(parent)
    , m_display(std::move(display))
    , m_retry(std::move(retry))
{
    setObjectName(QStringLiteral("SettingsUsage"));
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    stack->setAlignment(Qt::AlignTop);

    // Reads m_display and not the display parameter, which has already been moved from in the
    // initializer list.
    switch (m_display.kind) {
    case UsageDisplay::Kind::loading: {
        auto *spinner = new QProgressBar(this);
        spinner->setObjectName(QStringLiteral("usageLoading"));
        // An equal minimum and maximum of 0 puts QProgressBar into its busy state, which shows
        // activity without a percentage.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(64, 6);
        stack->addWidget(spinner, 0, Qt::AlignLeft);
        break;
    }
    case UsageDisplay::Kind::unavailable: {
        auto *card = new SettingsCard(this);
        card->setObjectName(QStringLiteral("usageUnavailable"));
        auto *row = new QHBoxLayout;
        row->addWidget(settingsLabel(QStringLiteral("Usage couldn't load."), Theme::displayFont(13), Theme::muted, card));
        row->addStretch(1);
        auto *again = new UnderlinedButton(QStringLiteral("Try again"), Theme::displayFont(13), Theme::ink, Theme::lineStrong, card);
        again->setObjectName(QStringLiteral("usageRetry"));
        // An empty retry function is accepted, and the button then does nothing. With this as the
        // context object, the connection ends when the view is destroyed.
        connect(again, &QAbstractButton::clicked, this, [this] {
            if (m_retry) {
                m_retry();
            }
        });
        row->addWidget(again);
        card->column()->addLayout(row);
        stack->addWidget(card);
        break;
    }
    case UsageDisplay::Kind::meters: {
        // A display of kind meters must come with a record, because it is dereferenced here
        // without a check. The block refers into m_display and is not a copy.
        const MeUsage::UsageBlock &block = m_display.record->usage;
        // The line is added only when usageResetLine returns text for the date, so otherwise the
        // cards start at the top.
        if (const std::optional<QString> reset = usageResetLine(block.resetDateIso)) {
            QLabel *line = settingsLabel(*reset, Theme::textFont(11), Theme::muted, this);
            line->setObjectName(QStringLiteral("usageResetLine"));
            stack->addWidget(line);
        }
        // Joins the two lists so that the aiMeters cards come first, each group keeping its own
        // order.
        for (const MeUsage::Meter &meter : block.aiMeters() + block.nonAIMeters()) {
            stack->addWidget(usageMeterCardView(meter, this));
        }
        const QList<MeUsage::Meter> standing = block.nonAIMetersAlt();
        // The rule, these cards and the storage note appear together or not at all, so no rule is
        // left with nothing below it.
        if (!standing.isEmpty()) {
            auto *rule = new QFrame(this);
            rule->setObjectName(QStringLiteral("usageRule"));
            rule->setFixedHeight(1);
            // The rule is a one-pixel widget filled with its palette's Window colour. Without the
            // automatic fill, the colour set below would not be painted.
            rule->setAutoFillBackground(true);
            QPalette palette = rule->palette();
            palette.setColor(QPalette::Window, Theme::line);
            rule->setPalette(palette);
            stack->addWidget(rule);
            for (const MeUsage::Meter &meter : standing) {
                stack->addWidget(usageMeterCardView(meter, this));
            }
            QLabel *note = settingsLabel(
                QStringLiteral("Storage is the total size of the original files you keep; it doesn't reset each month."),
                Theme::textFont(11), Theme::muted, this, true);
            note->setObjectName(QStringLiteral("usageStorageNote"));
            stack->addWidget(note);
        }
        break;
    }
    }
}

} // namespace quillary
