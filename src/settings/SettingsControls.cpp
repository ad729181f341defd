/*
 * Supplies the widgets the settings views share: the card, labels, buttons, the underlined link
 * and a modal alert. The factory functions only configure a widget and leave its ownership to the
 * given parent. The alert runs itself: present() replaces one already up on the same window, and a
 * button, Escape or the loss of its anchor all lead to run(), which hides it, schedules its
 * deletion and only then calls the chosen action.
 */
#include "settings/SettingsControls.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillary {

SettingsCard::SettingsCard(QWidget *parent)
    : QFrame(parent)
    , m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(24, 24, 24, 24);
    m_column->setSpacing(10);
    m_column->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // Maximum takes the height hint as the upper limit, so spare space in a tall tab falls below
    // the cards instead of stretching them.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
}

void SettingsCard::addWidget(QWidget *widget)
{
    // AlignLeft holds the widget at its hinted width. Content that should use the full width goes
    // in through column() instead.
    m_column->addWidget(widget, 0, Qt::AlignLeft);
}

void SettingsCard::paintEvent(QPaintEvent *)
{
    paintSettingsShape(this, Theme::surface, Theme::line);
}

void paintSettingsShape(QWidget *widget, std::optional<QColor> fill, std::optional<QColor> border, qreal radius)
{
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    if (fill) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(widget->rect()), radius, radius);
        painter.fillPath(shape, *fill);
    }
    if (border) {
        QPainterPath outline;
        // A 1-wide pen is centred on its path, so the half-point inset keeps the stroke inside: at
        // a width of 100 the path runs from 0.5 to 99.5 and the line covers 0 to 100.
        outline.addRoundedRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        painter.setPen(QPen(*border, 1));
        painter.drawPath(outline);
    }
}

QLabel *settingsLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent, bool wrap)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    // QLabel would otherwise guess from the content whether the text is markup.
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    if (wrap) {
        label->setWordWrap(true);
        // Minimum takes the height hint as a floor, so a layout does not squeeze wrapped lines out
        // of view.
        label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    }
    return label;
}

QLabel *settingsTitle(const QString &text, QWidget *parent)
{
    return settingsLabel(text, Theme::displayFont(16, MDFontWeight::medium), Theme::ink, parent);
}

QLabel *settingsExplanation(const QString &text, QWidget *parent)
{
    return settingsLabel(text, Theme::displayFont(13), Theme::muted, parent, true);
}

QPushButton *settingsActionButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFont(Theme::displayFont(14, MDFontWeight::medium));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px solid %2;"
                                         " border-radius: 10px; padding: 7px 14px; }"
                                         "QPushButton:pressed { background: %3; }")
                              .arg(Theme::ink.name(), Theme::lineStrong.name(), Theme::canvas.name()));
    return button;
}

QPushButton *settingsPlainButton(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFont(font);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // HexArgb keeps the colour's alpha, which a plain name() drops: kSettingsRed has an alpha of
    // 230.
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 0; text-align: left; }"
                                         "QPushButton:disabled { color: %2; }")
                              .arg(color.name(QColor::HexArgb), Theme::faint.name()));
    return button;
}

UnderlinedButton::UnderlinedButton(const QString &text, const QFont &font, const QColor &color, const QColor &underline,
                                   QWidget *parent)
    : QAbstractButton(parent)
    , m_color(color)
    , m_underline(underline)
{
    setText(text);
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize UnderlinedButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 1, metrics.height() + 2};
}

void UnderlinedButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QFontMetrics metrics(font());
    painter.setPen(m_color);
    painter.drawText(QPointF(0, metrics.ascent()), text());
    // underlinePos() counts down from the baseline, which drawText() has at the ascent. With an
    // ascent of 11 and a position of 1, y is 12.5 and the line covers 12 to 13.
    const qreal y = metrics.ascent() + metrics.underlinePos() + 0.5;
    painter.setPen(QPen(m_underline, 1));
    painter.drawLine(QPointF(0, y), QPointF(metrics.horizontalAdvance(text()), y));
}

SettingsAlert *SettingsAlert::present(QWidget *anchor, const QString &title, const QString &message, QList<Button> buttons)
{
    QWidget *host = anchor->window();
    if (SettingsAlert *open = current(anchor)) {
        // Deletion waits for the event loop, so hide() is what takes the old alert off the window
        // and out of current(). None of its actions run, Cancel included.
        open->deleteLater();
        open->hide();
    }
    auto *alert = new SettingsAlert(host, anchor, title, message, std::move(buttons));
    alert->show();
    alert->raise();
    alert->setFocus(Qt::OtherFocusReason);
    return alert;
}

