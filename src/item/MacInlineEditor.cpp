/*
 * Wraps a document editor in a widget whose fixed height follows the height the editor reports.
 * The constructor puts its own handler in front of the caller's onHeight, so takeHeight() resizes
 * the widget and emits heightChanged before the caller hears of it.
 */
#include "item/MacInlineEditor.h"

#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace quillary {

MacInlineEditor::MacInlineEditor(MacDocumentEditor::Inputs inputs, QWidget *parent, MacDocumentEditor::Services services)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("MacInlineEditor"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    inputs.inlineMode = true;
    QPointer<MacInlineEditor> self(this);
    // Has to be replaced before inputs is moved into the editor. The guarded pointer lets the
    // caller's handler run even when this widget is gone.
    inputs.onHeight = [self, outer = std::move(inputs.onHeight)](qreal height) {
        if (self) {
            self->takeHeight(height);
        }
        if (outer) {
            outer(height);
        }
    };
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_editor = new MacDocumentEditor(std::move(inputs), this, std::move(services));
    layout->addWidget(m_editor);
    setFixedHeight(int(kInitialHeight));
}

void MacInlineEditor::update(const QString &initial, int revision, int focusRequest)
{
    m_editor->update(initial, revision, focusRequest);
}

void MacInlineEditor::dismantle()
{
    m_editor->dismantle();
}

void MacInlineEditor::takeHeight(qreal height)
{
    if (height == m_height) {
        return;
    }
    m_height = height;
    // Rounded up so that no part line is cut: 120.2 becomes 121.
    setFixedHeight(int(std::ceil(height)));
    Q_EMIT heightChanged(height);
}

} // namespace quillary
