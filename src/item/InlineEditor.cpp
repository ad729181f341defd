/*
 * Wraps a DocumentEditor in a widget whose fixed height follows what the editor reports, so the
 * page around it can do the scrolling. The constructor completes the inputs and services before it
 * makes the editor; from then on heights come back through onHeight into takeHeight().
 */
#include "item/InlineEditor.h"

#include "item/LibraryEditorDocumentStore.h"
#include "item/NetworkNoteImageSource.h"
#include "item/ServiceNoteImageUploader.h"

#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace quillary {

InlineEditor::InlineEditor(DocumentEditor::Inputs inputs, QWidget *parent, DocumentEditor::Services services)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("InlineEditor"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    inputs.inlineMode = true;
    // The editor keeps the callback, so the pointer is guarded: once this widget is gone the frame
    // is skipped, while the caller's own callback still hears the height.
    QPointer<InlineEditor> self(this);
    inputs.onHeight = [self, outer = std::move(inputs.onHeight)](qreal height) {
        if (self) {
            self->takeHeight(height);
        }
        if (outer) {
            outer(height);
        }
    };
    // The editor knows no store or network: the item area gives what it leaves unset.
    if (!services.store) {
        services.store = libraryEditorDocumentStore();
    }
    if (!services.images) {
        services.images = processNoteImageSource();
    }
    if (!services.uploader) {
        services.uploader = ServiceNoteImageUploader::processWide();
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_editor = new DocumentEditor(std::move(inputs), this, std::move(services));
    layout->addWidget(m_editor);
    setFixedHeight(int(kInitialHeight));
}

void InlineEditor::update(const QString &initial, int revision, int focusRequest)
{
    m_editor->update(initial, revision, focusRequest);
}

void InlineEditor::dismantle()
{
    m_editor->dismantle();
}

void InlineEditor::takeHeight(qreal height)
{
    if (height == m_height) {
        return;
    }
    m_height = height;
    // Rounded up so that a fraction does not cut the last line: 100.2 gives a frame of 101, while
    // the signal carries 100.2.
    setFixedHeight(int(std::ceil(height)));
    Q_EMIT heightChanged(height);
}

} // namespace quillary
