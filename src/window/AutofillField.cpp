/*
 * Sets up a bare line edit and then steps in at two points: Return and Enter are taken before the
 * base class sees them, and text edited by the user passes through the input filter, which may
 * rewrite it.
 */
#include "AutofillField.h"

#include "app/ui/Theme.h"

#include <QKeyEvent>

namespace quillary {

AutofillField::AutofillField(Kind kind, const QString &placeholder, qreal fontSize, QWidget *parent)
    : QLineEdit(parent)
    , m_kind(kind)
{
    setPlaceholderText(placeholder);
    setFont(Theme::displayFont(fontSize));
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setStyleSheet(QStringLiteral("QLineEdit { border: none; background: transparent; padding: 0px; }"));
    QPalette colours = palette();
    colours.setColor(QPalette::Text, Theme::ink);
    colours.setColor(QPalette::PlaceholderText, Theme::faint);
    colours.setColor(QPalette::Highlight, Theme::selectionFill);
    colours.setColor(QPalette::HighlightedText, Theme::selectionInk);
    setPalette(colours);

    switch (kind) {
    case Kind::username:
        setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
        break;
    case Kind::password:
    case Kind::newPassword:
        setEchoMode(QLineEdit::Password);
        setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoAutoUppercase |
                            Qt::ImhNoPredictiveText);
        break;
    }
    // textEdited is not emitted for setText(), so the filter's own rewrite does not call it again,
    // and text set by code is not filtered.
    connect(this, &QLineEdit::textEdited, this, &AutofillField::applyFilter);
}

void AutofillField::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (m_onSubmit) {
            m_onSubmit();
        }
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void AutofillField::applyFilter(const QString &text)
{
    if (!m_filter) {
        return;
    }
    const QString kept = m_filter(text);
    // Leaving unchanged text alone matters, because setText() clears the undo history.
    if (kept == text) {
        return;
    }
    // The cursor stays after the kept part of what stood before it.
    const int cursor = static_cast<int>(m_filter(text.left(cursorPosition())).size());
    // setText() moves the cursor to the end, so its place is worked out beforehand. With a
    // digits-only filter, "1a2" and the cursor after "a" give "12" and position 1.
    setText(kept);
    setCursorPosition(cursor);
}

} // namespace quillary
