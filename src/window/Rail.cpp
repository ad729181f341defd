/*
 * Builds the column of buttons at the window's edge and keeps it in step with the model. Clicks
 * leave by two routes: the logo and the destination buttons navigate the model, while the three at
 * the foot post a window command to its bus. State comes back by one route, refresh(), which runs
 * at construction and on each change of destination or account. Inside a button, the single number
 * m_hoverProgress drives both the glyph's colour and the tile behind it.
 */
#include "Rail.h"

#include "AvatarDisc.h"
#include "platform/Graphemes.h"

#include "app/model/SpotlightGuideController.h"
#include "app/ui/SpotlightAnchors.h"
#include "app/model/WindowCommands.h"
#include "app/ui/Theme.h"
#include "platform/NotificationBus.h"

#include <QEasingCurve>
#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace quillary {

namespace {

constexpr int kIconSize = 26;
constexpr int kTileRadius = 9;
constexpr auto kLogoResource = ":/images/quillary-icon-cream-transparent.png";

// The logo at the top of the rail: a plain button without hover look that leads home.
class RailLogoButton : public QAbstractButton {
public:
    explicit RailLogoButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setFixedSize(Rail::kWidth, Rail::kLogoBox);
        setCursor(Qt::ArrowCursor);
        setFocusPolicy(Qt::NoFocus);
        setToolTip(QStringLiteral("Quillary Home"));
        setAccessibleName(QStringLiteral("Quillary Home"));
        // A missing resource leaves m_logo null, which is how paintEvent() knows to draw the
        // substitute mark.
        if (QFile::exists(QString::fromLatin1(kLogoResource))) {
            m_logo = QPixmap(QString::fromLatin1(kLogoResource));
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF box((width() - Rail::kLogoBox) / 2.0, (height() - Rail::kLogoBox) / 2.0, Rail::kLogoBox,
                         Rail::kLogoBox);
        // Set before either branch draws, so the picture and the substitute mark both dim while
        // pressed.
        if (isDown()) {
            painter.setOpacity(0.7);
        }
        if (!m_logo.isNull()) {
            // The picture keeps its proportions and is centred: one of 200 x 100 becomes 36 x 18
            // and starts 9 below the top of the box.
            const QSizeF fitted = QSizeF(m_logo.size()).scaled(box.size(), Qt::KeepAspectRatio);
            const QRectF target(box.center().x() - fitted.width() / 2, box.center().y() - fitted.height() / 2,
                                fitted.width(), fitted.height());
            painter.drawPixmap(target, m_logo, QRectF(m_logo.rect()));
            return;
        }
        // Without the picture in the resources, a cream mark in its place keeps the rail's shape.
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::ink);
        painter.drawEllipse(box.adjusted(6, 6, -6, -6));
        painter.setPen(Theme::canvas);
        painter.setFont(Theme::displayFont(16, MDFontWeight::bold));
        painter.drawText(box, Qt::AlignCenter, QStringLiteral("Q"));
    }

private:
    QPixmap m_logo;
};

} // namespace

// --- RailButton ---

RailButton::RailButton(const QString &help, QWidget *iconView, std::function<void()> action, QWidget *parent)
    : QAbstractButton(parent)
    , m_help(help)
    , m_iconView(iconView)
    , m_action(std::move(action))
{
    setFixedSize(kCellWidth, kCellHeight);
    setFocusPolicy(Qt::NoFocus);
    setToolTip(help);
    setAccessibleName(help);
    setAttribute(Qt::WA_Hover);
    // Parenting comes before move(), whose coordinates are then the cell's own.
    m_iconView->setParent(this);
    // The cell takes every click and hover, not the icon inside it.
    m_iconView->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Inside a button a child would draw in the button's text colour; the glyph takes ours.
    m_iconView->setForegroundRole(QPalette::WindowText);
    m_iconView->setFixedSize(kIconSize, kIconSize);
    // With a 26 icon in the 64 x 50 cell this is (19, 12), the same centre as tileRect().
    m_iconView->move((kCellWidth - kIconSize) / 2, (kCellHeight - kIconSize) / 2);
    m_hoverAnimation = new QVariantAnimation(this);
    m_hoverAnimation->setDuration(120);
    m_hoverAnimation->setEasingCurve(QEasingCurve::OutCubic);
    // Each step of the fade recolours the icon, a child with its own painting, and repaints the
    // cell for the tile.
    connect(m_hoverAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_hoverProgress = value.toReal();
        applyGlyphColor();
        update();
    });
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action) {
            m_action();
        }
    });
    // No animation has run yet, so the glyph gets its resting colour here; without this it would
    // keep the inherited one until the first hover or activation.
    applyGlyphColor();
}

