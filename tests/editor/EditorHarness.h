/*
 * Runs a DocumentEditor on a manual clock, a private notification bus and a fake store, so a test
 * decides what the store answers and what the server announces. A test calls open(), then drives
 * the view with keys, carets or posted notices, and what the editor reports lands in the recording
 * lists. Helpers that reach the view or the coordinator need open() to have run.
 */
#pragma once

#include "editor/EditorDocumentStore.h"
#include "editor/DocumentEditor.h"
#include "editor/EditorTextView.h"
#include "editor/NoteImageAttachment.h"
#include "markdown/MarkdownDocument.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"

#include <QCoreApplication>
#include <QTest>
#include <QTextCursor>

#include <memory>
#include <stdexcept>

namespace quillary::test {

// A store that answers from two fields and records the bases it was given.
class FakeEditorStore : public EditorDocumentStore {
public:
    // A base is recorded as one string, "doc-1:text" for instance, so a test compares document and
    // Markdown together. A failing call throws first and records nothing.
    void captureEditBase(const QString &docId, const QString &markdown) override
    {
        if (failing) {
            throw std::runtime_error("store failed");
        }
        bases << docId + u':' + markdown;
    }
    bool hasPendingDraft(const QString &) override
    {
        if (failing) {
            throw std::runtime_error("store failed");
        }
        return pendingDraft;
    }

    QStringList bases;
    bool pendingDraft = false;
    // Makes both calls throw. The harness shares the store with the editor, so a test can switch
    // this while the editor is open.
    bool failing = false;
};

// One editor on virtual time with its own notification bus, recording every callback.
struct EditorHarness {
    ManualClock clock;
    NotificationBus bus;
    std::shared_ptr<FakeEditorStore> store = std::make_shared<FakeEditorStore>();
    QStringList localChanges;
    QStringList saves;
    QList<std::pair<QString, bool>> flushes;
    QList<DocumentReplacement> refusals;
    // Declared last and so destroyed first, while the clock, bus, store and lists that it uses
    // still exist.
    std::unique_ptr<DocumentEditor> editor;

    // Images resolve against an address nothing listens on and are never fetched.
    static std::shared_ptr<NoteImageSource> offlineImages(NotificationBus *bus)
    {
        auto source = std::make_shared<NoteImageSource>();
        source->apiBaseURL = [] { return QUrl(QStringLiteral("http://127.0.0.1:9")); };
        source->bus = bus;
        return source;
    }

    // The callbacks capture this harness, so it must stay in place while the editor lives. Change
    // the returned inputs before passing them to open() for anything unusual.
    DocumentEditor::Inputs inputs(const QString &initial)
    {
        DocumentEditor::Inputs in;
        in.initial = initial;
        in.docId = QStringLiteral("doc-1");
        in.onLocalChange = [this](const QString &m) { localChanges << m; };
        in.onSave = [this](const QString &m) { saves << m; };
        in.onFlush = [this](const QString &m, bool changed) { flushes.append({m, changed}); };
        in.onServerReplaced = [this](DocumentReplacement r) { refusals << r; };
        return in;
    }

    DocumentEditor &open(const QString &initial) { return open(inputs(initial)); }
    // Opening again destroys the previous editor, but only after the new one is built; references
    // to the old one end there.
    DocumentEditor &open(DocumentEditor::Inputs in)
    {
        DocumentEditor::Services services;
        services.clock = &clock;
        services.bus = &bus;
        services.store = std::shared_ptr<EditorDocumentStore>(store);
        services.images = offlineImages(&bus);
        editor = std::make_unique<DocumentEditor>(std::move(in), nullptr, services);
        editor->resize(700, 500);
        return *editor;
    }

    EditorTextView &view() { return *editor->textView(); }
    DocumentEditor::Coordinator &coordinator() { return *editor->coordinator(); }
    QString markdown() { return coordinator().markdown(); }
    QString text() { return view().storage().text(0, view().storage().length()); }

    // Moves the caret as a click would, so the view's selection handling runs.
    void placeCaret(qsizetype pos, qsizetype length = 0)
    {
        QTextCursor c(view().document());
        c.setPosition(int(pos));
        if (length > 0) {
            c.setPosition(int(pos + length), QTextCursor::KeepAnchor);
        }
        view().setTextCursor(c);
    }
    void type(const QString &text) { QTest::keyClicks(&view(), text); }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(&view(), key, modifiers); }
    void undo() { key(Qt::Key_Z, Qt::ControlModifier); }
    void redo() { key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); }

    void replaced(const QVariantMap &userInfo) { bus.post(QString::fromLatin1(Notifications::kDocumentReplacedByServer), userInfo); }
};

// The Markdown the editor writes for text that it reads from markdown.
inline QString written(const QString &markdown)
{
    return MarkdownDocument::attributedToMarkdown(MarkdownDocument::markdownToAttributed(markdown));
}

} // namespace quillary::test
