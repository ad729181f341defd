/*
 * Lays out and paints one block of text held in a QTextDocument, and translates points, words and
 * selection ranges to positions in it. Setters that change the text or its wrapping end in
 * textChanged, which drops the cached layout and heights and clears the selection. Hit tests and
 * painting lay the document out at the widget's own width first, because a height query may have
 * left it at another one. The selection is just a pair of positions, turned into a cursor only
 * while painting. The free functions at the end give the surrounding page its copy and select-all
 * handling through callbacks.
 */
#include "markdown/SelectableText.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>

#include <cmath>

namespace quillary {

SelectableText::SelectableText(QWidget *parent)
    : QWidget(parent)
{
    // The page around it takes the pointer: a drag runs on across many of these.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // With no document margin, document coordinates differ from the widget's only by the contents
    // margins, which the hit tests and painting subtract.
    m_document.setDocumentMargin(0);
    m_document.setUndoRedoEnabled(false);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    QTextOption option = m_document.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_document.setDefaultTextOption(option);
    m_document.setDefaultFont(font());
    // Painting uses this stored colour in place of the palette's text colour, so setTextColor is
    // the way to change it afterwards.
    m_color = palette().color(QPalette::WindowText);
}

void SelectableText::setPlainText(const QString &text)
{
    m_plain = true;
    m_document.setPlainText(text);
    // The spacing is a block format, so it is merged into every block after the new text is in
    // place.
    if (m_lineSpacing > 0) {
        QTextCursor all(&m_document);
        all.select(QTextCursor::Document);
        QTextBlockFormat spaced;
        spaced.setLineHeight(m_lineSpacing, QTextBlockFormat::LineDistanceHeight);
        all.mergeBlockFormat(spaced);
    }
    textChanged();
}

void SelectableText::setRichText(const QString &html)
{
    m_plain = false;
    m_document.setHtml(html);
    textChanged();
}

void SelectableText::setTextColor(const QColor &color)
{
    m_color = color;
    update();
}

// Only stores the value: setPlainText reads it, so it has to be set before the text it is meant
// for.
void SelectableText::setLineSpacing(qreal extra)
{
    m_lineSpacing = extra;
}

// When false, a word longer than the line is not broken and may run past the width. Changing the
// mode also clears the selection, through textChanged.
void SelectableText::setWrapAnywhere(bool anywhere)
{
    QTextOption option = m_document.defaultTextOption();
    option.setWrapMode(anywhere ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::WordWrap);
    m_document.setDefaultTextOption(option);
    textChanged();
}

void SelectableText::textChanged()
{
    // No layout width is ever below 1, so -1 forces the next layOut to do its work.
    m_laidOutWidth = -1;
    m_heights.clear();
    // The old positions refer to text that may be gone.
    m_from = m_to = 0;
    updateGeometry();
    update();
}

QString SelectableText::text() const
{
    return m_document.toPlainText();
}

int SelectableText::length() const
{
    // A QTextDocument counts its final paragraph separator: "abc" has a characterCount of 4 and a
    // length of 3 here.
    return std::max(0, m_document.characterCount() - 1);
}

void SelectableText::layOut(int width) const
{
    // Kept at 1 or more, since a negative text width would turn wrapping off in QTextDocument.
    const int textWidth = std::max(1, width - contentsMargins().left() - contentsMargins().right());
    if (textWidth == m_laidOutWidth) {
        return;
    }
    m_laidOutWidth = textWidth;
    m_document.setTextWidth(textWidth);
}

int SelectableText::heightForWidth(int width) const
{
    // A remembered width returns without touching the layout, so callers can't rely on the
    // document being laid out at this width afterwards.
    if (const auto known = m_heights.constFind(width); known != m_heights.cend()) {
        return *known;
    }
    layOut(width);
    // Rounded up so that a fractional height doesn't cut off the last line.
    const int height = int(std::ceil(m_document.size().height())) + contentsMargins().top() + contentsMargins().bottom();
    // Emptied once it holds eight widths, so that resizing through many widths doesn't make it
    // grow without end.
    if (m_heights.size() >= 8) {
        m_heights.clear();
    }
    m_heights.insert(width, height);
    return height;
}

QSize SelectableText::sizeHint() const
{
    const int width = fontMetrics().averageCharWidth() * 80;
    return {width, heightForWidth(width)};
}

QSize SelectableText::minimumSizeHint() const
{
    // Lets a parent layout squeeze the text to 40 pixels or less, whatever its preferred width.
    return {std::min(40, sizeHint().width()), 0};
}

int SelectableText::positionAt(const QPoint &point) const
{
    layOut(width());
    const QPointF at(point.x() - contentsMargins().left(), point.y() - contentsMargins().top());
    // A point above the text gives its start and one below gives its end; beside a line, the fuzzy
    // hit test picks the nearest position.
    if (at.y() < 0) {
        return 0;
    }
    if (at.y() >= m_document.size().height()) {
        return length();
    }
    return std::clamp(m_document.documentLayout()->hitTest(at, Qt::FuzzyHit), 0, length());
}

QString SelectableText::linkAt(const QPoint &point) const
{
    if (m_plain) {
        return {};
    }
    layOut(width());
    return m_document.documentLayout()->anchorAt(QPointF(point.x() - contentsMargins().left(), point.y() - contentsMargins().top()));
}

// Also returns false when no handler is set, even with a link under the point.
bool SelectableText::activateLinkAt(const QPoint &point)
{
    const QString link = linkAt(point);
    if (link.isEmpty() || !m_onLink) {
        return false;
    }
    m_onLink(link);
    return true;
}

std::pair<int, int> SelectableText::wordAround(int position) const
{
    // The raw text has one character for each document position, so the boundaries found are
    // usable as selection positions. In "ab cd", position 1 gives {0, 2} and position 2 gives the
    // space, {2, 3}.
    const QString all = m_document.toRawText();
    position = std::clamp(position, 0, int(all.size()));
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, all);
    words.setPosition(position);
    int from = words.isAtBoundary() ? position : int(words.toPreviousBoundary());
    // Looking for the previous boundary moved the finder, so it is put back before searching
    // forward.
    words.setPosition(position);
    int to = int(words.toNextBoundary());
    // The finder answers -1 when there is no further boundary; the ends of the text stand in for
    // it.
    if (from < 0) {
        from = 0;
    }
    if (to < 0) {
        to = int(all.size());
    }
    if (from == to && to < all.size()) {
        words.setPosition(to);
        to = int(words.toNextBoundary());
    }
    return {from, std::max(from, to)};
}

