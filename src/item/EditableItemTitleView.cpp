#include "EditableItemTitleView.h"

#include "EditableItemTitle.h"

#include "app/ui/Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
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
    // The wrapped line count is known once the layout has run, not at the text change.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, [this]() { fitHeight(); });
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

void EditableItemTitleView::fitHeight()
{
    const int lineHeight = fontMetrics().lineSpacing();
    int wrapped = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        wrapped += block.layout() ? std::max(1, block.layout()->lineCount()) : 1;
    }
    const int shown = std::clamp(wrapped, 1, kTitleMaxLines);
    setFixedHeight(shown * lineHeight + 2 * kTitlePadding + 8);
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