// Takes effect at once, without a fade. An unchanged value returns early, so refresh() can call it
// for each entry and repaint just those that differ.
void RailButton::setActive(bool active)
{
    if (m_active != active) {
        m_active = active;
        applyGlyphColor();
        update();
    }
}

// Active wins over the hover state. Otherwise each channel moves in a straight line from muted to
// ink: at a progress of 0.25 it has covered a quarter of the distance.
QColor RailButton::glyphColor() const
{
    if (m_active) {
        return Theme::ink;
    }
    const QColor from = Theme::muted;
    const QColor to = Theme::ink;
    const qreal t = m_hoverProgress;
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t,
                            from.greenF() + (to.greenF() - from.greenF()) * t,
                            from.blueF() + (to.blueF() - from.blueF()) * t);
}

// In the 64 x 50 cell this gives x = 11 and y = 4 for the tile of 42.
QRect RailButton::tileRect() const
{
    return {(width() - kTile) / 2, (height() - kTile) / 2, kTile, kTile};
}

QSize RailButton::sizeHint() const
{
    return {kCellWidth, kCellHeight};
}

// Starts a fade from wherever the last one stopped, so a pointer that leaves halfway causes no
// jump: at 0.4 the tile goes from 0.4 to 0, still over the full 120 ms.
void RailButton::setHovering(bool hovering)
{
    if (m_hovering == hovering) {
        return;
    }
    m_hovering = hovering;
    // start() does nothing on a running animation, so it has to be stopped first for the new fade
    // to begin at its start value.
    m_hoverAnimation->stop();
    m_hoverAnimation->setStartValue(m_hoverProgress);
    m_hoverAnimation->setEndValue(hovering ? 1.0 : 0.0);
    m_hoverAnimation->start();
}

// Changes one role in a copy of the icon's palette, leaving the others as they were. It is
// WindowText because the constructor made that the icon's foreground role.
void RailButton::applyGlyphColor()
{
    QPalette palette = m_iconView->palette();
    palette.setColor(QPalette::WindowText, glyphColor());
    m_iconView->setPalette(palette);
    m_iconView->update();
}

void RailButton::enterEvent(QEnterEvent *event)
{
    setHovering(true);
    QAbstractButton::enterEvent(event);
}

void RailButton::leaveEvent(QEvent *event)
{
    setHovering(false);
    QAbstractButton::leaveEvent(event);
}

// Draws the hover tile alone; the icon is a child and paints itself on top. Being active adds no
// tile, as only the progress counts here.
void RailButton::paintEvent(QPaintEvent *)
{
    if (m_hoverProgress <= 0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = Theme::ink;
    // The tile is a faint wash of ink: alpha 0.07 when fully shown, 0.035 halfway through the
    // fade.
    fill.setAlphaF(static_cast<float>(0.07 * m_hoverProgress));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(tileRect()), kTileRadius, kTileRadius);
}

// --- Rail ---

const QList<Rail::Entry> &Rail::nav()
{
    using D = AppModel::Destination;
    // Built once and shared. The constructor makes the buttons in this order and refresh() pairs
    // them by index. Home has no guide target, so its button is not marked for the spotlight
    // guide.
    static const QList<Entry> entries{
        {Glyph::home, QStringLiteral("Home"), D::home, std::nullopt},
        {Glyph::library, QStringLiteral("Library"), D::library, SpotlightTarget::library},
        {Glyph::chat, QStringLiteral("Quillary"), D::chat, SpotlightTarget::chat},
        {Glyph::map, QStringLiteral("Map"), D::map, SpotlightTarget::map},
    };
    return entries;
}

