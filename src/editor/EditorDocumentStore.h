#pragma once

#include <QString>

#include <memory>

namespace quillary {

// What the editor asks of the local library store: recording the text an edit starts from and
// whether a local edit of a document still waits to be sent. Each call is one synchronous
// store operation and may throw the store's error, which the editor drops. The item area
// gives the store-backed one; without one the editor keeps no edit base.
class EditorDocumentStore {
public:
    virtual ~EditorDocumentStore() = default;

    virtual void captureEditBase(const QString &docId, const QString &markdown) = 0;
    [[nodiscard]] virtual bool hasPendingDraft(const QString &docId) = 0;
};

} // namespace quillary
