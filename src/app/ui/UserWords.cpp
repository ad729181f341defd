/*
 * Decides whether closing an overlay would lose text the user typed. The search walks down from
 * the overlay and stops at the first widget that holds such text. At each widget an explicit mark
 * is read first, then the typed-text rule, then the children.
 */
#include "app/ui/UserWords.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVariant>

namespace quillary::UserWords {

namespace {

// The field's text came from the user's typing (not set by the program) and says something.
bool typedText(const QWidget *widget)
{
    if (const auto *line = qobject_cast<const QLineEdit *>(widget)) {
        // QLineEdit clears its modified flag on setText, so text filled in by the program does not
        // count.
        return !line->isReadOnly() && line->isModified() && !line->text().trimmed().isEmpty();
    }
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(widget)) {
        return !plain->isReadOnly() && plain->document()->isModified() && !plain->toPlainText().trimmed().isEmpty();
    }
    if (const auto *rich = qobject_cast<const QTextEdit *>(widget)) {
        return !rich->isReadOnly() && rich->document()->isModified() && !rich->toPlainText().trimmed().isEmpty();
    }
    return false;
}

bool holds(const QWidget *widget)
{
    const QVariant said = widget->property(kUnsavedProperty);
    // A mark of false also ends the search here, so fields inside this widget are not looked at.
    if (said.isValid()) {
        return said.toBool();
    }
    if (typedText(widget)) {
        return true;
    }
    for (const QObject *child : widget->children()) {
        if (child->isWidgetType()) {
            const auto *inner = static_cast<const QWidget *>(child);
            // Hidden children and separate windows are skipped; the overlay itself is not tested
            // for either.
            if (!inner->isHidden() && !inner->isWindow() && holds(inner)) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

void markUnsaved(QWidget *widget, bool unsaved)
{
    if (widget) {
        widget->setProperty(kUnsavedProperty, unsaved);
    }
}

bool heldIn(const QWidget *overlay)
{
    return overlay && holds(overlay);
}

} // namespace quillary::UserWords
