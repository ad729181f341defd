/*
 * Gives write tests two sides to arrange and inspect separately: the documents the service holds
 * and the rows in the local store. The store helpers block until their work is done, so a test can
 * check the result on the next line. Replacement notifications and diagnostics are gathered from
 * SetUp onwards.
 */
#include "WriteEndpointFixture.h"

#include "platform/BundleInfo.h"
#include "platform/NotificationBus.h"

namespace quillary::test {

void WriteEndpointTest::SetUp()
{
    EndpointTest::SetUp();
    m_store = localStore();
    // Other notifications on the bus are dropped here, so the list holds replacements alone, in
    // the order they were posted.
    QObject::connect(&m_bus, &NotificationBus::posted, [this](const QString &name, const QVariantMap &info) {
        if (name == QLatin1String(Notifications::kDocumentReplacedByServer)) {
            m_replacements.append(info);
        }
    });

    diagnostics = RecordingDiagnostics::startRecording();
}

void WriteEndpointTest::TearDown()
{
    // Undone in reverse order of SetUp: recording ends while the base fixture is still up.
    RecordingDiagnostics::stopRecording();
    EndpointTest::TearDown();
}

dev::DevDocument &WriteEndpointTest::addServiceDocument(const QString &itemId, const QString &id, const QString &markdown,
                                                        qint64 revision, const QString &kind)
{
    dev::DevDocument document;
    document.id = id;
    document.accountId = accountId();
    document.itemId = itemId;
    document.kind = kind;
    document.markdown = markdown;
    document.revision = revision;
    document.createdAt = document.editedAt = QStringLiteral("2026-01-01T00:00:00.000Z");
    service().state().endpoints.documents.push_back(document);
    // Refers to the element in the service's list, not the local copy, so changes a test makes
    // through it reach the service.
    return service().state().endpoints.documents.back();
}

dev::DevDocument *WriteEndpointTest::serviceDocument(const QString &id)
{
    return service().state().endpoints.findDocument(accountId(), id);
}

std::optional<WriteEndpointTest::StoredDoc> WriteEndpointTest::storedDoc(const QString &id)
{
    return m_store->readBlocking([&](Database &db) -> std::optional<StoredDoc> {
        Statement st = db.prepare("SELECT body, revision, base FROM docs WHERE id = ?");
        st.bindAll(id);
        // No row gives nullopt, whereas a row with a null revision or base gives a StoredDoc with
        // those fields empty.
        if (!st.step()) {
            return std::nullopt;
        }
        return StoredDoc{st.text(0), st.optInt64(1), st.optText(2)};
    });
}

std::optional<LibraryStore::LocalDraft> WriteEndpointTest::draft(const QString &id)
{
    return m_store->readBlocking([&](Database &db) { return m_store->localDraft(db, id); });
}

std::optional<LibraryStore::EditBase> WriteEndpointTest::editBase(const QString &id)
{
    return m_store->readBlocking([&](Database &db) { return m_store->editBase(db, id); });
}

void WriteEndpointTest::storeServerDoc(const QString &itemId, const QString &id, const QString &markdown, qint64 revision,
                                       const QString &kind)
{
    m_store->writeBlocking([&](Database &db) {
        // A draft left from an earlier edit would outlive the save, so it goes first, within the
        // same write.
        m_store->deleteLocalDraft(db, id);
        m_store->saveServerDoc(db, id, std::nullopt, markdown, revision, itemId, kind);
    });
}

void WriteEndpointTest::wipeStore()
{
    runTask(m_store->wipe());
}

} // namespace quillary::test
