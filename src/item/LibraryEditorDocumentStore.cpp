#include "item/LibraryEditorDocumentStore.h"

#include "store/LibraryStore.h"

namespace quillary {

namespace {

class LibraryEditorDocumentStore final : public EditorDocumentStore {
public:
    explicit LibraryEditorDocumentStore(LibraryStore *store)
        : m_store(store)
    {
    }

    // Queued, not waited for: opening an editor does not wait behind a sync batch, and the
    // store's order puts it before the draft writes and saves of the text typed after it.
    void captureEditBase(const QString &docId, const QString &markdown) override
    {
        m_store->postDraftStep(QStringLiteral("base:") + docId, [store = m_store, docId, markdown](Database &db) {
            store->captureEditBase(db, docId, markdown);
        });
    }

    bool hasPendingDraft(const QString &docId) override
    {
        const auto draft = m_store->readBlocking(
            [store = m_store, docId](Database &db) { return store->localDraft(db, docId); });
        return draft && draft->pending;
    }

private:
    LibraryStore *m_store;
};

} // namespace

std::shared_ptr<EditorDocumentStore> libraryEditorDocumentStore()
{
    LibraryStore *store = LibraryStore::shared();
    if (store == nullptr) {
        return nullptr;
    }
    static const auto adapter = std::make_shared<LibraryEditorDocumentStore>(store);
    return adapter;
}

} // namespace quillary
