/*
 * Draws a tab label as two frameless text buttons side by side, the label and a "×", and turns
 * their clicks into the chip's own signals. The setters and the hover events only store a value
 * and then call refresh(), which derives the text, font, colour, padding and delete button's
 * visibility from the stored state. Nothing visible is set elsewhere after construction, so new
 * state has to pass through refresh() to show.
 */
#include "item/TabChip.h"

#include "app/ui/Theme.h"
#include "platform/Graphemes.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>

namespace quillary {

// A frameless text button whose padded face takes the clicks.
class ChipTextButton : public QAbstractButton {
public:
    explicit ChipTextButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        // A click leaves the keyboard focus where it was.
        setFocusPolicy(Qt::NoFocus);
    }

    // Font and padding both feed sizeHint(), so the layout is told to ask again; the colour needs
    // only the repaint.
    void setLook(const QFont &font, const QColor &color, const QMargins &padding)
    {
        setFont(font);
        m_color = color;
        m_padding = padding;
        updateGeometry();
        update();
    }
    [[nodiscard]] const QColor &color() const { return m_color; }
    [[nodiscard]] const QMargins &padding() const { return m_padding; }

    // The padding is part of the button, so clicks on it count. A text 40 wide with margins 10 and
    // 2 asks for a width of 52.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return QSize(metrics.horizontalAdvance(text()) + m_padding.left() + m_padding.right(),
                     metrics.height() + m_padding.top() + m_padding.bottom());
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setPen(m_color);
        painter.setFont(font());
        painter.drawText(rect().marginsRemoved(m_padding), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    }

private:
    QColor m_color;
    QMargins m_padding;
};

TabChip::TabChip(const QString &label, bool active, QWidget *parent)
    : QWidget(parent)
    , m_label(label)
    , m_active(active)
    , m_face(new ChipTextButton(this))
    , m_delete(new ChipTextButton(this))
{
    setAttribute(Qt::WA_Hover, true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_face, 0, Qt::AlignVCenter);
    row->addWidget(m_delete, 0, Qt::AlignVCenter);
    m_face->setObjectName(QStringLiteral("chipLabel"));
    m_delete->setObjectName(QStringLiteral("chipDelete"));
    m_delete->setText(QStringLiteral("\u00D7"));
    m_delete->setToolTip(QStringLiteral("Delete"));
    m_delete->setAccessibleName(QStringLiteral("Delete"));
    // The delete button's look is fixed here; refresh() only shows or hides it.
    m_delete->setLook(Theme::displayFont(13), Theme::muted, QMargins(2, 5, 8, 5));
    connect(m_face, &QAbstractButton::clicked, this, &TabChip::clicked);
    connect(m_delete, &QAbstractButton::clicked, this, &TabChip::deleteClicked);
    refresh();
}

// Labels of 25 and 26 characters stay whole; one of 27 becomes 24 plus the ellipsis, so a cut
// always saves at least two characters.
QString TabChip::shownLabel(const QString &label)
{
    // Counted in characters as a reader sees them, so a cut never splits one.
    return Graphemes::count(label) < 27 ? label : Graphemes::left(label, 24) + QStringLiteral("\u2026");
}

void TabChip::setLabel(const QString &label)
{
    m_label = label;
    refresh();
}

void TabChip::setActive(bool active)
{
    m_active = active;
    refresh();
}

void TabChip::setTint(std::optional<QColor> tint)
{
    m_tint = tint;
    refresh();
}

void TabChip::setDeletable(bool deletable)
{
    m_deletable = deletable;
    refresh();
}

bool TabChip::deleteButtonShown() const
{
    return m_active && m_deletable;
}

// A tint wins over both the active and the hover colour; passing nullopt to setTint() brings those
// back.
QColor TabChip::labelColor() const
{
    if (m_tint) {
        return *m_tint;
    }
    return m_active || m_hovering ? Theme::ink : Theme::muted;
}

// With the delete button's own left padding of 2, the gap before the "×" is 4.
int TabChip::labelTrailingPadding() const
{
    return deleteButtonShown() ? 2 : 10;
}

QAbstractButton *TabChip::labelButton() const
{
    return m_face;
}

QAbstractButton *TabChip::deleteButton() const
{
    return m_delete;
}

void TabChip::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    m_hovering = true;
    refresh();
}

void TabChip::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_hovering = false;
    refresh();
}

void TabChip::refresh()
{
    m_face->setText(shownLabel());
    // Screen readers get the full label even when the shown one is cut.
    m_face->setAccessibleName(m_label);
    m_face->setLook(Theme::displayFont(13, m_active ? MDFontWeight::medium : MDFontWeight::regular), labelColor(),
                    QMargins(10, 5, labelTrailingPadding(), 5));
    m_delete->setVisible(deleteButtonShown());
    // Comes last, since the chip's size depends on the label's new text and padding and on whether
    // the delete button takes up room.
    adjustSize();
}

} // namespace quillary
