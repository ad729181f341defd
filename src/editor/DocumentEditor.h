#pragma once

#include "editor/DocumentEditorCoordinator.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace quillary {

class Clock;
class EditorDocumentStore;
class EditorImageInserter;
class EditorLinkController;
class EditorTextView;
class InlineEditorHost;
class NoteImageUploader;
class NotificationBus;
struct NoteImageSource;

// The editor's inputs, in the order the host thinks of them.
struct DocumentEditorInputs {
    QString initial;
    bool autoFocus = false;
    int focusRequest = 0;
    // The text view grows to its content inside a page that scrolls by itself.
    bool inlineMode = false;
    bool editable = true;
    int revision = 0;
    std::function<void(qreal)> onHeight;
    qreal maxContentWidth = 832;
    std::function<void(const QList<DocumentEditorHeading> &)> onHeadings;
    std::function<void(const QString &)> onLocalChange;
    std::optional<QString> docId;
    std::function<void(DocumentReplacement)> onServerReplaced;
    std::function<void(const QString &)> onSave;
    std::function<void(const QString &, bool)> onFlush;
    // When set, no callback is called once this object is gone.
    QPointer<QObject> callbackContext;
};

// What the editor uses of the process. The editor knows no store and no network: its host (the
// item area) fills in the document store, the image source and the uploader; tests give their
// own.
struct DocumentEditorServices {
    Clock *clock = nullptr;          // Clock::shared()
    NotificationBus *bus = nullptr;  // NotificationBus::shared()
    // Unset or null: no edit base is kept. The item area sets it unset to the library store.
    std::optional<std::shared_ptr<EditorDocumentStore>> store;
    // Null: no picture is fetched.
    std::shared_ptr<NoteImageSource> images;
    // Null: no picture is stored.
    std::shared_ptr<NoteImageUploader> uploader;
};

// The Markdown editor every note is written in. The host owns the document: it passes the
// Markdown to start from and hears of the text through callbacks: every edit at once
// (onLocalChange), 1.0 s after the last edit when the text differs from what it last heard
// (onSave), and once more with a changed flag when the editor goes away or the application
// quits (onFlush). The editor never stores or sends a document itself.
//
// Only revision and focusRequest are watched after the editor is made (update()); every other
// input is read once. A host that needs other values makes a new editor, and calls
// dismantle() before it lets the old one go.
class DocumentEditor : public QWidget {
    Q_OBJECT
public:
    using Coordinator = DocumentEditorCoordinator;
    using Heading = DocumentEditorHeading;

    using Inputs = DocumentEditorInputs;
    using Services = DocumentEditorServices;

    explicit DocumentEditor(Inputs inputs, QWidget *parent = nullptr, Services services = {});
    // Only stops observing: an editor its host did not dismantle makes no final flush.
    ~DocumentEditor() override;

    // The watched inputs: a new focusRequest focuses the editor once, a new revision replaces
    // the whole text by initial.
    void update(const QString &initial, int revision, int focusRequest);
    // The final flush, then the observers go. Idempotent.
    void dismantle();

    [[nodiscard]] EditorTextView *textView() const { return m_textView; }
    [[nodiscard]] Coordinator *coordinator() const { return m_coordinator; }
    // The link command and its popover; the image command, pasted images and their upload.
    [[nodiscard]] EditorLinkController *links() const { return m_links; }
    [[nodiscard]] EditorImageInserter *images() const { return m_images; }

private:
    // Gives the text view the keyboard at once when asked to and already inside a window.
    void takeFocusNow(bool focus);

    Coordinator *m_coordinator;
    EditorTextView *m_textView;
    EditorLinkController *m_links;
    EditorImageInserter *m_images;
    InlineEditorHost *m_host = nullptr;
    bool m_dismantled = false;
};

} // namespace quillary
