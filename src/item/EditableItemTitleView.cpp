#include "EditableItemTitleView.h"

#include "EditableItemTitle.h"

#include "app/ui/Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

namespace quillary {

namespace {

constexpr int kTitleMaxLines = 4;
constexpr int kTitlePadding = 12;

} // namespace

EditableItemTitleView::EditableItemTitleView(EditableItemTitle *title, QWidget *parent) : QPlainTextEdit(parent), m_title(title)
{
    QFont font = Theme::displayFont(32, MDFontWeight::medium);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.6);
    setFont(font);
    setFrameShape(QFrame::NoFrame);
    setStyleSheet(QStringLiteral("QPlainTextEdit{background:transparent;color:#FFF8E3;}"));
    setViewportMargins(0, kTitlePadding, 0, kTitlePadding);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    connect(document(), &QTextDocument::contentsChanged, this, [this]() { fitHeight(); });
    connect(this, &QPlainTextEdit::textChanged, this, [this]() {
        if (!m_syncing) {
            m_title->setTitle(toPlainText());
        }
    });
    connect(m_title, &EditableItemTitle::titleChanged, this, [this](const QString &text) {
        if (text == toPlainText()) {
            return;
        }
        m_syncing = true;
        setPlainText(text);
        m_syncing = false;
    });
}

QSize EditableItemTitleView::sizeHint() const
{
    return {QPlainTextEdit::sizeHint().width(), height()};
}

int EditableItemTitleView::wrappedLines() const
{
    // Laid out here rather than read from the field's own layout: that one lays blocks out
    // lazily and keeps the count of whatever width it last saw, which while the page is being
    // placed is not the width it ends up with.
    const qreal width = std::max<qreal>(1, viewport()->width() - 2 * document()->documentMargin());
    QTextOption option = document()->defaultTextOption();
    option.setWrapMode(wordWrapMode());
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        QTextLayout layout(block.text(), font());
        layout.setTextOption(option);
        layout.beginLayout();
        int blockLines = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            ++blockLines;
        }
        layout.endLayout();
        lines += std::max(1, blockLines);
    }
    return lines;
}

void EditableItemTitleView::fitHeight()
{
    const int shown = std::clamp(wrappedLines(), 1, kTitleMaxLines);
    const int height = shown * fontMetrics().lineSpacing() + 2 * kTitlePadding + 2 * int(document()->documentMargin());
    if (height != this->height() || minimumHeight() != maximumHeight()) {
        setFixedHeight(height);
    }
    if (!hasFocus()) {
        // Whatever height the field passed through, a title nobody is editing reads from its start.
        verticalScrollBar()->setValue(0);
    }
}

void EditableItemTitleView::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) {
        fitHeight();
    }
}

void EditableItemTitleView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Return submits the title; it never adds a line.
        m_title->submit();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void EditableItemTitleView::focusOutEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusOutEvent(event);
    // The editing ended (not a menu of the field, nor another window taking the keyboard for a
    // while): the title reads from its start again, wherever the caret was.
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason) {
        verticalScrollBar()->setValue(0);
    }
    m_title->focusLost();
}

void EditableItemTitleView::showEvent(QShowEvent *event)
{
    QPlainTextEdit::showEvent(event);
    m_title->appear();
    if (toPlainText() != m_title->title()) {
        m_syncing = true;
        setPlainText(m_title->title());
        m_syncing = false;
    }
    fitHeight();
}

void EditableItemTitleView::hideEvent(QHideEvent *event)
{
    m_title->disappear();
    QPlainTextEdit::hideEvent(event);
}

} // namespace quillary
