#pragma once

#include "EndpointFixture.h"

#include "support/RecordingDiagnostics.h"
#include "store/LibraryStore.h"
#include "store/OpQueue.h"

#include <QVariantMap>

#include <memory>
#include <mutex>

namespace quillary::test {

// The endpoint fixture with what the writes look at: the store's documents and drafts,
// notifications with their user information, and diagnostic reporting running into a recorder.
class WriteEndpointTest : public EndpointTest {
protected:
    struct StoredDoc {
        QString body;
        std::optional<qint64> revision;
        std::optional<QString> base;
    };

    void SetUp() override;
    void TearDown() override;

    LibraryStore &store() { return *m_store; }

    dev::DevDocument &addServiceDocument(const QString &itemId, const QString &id, const QString &markdown, qint64 revision,
                                         const QString &kind = QStringLiteral("note"));
    dev::DevDocument *serviceDocument(const QString &id);

    std::optional<StoredDoc> storedDoc(const QString &id);
    std::optional<LibraryStore::LocalDraft> draft(const QString &id);
    std::optional<LibraryStore::EditBase> editBase(const QString &id);
    // Stores a document as a sync would: its text, revision and base, with no local draft.
    void storeServerDoc(const QString &itemId, const QString &id, const QString &markdown, qint64 revision,
                        const QString &kind = QStringLiteral("note"));
    void wipeStore();

    // The notifications "quillary.documentReplacedByServer" posted so far, with their info.
    QList<QVariantMap> replacements() const { return m_replacements; }

    std::shared_ptr<RecordingDiagnostics> diagnostics;

private:
    LibraryStore *m_store = nullptr;
    QList<QVariantMap> m_replacements;
};

} // namespace quillary::test