// A name of nothing but spaces counts as absent and falls through to the e-mail. Upper-casing
// comes last and may lengthen the result: "ß" becomes "SS".
QString Rail::avatarInitial(const std::optional<QString> &accountName, const std::optional<QString> &accountEmail)
{
    QString taken;
    const QString name = accountName ? accountName->trimmed() : QString();
    if (!name.isEmpty()) {
        taken = Graphemes::left(name, 1);
    } else if (accountEmail && !accountEmail->isEmpty()) {
        taken = Graphemes::left(*accountEmail, 1);
    } else {
        taken = QStringLiteral("\u00B7");
    }
    return taken.toUpper();
}

Rail::Rail(AppModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    setFixedWidth(kWidth);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::canvas);
    setPalette(palette);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addSpacing(kLogoTop);
    m_logo = new RailLogoButton(this);
    // The model is held by a QPointer, so a click after it has gone does nothing.
    connect(m_logo, &QAbstractButton::clicked, this, [this] {
        if (m_model) {
            m_model->navigation().navigate(AppModel::Destination::home);
        }
    });
    column->addWidget(m_logo, 0, Qt::AlignHCenter);
    // This stretch and the equal one after the destinations share the spare height, which keeps
    // that group midway between the logo and the foot.
    column->addStretch(1);

    auto *entries = new QVBoxLayout;
    entries->setSpacing(kGroupSpacing);
    entries->setContentsMargins(0, 0, 0, 0);
    for (const Entry &entry : nav()) {
        const AppModel::Destination destination = entry.destination;
        // A click does not touch the button's own look; refresh() sets that from the model's
        // destination.
        auto *button = new RailButton(entry.label, new GlyphView(entry.icon, kIconSize), [this, destination] {
            if (m_model) {
                m_model->navigation().navigate(destination);
            }
        });
        if (entry.guideTarget) {
            SpotlightAnchors::mark(button, *entry.guideTarget);
        }
        entries->addWidget(button, 0, Qt::AlignHCenter);
        // Appended in the order of nav(), which refresh() relies on.
        m_entries.append(button);
    }
    column->addLayout(entries);
    column->addStretch(1);

    auto *bottom = new QVBoxLayout;
    bottom->setSpacing(kGroupSpacing);
    bottom->setContentsMargins(0, 0, 0, 0);
    m_whatsNew = new RailButton(QStringLiteral("What\u2019s new"), new GlyphView(Glyph::partyPopper, kIconSize),
                                   [this] { post(WindowCommands::kWhatsNew); });
    m_feedback = new RailButton(QStringLiteral("Feedback"), new GlyphView(Glyph::feedback, kIconSize),
                                   [this] { post(WindowCommands::kFeedback); });
    // The same dot avatarInitial() gives without an account. It stays when there is no model,
    // since refresh() then returns before setting an initial.
    m_avatar = new AvatarDisc(QStringLiteral("\u00B7"), kIconSize);
    m_settings = new RailButton(QStringLiteral("Settings"), m_avatar, [this] { post(WindowCommands::kSettings); });
    for (RailButton *button : {m_whatsNew, m_feedback, m_settings}) {
        bottom->addWidget(button, 0, Qt::AlignHCenter);
    }
    column->addLayout(bottom);
    column->addSpacing(kBottomInset);

    // Without a model the rail is still laid out, but nothing will update it.
    if (model) {
        connect(&model->navigation(), &Navigation::destinationChanged, this, &Rail::refresh);
        connect(&model->session(), &SessionState::accountChanged, this, &Rail::refresh);
    }
    // The signals report later changes only, so the present destination and account are read once
    // here.
    refresh();
}

// Reads everything afresh from the model whichever signal called it, so repeated calls do no harm.
void Rail::refresh()
{
    if (!m_model) {
        return;
    }
    const QList<Entry> &entries = nav();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // A destination that is not in nav() leaves all the entries inactive.
        m_entries[i]->setActive(entries[i].destination == m_model->navigation().destination());
    }
    m_avatar->setInitial(avatarInitial(m_model->session().accountName(), m_model->session().accountEmail()));
}

// The rail opens nothing itself: it names the command and leaves the rest to whoever listens on
// the model's bus.
void Rail::post(const char *command)
{
    WindowCommands::post(AppModel::busOf(m_model), command);
}

} // namespace quillary
