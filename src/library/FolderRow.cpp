/*
 * Shows one folder row from a Spec: the text and icon are painted by hand, while up to two small
 * child buttons sit on top. The constructor makes those buttons only where the Spec asks for them,
 * resizeEvent places them, and hovering shows or hides the plus button. sizeHint, resizeEvent and
 * paintEvent each work out positions from the same indent and gaps, so a changed measure must
 * change in all three.
 */
#include "library/FolderRow.h"

#include "app/ui/Theme.h"
#include "library/LibraryGlyphButton.h"

#include <QPainter>

namespace quillary {

namespace {
QFont folderRowCountFont() { return Theme::textFont(11); }
QFont folderRowNameFont(bool selected) { return Theme::displayFont(14, selected ? MDFontWeight::medium : MDFontWeight::regular); }
} // namespace

FolderRow::FolderRow(Spec spec, QWidget *parent)
    : QAbstractButton(parent)
    , m_spec(std::move(spec))
{
    setText(m_spec.name);
    setAccessibleName(m_spec.name);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Both the state and the callback are needed. Without the control its 14 points stay blank,
    // because paintEvent starts the icon at the same place either way, and names of one depth line
    // up.
    if (m_spec.chevron && m_spec.onChevron) {
        m_chevron = new LibraryGlyphButton(Glyph::chevronDown, 11, 14, this);
        m_chevron->setObjectName(QStringLiteral("FolderChevron"));
        // The angle is set once, here. A row that is to show the other state has to be built anew,
        // as FoldersPanel does after a toggle.
        m_chevron->setRotation(*m_spec.chevron ? 0 : -90);
        connect(m_chevron, &QAbstractButton::clicked, this, [this] { m_spec.onChevron(); });
    }
    if (m_spec.onNewInside) {
        m_newInside = new LibraryGlyphButton(Glyph::plus, 12, 18, this);
        m_newInside->setObjectName(QStringLiteral("FolderNewInside"));
        m_newInside->setToolTip(QStringLiteral("New folder inside"));
        m_newInside->hide();
        connect(m_newInside, &QAbstractButton::clicked, this, [this] { m_spec.onNewInside(); });
    }
}

void FolderRow::setSelected(bool selected)
{
    if (m_spec.selected != selected) {
        m_spec.selected = selected;
        update();
    }
}

QSize FolderRow::sizeHint() const
{
    const int line = std::max(14, QFontMetrics(folderRowNameFont(m_spec.selected)).height());
    return {leading() + 14 + 6 + 14 + 6 + 60 + 20, 9 + line + 9};
}

int FolderRow::countWidth() const
{
    // A count of zero is still a count: it is drawn as "0" and takes room. Only an absent one has
    // no width.
    return m_spec.count ? QFontMetrics(folderRowCountFont()).horizontalAdvance(QString::number(*m_spec.count)) : 0;
}

void FolderRow::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    if (m_chevron) {
        m_chevron->move(leading(), (height() - 14) / 2);
    }
    if (m_newInside) {
        // Must agree with paintEvent. In a row 240 wide with a count 14 wide, right is 200 and the
        // button covers 182 to 200, while paintEvent ends the name at 176, 6 before it.
        const int right = width() - 20 - (m_spec.count ? countWidth() + 6 : 0);
        m_newInside->move(right - 18, (height() - 18) / 2);
    }
}

void FolderRow::enterEvent(QEnterEvent *event)
{
    m_hovering = true;
    if (m_newInside) {
        m_newInside->show();
    }
    QAbstractButton::enterEvent(event);
}

void FolderRow::leaveEvent(QEvent *event)
{
    m_hovering = false;
    if (m_newInside) {
        m_newInside->hide();
    }
    QAbstractButton::leaveEvent(event);
}

void FolderRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_spec.selected) {
        painter.fillRect(rect(), Theme::selectionFill);
    }
    int x = leading() + 14 + 6;
    paintGlyph(painter, m_spec.icon, QRectF(x, (height() - 14) / 2.0, 14, 14), m_spec.selected ? Theme::ink : Theme::muted);
    x += 14 + 6;
    int right = width() - 20;
    if (m_spec.count) {
        painter.setFont(folderRowCountFont());
        painter.setPen(Theme::muted);
        painter.drawText(QRect(right - countWidth(), 0, countWidth(), height()), Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(*m_spec.count));
        right -= countWidth() + 6;
    }
    if (m_newInside && m_hovering) {
        right -= 18 + 6;
    }
    painter.setFont(folderRowNameFont(m_spec.selected));
    painter.setPen(Theme::ink);
    // In a narrow or deeply indented row right can fall left of x; the clamp keeps the width from
    // going negative.
    const QRect nameRect(x, 0, std::max(0, right - x), height());
    painter.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(m_spec.name, Qt::ElideRight, nameRect.width()));
}

} // namespace quillary
