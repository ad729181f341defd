#include "editor/DocumentEditor.h"

#include "editor/EditorDocumentStore.h"
#include "editor/EditorImageInserter.h"
#include "editor/EditorLinkController.h"
#include "editor/EditorTextView.h"
#include "editor/NoteImageAttachment.h"
#include "markdown/MarkdownDocument.h"
#include "platform/Clock.h"
#include "platform/ProcessMemory.h"

#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

namespace quillary {

namespace {

// Past this many characters a note's editor holds several megabytes (some 80 bytes a character).
constexpr int kLongNoteCharacters = 64 * 1024;

// How long after a long note's editor goes its memory goes back: past the first paints of the
// page the window shows instead, which would otherwise wait for the allocator's heap.
constexpr int kGiveBackDelayMs = 1000;

} // namespace

DocumentEditor::DocumentEditor(Inputs inputs, QWidget *parent, Services services)
    : QWidget(parent)
{
    std::shared_ptr<EditorDocumentStore> store = services.store ? *services.store : nullptr;
    m_coordinator = new Coordinator(std::move(inputs.onSave), std::move(inputs.onFlush), std::move(inputs.onLocalChange),
                                    services.clock, services.bus, store, this);
    m_coordinator->docId = inputs.docId;
    m_coordinator->onServerReplaced = std::move(inputs.onServerReplaced);
    m_coordinator->setCallbackContext(inputs.callbackContext);

    m_textView = new EditorTextView(services.images, services.bus);
    m_textView->maxContentWidth = inputs.maxContentWidth;
    m_textView->storage().load(MarkdownDocument::markdownToAttributed(inputs.initial));
    m_textView->setSelectedRange(0, 0);
    m_textView->setTypingAttributes(MarkdownDocument::blockAttributes(MDBlockType::body, 0));
    m_coordinator->attach(m_textView);
    m_links = new EditorLinkController(m_coordinator);
    m_images = new EditorImageInserter(m_coordinator);
    m_images->setServices({.uploader = std::move(services.uploader)});
    if (inputs.docId && store) {
        try {
            store->captureEditBase(*inputs.docId, inputs.initial);
        } catch (...) {
            // The edit base only helps a later merge; the editor works on without it.
        }
    }
    m_coordinator->lastFocusRequest = inputs.focusRequest;
    const bool focus = inputs.autoFocus || inputs.focusRequest >= 1;
    if (focus) {
        QTimer::singleShot(0, m_textView, [view = QPointer<EditorTextView>(m_textView)] {
            if (view && view->window()) {
                view->setFocus(Qt::OtherFocusReason);
            }
        });
    }
    m_textView->setReadOnly(!inputs.editable);
    m_textView->setTextInteractionFlags(inputs.editable ? Qt::TextEditorInteraction
                                                        : Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_coordinator->onHeight = std::move(inputs.onHeight);
    m_coordinator->onHeadings = std::move(inputs.onHeadings);
    m_coordinator->lastRevision = inputs.revision;

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (!inputs.inlineMode) {
        layout->addWidget(m_textView);
        takeFocusNow(focus);
        return;
    }
    setAttribute(Qt::WA_StaticContents);
    m_host = new InlineEditorHost(this);
    m_host->setTextView(m_textView);
    layout->addWidget(m_host);
    takeFocusNow(focus);
    QPointer<Coordinator> coordinator(m_coordinator);
    m_textView->onLayoutChanged = [coordinator] {
        if (coordinator) {
            coordinator->scheduleHeightReport();
        }
    };
    m_coordinator->scheduleHeightReport();
}

void DocumentEditor::takeFocusNow(bool focus)
{
    // Already in its window: the keyboard comes here at once, so keys typed as the page is
    // being made (right after New Note) reach the editor instead of a window without a focus
    // widget. The queued request above covers an editor placed into its window later.
    if (focus && parentWidget()) {
        m_textView->setFocus(Qt::OtherFocusReason);
    }
}

DocumentEditor::~DocumentEditor()
{
    // A destructor sends nothing: the host's dismantle() made the final flush while the saves
    // could take it. Only the observers go here.
    if (!m_dismantled) {
        m_dismantled = true;
        m_coordinator->tearDown();
    }
    // A long note's text document, layout and passes free tens of megabytes, which the
    // allocator would keep: a moment after they are gone, they go back to the system, away from
    // the window's thread. On the process's clock: the editor's own goes with the editor.
    if (m_textView->document()->characterCount() >= kLongNoteCharacters) {
        Clock::shared().schedule(kGiveBackDelayMs, [] { returnFreedMemoryAside(); });
    }
}

void DocumentEditor::update(const QString &initial, int revision, int focusRequest)
{
    if (m_dismantled) {
        return;
    }
    if (focusRequest != m_coordinator->lastFocusRequest) {
        m_coordinator->lastFocusRequest = focusRequest;
        m_coordinator->scheduleFocus();
    }
    if (revision != m_coordinator->lastRevision) {
        m_coordinator->lastRevision = revision;
        m_coordinator->replaceDocument(initial);
    }
}

void DocumentEditor::dismantle()
{
    if (m_dismantled) {
        return;
    }
    m_dismantled = true;
    // After the flush the application made on quitting, the text went out already.
    if (!m_coordinator->flushedAtQuit()) {
        m_coordinator->save(true);
    }
    m_coordinator->tearDown();
}

} // namespace quillary
