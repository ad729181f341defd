/*
 * Builds and paints the sign-in form as one centred column inside a scroll area. The owner pushes
 * state in through setters; those for the flags call refresh(), which derives texts, visibility
 * and enabling from all the flags together, and clicks go out again as signals. Two slots and the
 * field list take widgets made elsewhere, and replaced ones are hidden at once but deleted through
 * the event loop. FieldBox passes the mouse events in its padding on to the field it holds.
 */
#include "SignupLoginLayout.h"

#include "account/SignupKit.h"
#include "app/ui/Theme.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quillary {

QLabel *formLabel(const QString &text, const QFont &font, const QColor &colour, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

FieldBox::FieldBox(QWidget *field, int verticalInset, QWidget *parent)
    : QWidget(parent)
    , m_field(field)
{
    setCursor(Qt::IBeamCursor);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, verticalInset, 12, verticalInset);
    layout->setSpacing(0);
    layout->addWidget(field);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void FieldBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath fill;
    fill.addRoundedRect(QRectF(rect()), 12, 12);
    painter.fillPath(fill, SignupPalette::fieldFill());
    painter.setPen(QPen(Theme::line, 1));
    // The half-pixel inset centres the 1 wide pen in the outermost pixels: in a box 100 wide the
    // line runs from 0.5 to 99.5 and is not cut off at the edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

void FieldBox::mousePressEvent(QMouseEvent *event)
{
    handToField(event);
}

// Qt sends the moves and the release to the widget that took the press, so a drag begun in the
// padding arrives here and must be passed on for the field to select text.
void FieldBox::mouseMoveEvent(QMouseEvent *event)
{
    handToField(event);
}

void FieldBox::mouseReleaseEvent(QMouseEvent *event)
{
    handToField(event);
}

void FieldBox::mouseDoubleClickEvent(QMouseEvent *event)
{
    handToField(event);
}

// Resends the event to the field as if it had happened there. With no field, or a disabled or
// hidden one, the event is ignored and goes on to the parent.
void FieldBox::handToField(QMouseEvent *event)
{
    if (!m_field || !m_field->isEnabled() || m_field->isHidden()) {
        event->ignore();
        return;
    }
    // The nearest point of the field's line: the same place in the text as a click beside it.
    const QRectF line = QRectF(m_field->geometry()).adjusted(0, 0, -1, -1);
    // With the field at (12, 16), 276 wide and 22 high, the line spans x 12 to 287 and y 16 to 37,
    // the -1 keeping the point on the last pixel inside. A click at (5, 50) is clamped to (12, 37)
    // and becomes (0, 21) in the field.
    const QPointF at(std::clamp(event->position().x(), line.left(), line.right()),
                     std::clamp(event->position().y(), line.top(), line.bottom()));
    const QPointF local = at - line.topLeft();
    if (event->type() == QEvent::MouseButtonPress) {
        m_field->setFocus(Qt::MouseFocusReason);
    }
    QMouseEvent handed(event->type(), local, m_field->mapToGlobal(local), event->button(), event->buttons(),
                       event->modifiers(), event->pointingDevice());
    QCoreApplication::sendEvent(m_field, &handed);
    event->accept();
}

QColor SignupPalette::fieldLabel()
{
    static const QColor colour = srgb(170.0 / 255.0, 166.0 / 255.0, 154.0 / 255.0);
    return colour;
}

QColor SignupPalette::fieldFill()
{
    static const QColor colour = srgb(25.0 / 255.0, 27.0 / 255.0, 24.0 / 255.0);
    return colour;
}

namespace {

QLabel *makeLabel(const QString &text, const QFont &font, const QColor &colour, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// "or with email" between two hairlines.
class OrSeparator : public QWidget {
public:
    explicit OrSeparator(QWidget *parent)
        : QWidget(parent)
    {
        setFont(Theme::textFont(12));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override { return {200, QFontMetrics(font()).height() + 4}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QString text = QStringLiteral("or with email");
        const QFontMetricsF metrics(font());
        const qreal textWidth = metrics.horizontalAdvance(text);
        const qreal gap = 12;
        const qreal mid = height() / 2.0;
        const qreal textLeft = (width() - textWidth) / 2.0;
        painter.setPen(QPen(Theme::line, 1));
        // In a width of 416 with text 76 wide, textLeft is 170, so the lines run from 0 to 158 and
        // from 258 to 416. In a width of 90 the gaps would pass the edges, and max and min stop
        // both lines there at zero length.
        painter.drawLine(QPointF(0, mid), QPointF(std::max<qreal>(0, textLeft - gap), mid));
        painter.drawLine(QPointF(std::min<qreal>(width(), textLeft + textWidth + gap), mid), QPointF(width(), mid));
        painter.setPen(Theme::faint);
        painter.drawText(rect(), Qt::AlignCenter, text);
    }
};

// Holds one slot's content; hidden while empty so it takes no spacing.
QWidget *makeSlot(QWidget *parent)
{
    auto *holder = new QWidget(parent);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    holder->hide();
    return holder;
}

} // namespace

FormLinkButton::FormLinkButton(const QString &text, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(text);
    setFont(Theme::displayFont(13));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize FormLinkButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Room below the descent for the underline.
    return {metrics.horizontalAdvance(text()) + 2, metrics.height() + 3};
}

void FormLinkButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setOpacity(isEnabled() ? 1.0 : 0.5);
    const QFontMetricsF metrics(font());
    painter.setPen(Theme::muted);
    painter.drawText(QPointF(1, metrics.ascent()), text());
    // Rounded down and moved half a pixel to fill a single row: an ascent of 12.4 and an underline
    // position of 1.3 give 13.7, then 13, then 13.5.
    const qreal underline = std::floor(metrics.ascent() + metrics.underlinePos()) + 0.5;
    painter.setPen(QPen(Theme::lineStrong, 1));
    painter.drawLine(QPointF(1, underline), QPointF(1 + metrics.horizontalAdvance(text()), underline));
}

SignupLoginLayout::SignupLoginLayout(QWidget *parent)
    : QWidget(parent)
{
    // A window shorter than the form (a small screen, "Cancel" shown while Google runs) scrolls
    // it: squeezed, the fields and buttons would cut their own text off.
    auto *base = new QVBoxLayout(this);
    base->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the inner widget fill a tall window, which gives the stretches room to centre the form,
    // while its minimum height still makes a short window scroll.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    auto *inner = new QWidget();
    inner->setAutoFillBackground(false);
    scroll->setWidget(inner);
    // Taking the widget turned its background on: the form stands on this widget's canvas.
    inner->setAutoFillBackground(false);
    base->addWidget(scroll);

    auto *outer = new QVBoxLayout(inner);
    outer->setContentsMargins(32, 32, 32, 32);
    outer->addStretch(1);
    auto *row = new QHBoxLayout();
    row->addStretch(1);
    m_form = new QWidget(inner);
    m_form->setMaximumWidth(kMaxWidth);
    m_form->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // A stretch of 100 against 1 and 1 gives the form nearly the whole width until kMaxWidth stops
    // it: at an inner width of 1000 the margins leave 936, the form takes 480 and each side gets
    // 228.
    row->addWidget(m_form, 100);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);

    auto *column = new QVBoxLayout(m_form);
    column->setContentsMargins(0, 0, 0, 0);
    // Gaps are spelled out one by one, and they stay when a widget between them is hidden: without
    // Cancel the Google button and the separator are 8 + 12 = 20 apart, and without an error the
    // fields and the submit button are 16 + 16 = 32 apart.
    column->setSpacing(0);

    // The brand: the mark and the word, 12 apart, not one accessible element.
    m_brand = new QWidget(m_form);
    m_brand->setObjectName(QStringLiteral("signInBrand"));
    auto *brandRow = new QHBoxLayout(m_brand);
    brandRow->setContentsMargins(0, 0, 0, 0);
    brandRow->setSpacing(12);
    brandRow->addWidget(new SignupMark(QSize(27, 32), SignupColors::ink(), m_brand), 0, Qt::AlignVCenter);
    brandRow->addWidget(makeLabel(QStringLiteral("Quillary"), signupFont(23), SignupColors::ink(), m_brand), 0, Qt::AlignVCenter);
    brandRow->addStretch(1);
    column->addWidget(m_brand);
    column->addSpacing(24);

    // The header in the kit's faces: the headline, then the muted line, 12 apart.
    column->addWidget(signupHeadline(QStringLiteral("Welcome back"), m_form));
    column->addSpacing(12);
    column->addWidget(signupBody(QStringLiteral("Your library. Your ideas. Pick up where you left off."), m_form));
    column->addSpacing(24);

    // An outlined capsule, no fill.
    m_google = new SignupOutlineButton(QString(), m_form);
    m_google->setFocusPolicy(Qt::TabFocus);
    connect(m_google, &QAbstractButton::clicked, this, &SignupLoginLayout::googleRequested);
    column->addWidget(m_google);
    m_cancelGoogle = new FormLinkButton(QStringLiteral("Cancel"), m_form);
    connect(m_cancelGoogle, &QAbstractButton::clicked, this, &SignupLoginLayout::cancelGoogleRequested);
    column->addSpacing(8);
    column->addWidget(m_cancelGoogle, 0, Qt::AlignHCenter);
    column->addSpacing(12);

    column->addWidget(new OrSeparator(m_form));
    column->addSpacing(20);

    m_apple = makeSlot(m_form);
    column->addWidget(m_apple);

    m_fields = new QWidget(m_form);
    m_fieldsLayout = new QVBoxLayout(m_fields);
    m_fieldsLayout->setContentsMargins(0, 0, 0, 0);
    m_fieldsLayout->setSpacing(kFieldSpacing);
    column->addWidget(m_fields);

    column->addSpacing(16);
    m_error = makeLabel(QString(), Theme::textFont(13), Theme::ink, m_form);
    m_error->setWordWrap(true);
    m_error->hide();
    column->addWidget(m_error);
    column->addSpacing(16);

    // The kit's primary capsule, dimmed by the form while it cannot submit.
    m_submit = new SignupPrimary(QString(), m_form);
    m_submit->setFocusPolicy(Qt::TabFocus);
    connect(m_submit, &QAbstractButton::clicked, this, &SignupLoginLayout::submitRequested);
    column->addWidget(m_submit);
    column->addSpacing(8);

    m_footer = makeSlot(m_form);
    column->addWidget(m_footer);

    // Comes last, as it touches widgets made all through the constructor; it also gives the two
    // capsules their first texts and hides Cancel.
    refresh();
}

void SignupLoginLayout::setBusy(bool busy)
{
    m_busy = busy;
    refresh();
}

void SignupLoginLayout::setGoogleBusy(bool googleBusy)
{
    m_googleBusy = googleBusy;
    refresh();
}

void SignupLoginLayout::setCanSubmit(bool canSubmit)
{
    m_canSubmit = canSubmit;
    refresh();
}

// Visibility follows the optional and not the text: nullopt hides the line, while an empty string
// would show an empty one. The prefix goes into the accessible name alone.
void SignupLoginLayout::setError(const std::optional<QString> &error)
{
    m_error->setText(error.value_or(QString()));
    m_error->setAccessibleName(error ? QStringLiteral("Sign-in message: ") + *error : QString());
    m_error->setVisible(error.has_value());
}

// Empties the holder and puts the content in its place; null leaves it hidden. The content must
// not be the widget already held, as that one is about to be deleted.
void SignupLoginLayout::replaceSlot(QWidget *holder, QWidget *content)
{
    QLayout *layout = holder->layout();
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *old = item->widget()) {
            // Gone from the screen now; deleted later, as it may be what called in here.
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    if (content) {
        layout->addWidget(content);
        // On screen now, not after the next turn of the event loop.
        content->show();
    }
    holder->setVisible(content != nullptr);
}

void SignupLoginLayout::setApple(QWidget *apple)
{
    replaceSlot(m_apple, apple);
}

void SignupLoginLayout::setFields(const QList<QWidget *> &fields)
{
    while (QLayoutItem *item = m_fieldsLayout->takeAt(0)) {
        if (QWidget *old = item->widget()) {
            // Gone from the screen now; deleted later, as it may be what called in here.
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    for (QWidget *field : fields) {
        m_fieldsLayout->addWidget(field);
        field->show();
    }
}

void SignupLoginLayout::setFooter(QWidget *footer)
{
    replaceSlot(m_footer, footer);
}

// With both flags set, the submit button keeps "Sign in" but is disabled; with busy alone it reads
// "Signing in…". Cancel and the Google button are not disabled here: Cancel has to work during the
// wait, and SignInView drops a Google request while it is busy.
void SignupLoginLayout::refresh()
{
    m_google->setText(m_googleBusy ? QStringLiteral("Connecting to Google\u2026") : QStringLiteral("Continue with Google"));
    m_cancelGoogle->setVisible(m_googleBusy);
    m_apple->setEnabled(!m_busy);
    m_fields->setEnabled(!m_busy);
    m_submit->setText(m_busy && !m_googleBusy ? QStringLiteral("Signing in\u2026") : QStringLiteral("Sign in"));
    m_submit->setEnabled(!m_busy && m_canSubmit);
    m_submit->setOpacity(m_submit->isEnabled() ? 1.0 : 0.5);
}

// Keypad Enter carries KeypadModifier, so that flag is masked out and the key counts as plain;
// Shift or Ctrl with Return goes to the base class. The key is accepted even when the submit
// button is disabled, so it does not travel on to a parent.
void SignupLoginLayout::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (m_submit->isEnabled()) {
            m_submit->click();
        }
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SignupLoginLayout::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Shows through the scroll area and its inner widget, whose own backgrounds are turned off.
    painter.fillRect(rect(), Theme::canvas);
}

} // namespace quillary