void SelectableText::setSelection(int from, int to)
{
    from = std::clamp(from, 0, length());
    // Clamped against the new from, so a reversed range collapses: with a length of 10, (7, 3)
    // becomes (7, 7) and (4, 50) becomes (4, 10).
    to = std::clamp(to, from, length());
    if (from == m_from && to == m_to) {
        return;
    }
    m_from = from;
    m_to = to;
    update();
}

void SelectableText::paintEvent(QPaintEvent *event)
{
    layOut(width());
    QPainter painter(this);
    painter.translate(contentsMargins().left(), contentsMargins().top());
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.palette.setColor(QPalette::Text, m_color);
    // The exposed area is in widget coordinates while the painter is already shifted by the
    // margins, so it is shifted back.
    context.clip = QRectF(event->rect()).translated(-contentsMargins().left(), -contentsMargins().top());
    if (m_to > m_from) {
        QAbstractTextDocumentLayout::Selection selected;
        selected.cursor = QTextCursor(&m_document);
        selected.cursor.setPosition(m_from);
        selected.cursor.setPosition(m_to, QTextCursor::KeepAnchor);
        // The active colours are used whether or not the window is active, so the selection keeps
        // one look.
        selected.format.setBackground(palette().brush(QPalette::Active, QPalette::Highlight));
        selected.format.setForeground(palette().brush(QPalette::Active, QPalette::HighlightedText));
        context.selections.append(selected);
    }
    painter.setClipRect(context.clip);
    m_document.documentLayout()->draw(&painter, context);
}

void SelectableText::changeEvent(QEvent *event)
{
    // A new font leaves the text and its positions valid, so only the layout and heights are
    // dropped and the selection stays.
    if (event->type() == QEvent::FontChange) {
        m_document.setDefaultFont(font());
        m_laidOutWidth = -1;
        m_heights.clear();
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

bool takesSelectionShortcut(QEvent *event)
{
    if (event->type() != QEvent::ShortcutOverride) {
        return false;
    }
    auto *key = static_cast<QKeyEvent *>(event);
    if (!key->matches(QKeySequence::Copy) && !key->matches(QKeySequence::SelectAll)) {
        return false;
    }
    // Accepting the override makes Qt deliver the keys as an ordinary key press instead of
    // triggering a shortcut; pressSelectionKey can then act on it.
    event->accept();
    return true;
}

bool pressSelectionKey(QKeyEvent *event, const std::function<void()> &copy, const std::function<void()> &selectAll)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return true;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return true;
    }
    return false;
}

// The menu is a child of parent, and parent is also the context of both callbacks, so they are not
// called once it is destroyed. The enabled states are fixed here, so they describe the moment the
// menu is made.
QMenu *makeSelectionMenu(QWidget *parent, bool canCopy, std::function<void()> copy, bool canSelectAll,
                         std::function<void()> selectAll)
{
    auto *menu = new QMenu(parent);
    QAction *copying = menu->addAction(QStringLiteral("Copy"), parent, std::move(copy));
    copying->setShortcut(QKeySequence::Copy);
    copying->setEnabled(canCopy);
    QAction *all = menu->addAction(QStringLiteral("Select All"), parent, std::move(selectAll));
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(canSelectAll);
    return menu;
}

} // namespace quillary