SettingsAlert *SettingsAlert::current(QWidget *anchor)
{
    const QList<SettingsAlert *> alerts = anchor->window()->findChildren<SettingsAlert *>(Qt::FindDirectChildrenOnly);
    for (SettingsAlert *alert : alerts) {
        // A closed alert stays a child until its deferred deletion, so being found is not enough.
        if (alert->isVisible()) {
            return alert;
        }
    }
    return nullptr;
}

SettingsAlert::SettingsAlert(QWidget *host, QWidget *anchor, const QString &title, const QString &message,
                             QList<Button> buttons)
    : SheetLayer(host)
    , m_anchor(anchor)
    , m_title(title)
    , m_message(message)
    , m_buttons(std::move(buttons))
{
    setObjectName(QStringLiteral("settingsAlert"));
    setGeometry(host->rect());
    // A child does not follow its parent's size by itself; eventFilter() copies each resize of the
    // host.
    host->installEventFilter(this);
    // The view that asks (a tab of Settings) closes with its sheet or when another tab is
    // chosen: its question is not left alone over the window.
    if (anchor && anchor != host) {
        anchor->installEventFilter(this);
        // Covers an anchor deleted without a hide event reaching the filter. If the hide came
        // first, the alert is no longer visible and is not dismissed twice.
        connect(anchor, &QObject::destroyed, this, [this] {
            if (isVisible()) {
                dismiss();
            }
        });
    }

    m_box = new QWidget(this);
    m_box->setObjectName(QStringLiteral("settingsAlertBox"));
    m_box->setAttribute(Qt::WA_StyledBackground);
    m_box->setStyleSheet(QStringLiteral("#settingsAlertBox { background: %1; border: 1px solid %2; border-radius: 14px; }")
                             .arg(Theme::surface.name(), Theme::lineStrong.name()));
    m_box->setFixedWidth(340);
    auto *column = new QVBoxLayout(m_box);
    column->setContentsMargins(22, 20, 22, 18);
    column->setSpacing(8);
    column->addWidget(settingsLabel(title, Theme::displayFont(15, MDFontWeight::semibold), Theme::ink, m_box, true));
    if (!message.isEmpty()) {
        column->addWidget(settingsLabel(message, Theme::displayFont(13), Theme::muted, m_box, true));
    }
    column->addSpacing(8);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    for (int i = 0; i < m_buttons.size(); ++i) {
        const Button &spec = m_buttons[i];
        const QColor color = spec.role == Role::destructive ? kSettingsRed : Theme::ink;
        auto *button = new QPushButton(spec.text, m_box);
        button->setFont(Theme::displayFont(13, MDFontWeight::medium));
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 8px;"
                                             " padding: 6px 12px; }")
                                  .arg(color.name(QColor::HexArgb), Theme::canvas.name(), Theme::lineStrong.name()));
        connect(button, &QPushButton::clicked, this, [this, i] { run(i); });
        row->addWidget(button);
        m_pushButtons.append(button);
    }
    column->addLayout(row);
    m_box->adjustSize();
    m_box->move((width() - m_box->width()) / 2, (height() - m_box->height()) / 2);
}

QPushButton *SettingsAlert::button(const QString &text) const
{
    for (QPushButton *button : m_pushButtons) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

void SettingsAlert::run(int index)
{
    // Copied before anything closes, so the callable outlives the alert even if the action
    // destroys the window. For -1, value() returns an empty Button, whose action is skipped.
    // Hiding comes before the action so that it can present a new alert or hide the anchor without
    // dismissing this one again.
    const std::function<void()> action = m_buttons.value(index).action;
    hide();
    deleteLater();
    if (action) {
        action();
    }
}

void SettingsAlert::dismiss()
{
    // The first cancel button wins; without one, the alert closes and no action runs.
    for (int i = 0; i < m_buttons.size(); ++i) {
        if (m_buttons[i].role == Role::cancel) {
            run(i);
            return;
        }
    }
    run(-1);
}

bool SettingsAlert::eventFilter(QObject *watched, QEvent *event)
{
    // A spontaneous hide comes from the window system, as when the window is minimised, and leaves
    // the question up. Only a hide made by the application counts as Cancel.
    if (watched == m_anchor && event->type() == QEvent::Hide && !event->spontaneous() && isVisible()) {
        dismiss();
    }
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        m_box->move((width() - m_box->width()) / 2, (height() - m_box->height()) / 2);
    }
    // The filter only observes; the watched widgets still get every event.
    return false;
}

void SettingsAlert::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // 110 of 255 is about 43 % black.
    painter.fillRect(rect(), QColor(0, 0, 0, 110));
}

} // namespace quillary
