/*
 * Builds a small link editor: a text field above a row of buttons, with the handling for both.
 * Return in the field and a click on Apply meet in submit, which drops blank text and hands the
 * rest to the apply action. Open and Remove exist only for a link that is already there and call
 * their own actions. The actions are looked up in m_actions at the moment of use, so a set
 * replaced after construction takes effect without reconnecting. The panel paints its own
 * background, and an outline when it is a window.
 */
#include "editor/LinkPopoverView.h"

#include "markdown/MDColors.h"
#include "markdown/MDFont.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillary {

namespace {

const QColor kPopoverAccent(0x1D, 0x4E, 0xD8);
// The desktop's red for destructive actions, at 0.9.
const QColor kPopoverRemove(255, 59, 48, 230);

constexpr int kPopoverPadding = 14;
constexpr int kPopoverSpacing = 10;
constexpr int kLinkFieldWidth = 260;

// Writes a colour for a style sheet with alpha as a whole number from 0 to 255: kPopoverRemove
// becomes "rgba(255,59,48,230)".
QString popoverRgba(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// An empty text counts as blank because the loop finds nothing to reject. Other white space, such
// as a no-break space, counts as content.
bool isBlankLink(const QString &text)
{
    for (const QChar c : text) {
        if (c != u' ' && c != u'\t') {
            return false;
        }
    }
    return true;
}

QPushButton *popoverButton(const QString &title, MDFontWeight weight, const QString &style, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    button->setFont(displayFont(13, weight).toQFont());
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // Reached by Tab but not by a click, so pressing a button with the mouse leaves the keyboard
    // focus in the field.
    button->setFocusPolicy(Qt::TabFocus);
    button->setStyleSheet(style);
    return button;
}

} // namespace

LinkPopoverView::LinkPopoverView(const QString &url, bool hasExisting, Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
    , m_hasExisting(hasExisting)
{
    setAttribute(Qt::WA_StyledBackground, false);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(kPopoverPadding, kPopoverPadding, kPopoverPadding, kPopoverPadding);
    root->setSpacing(kPopoverSpacing);

    m_field = new QLineEdit(url, this);
    m_field->setPlaceholderText(tr("Paste a link"));
    m_field->setFont(displayFont(13, MDFontWeight::regular).toQFont());
    // The field's width plus its padding and outline.
    m_field->setFixedWidth(kLinkFieldWidth + 2 * 10);
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: %1; border: 1px solid %2;"
                                          " border-radius: 8px; padding: 6px 9px; }")
                               .arg(popoverRgba(mdstyle::kInk), popoverRgba(mdstyle::kHairline)));
    // The style sheet above has no colour for the placeholder, so the palette supplies it.
    QPalette fieldPalette = m_field->palette();
    fieldPalette.setColor(QPalette::PlaceholderText, mdstyle::kMuted);
    fieldPalette.setColor(QPalette::Text, mdstyle::kInk);
    m_field->setPalette(fieldPalette);
    connect(m_field, &QLineEdit::returnPressed, this, &LinkPopoverView::submit);
    root->addWidget(m_field, 0, Qt::AlignLeft);

    auto *row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kPopoverSpacing);
    m_apply = popoverButton(tr("Apply"), MDFontWeight::medium,
                            QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 6px;"
                                           " padding: 5px 12px; }")
                                .arg(popoverRgba(kPopoverAccent)),
                            this);
    connect(m_apply, &QPushButton::clicked, this, &LinkPopoverView::submit);
    row->addWidget(m_apply);
    if (m_hasExisting) {
        // One template for two buttons: its %1 is filled with the muted ink for Open and the red
        // for Remove.
        const QString plain = QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 5px 0px; }");
        m_open = popoverButton(tr("Open"), MDFontWeight::regular, plain.arg(popoverRgba(mdstyle::kMuted)), this);
        connect(m_open, &QPushButton::clicked, this, [this] {
            // Reads the field at click time, so an address that was edited but not applied is the
            // one opened.
            if (m_actions.open) {
                m_actions.open(m_field->text());
            }
        });
        row->addWidget(m_open);
        m_remove = popoverButton(tr("Remove"), MDFontWeight::regular, plain.arg(popoverRgba(kPopoverRemove)), this);
        connect(m_remove, &QPushButton::clicked, this, [this] {
            if (m_actions.remove) {
                m_actions.remove();
            }
        });
        row->addWidget(m_remove);
    }
    // Takes up the spare width, which keeps the buttons together at the left.
    row->addStretch(1);
    root->addLayout(row);
}

QString LinkPopoverView::url() const
{
    return m_field->text();
}

void LinkPopoverView::submit()
{
    // The text is tested but not trimmed: "  a" is passed on with its two spaces, while "  " stops
    // here.
    const QString typed = m_field->text();
    if (isBlankLink(typed) || !m_actions.apply) {
        return;
    }
    m_actions.apply(typed);
}

void LinkPopoverView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Typing goes straight into the field.
    m_field->setFocus(Qt::PopupFocusReason);
}

void LinkPopoverView::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.fillRect(rect(), mdstyle::kPage);
    // A popup has no chrome of its own here: an outline sets it off from the page it covers.
    if (isWindow()) {
        painter.setPen(mdstyle::kRule);
        // A one-pixel pen draws along the right and bottom edges of the rectangle it is given, so
        // a 300 by 100 panel needs 299 by 99 to keep them inside.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

} // namespace quillary
