#pragma once

#include "MixedNote.h"

#include "editor/EditorDocumentStore.h"
#include "editor/DocumentEditor.h"
#include "editor/EditorTextView.h"
#include "editor/NoteImageAttachment.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"

#include <deque>
#include <memory>

namespace quillary::bench {

// The editor on a note as the editor benchmarks use it: shown offscreen and painted once, on
// virtual time (saves and bursts never fire unless a benchmark moves the clock), its images
// never fetched.
struct NoteEditor {
    ManualClock clock;
    NotificationBus bus;
    qint64 localChanges = 0;
    // How many of the texts the editor tells of are kept, the latest last, as a host keeps them.
    size_t keep = 0;
    std::deque<QString> kept;
    std::unique_ptr<DocumentEditor> editor;

    explicit NoteEditor(const QString &markdown = note(), bool announceChanges = true)
    {
        DocumentEditor::Inputs in;
        in.initial = markdown;
        if (announceChanges) {
            in.onLocalChange = [this](const QString &text) {
                ++localChanges;
                if (keep > 0) {
                    kept.push_back(text);
                    while (kept.size() > keep) {
                        kept.pop_front();
                    }
                }
            };
        }
        in.onSave = [](const QString &) {};
        in.onFlush = [](const QString &, bool) {};
        DocumentEditor::Services services;
        services.clock = &clock;
        services.bus = &bus;
        services.store = std::shared_ptr<EditorDocumentStore>();
        auto images = std::make_shared<NoteImageSource>();
        images->apiBaseURL = [] { return QUrl(QStringLiteral("http://127.0.0.1:9")); };
        images->bus = &bus;
        services.images = images;
        editor = std::make_unique<DocumentEditor>(std::move(in), nullptr, services);
        editor->resize(900, 1200);
        editor->show();
        editor->textView()->viewport()->repaint();
    }

    EditorTextView &view() { return *editor->textView(); }
};

} // namespace quillary::bench
