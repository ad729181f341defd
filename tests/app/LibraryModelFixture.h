#pragma once

#include "../endpoints/EndpointFixture.h"

#include "app/model/AppModel.h"
#include "platform/Clock.h"
#include "store/ItemTrash.h"
#include "store/LibraryStore.h"
#include "store/NoteBirth.h"
#include "store/OpQueue.h"

#include <QTemporaryDir>

#include <memory>

namespace quillary::test {

// An app model over the development service in-process (signed in as the demo account, its
// demo library emptied), a store of its own, the shared queue emptied, and its own note
// births and Trash record. The restore of the Trash record is the test's.
class LibraryModelTest : public EndpointTest {
protected:
    void SetUp() override;
    void TearDown() override;

    AppModel &model() { return *m_model; }
    LibraryStore &store() { return *m_store; }
    OpQueue &queue() { return OpQueue::shared(); }
    NoteBirth &births() { return *m_births; }

    // An item of the demo account whose activity was minutesAgo before now (smaller is newer).
    dev::DevItem &addRow(const QString &id, int minutesAgo, bool pinned = false);
    dev::DevItem *serviceItem(const QString &id);
    QString addFolder(const QString &id, const QString &name);

    static QStringList ids(const QList<LibraryItem> &rows);
    QStringList itemIds() const { return ids(m_model->library().items()); }
    QStringList pinnedIds() const { return ids(m_model->library().pinned()); }

    // Requests the service received with this method and raw path (query included).
    qsizetype requestCount(const QByteArray &method, const QByteArray &rawPath);
    qsizetype requestCountWithPrefix(const QByteArray &method, const QByteArray &prefix);

    // The queued operations' keys, in queue order.
    QStringList queuedKeys() const;

    void reload() { runTask(m_model->library().reload()); }

    // The failure the test's restore throws; none restores.
    std::optional<APIError> m_restoreError;
    QStringList m_restored;
    // The force flags of the library syncs the model started.
    QList<bool> m_syncs;
    ManualClock m_clock;
    // What the model was made with, for a second model over the same services.
    AppModel::Services m_services;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<LibraryStore> m_store;
    std::unique_ptr<NoteBirth> m_births;
    std::unique_ptr<ItemTrash> m_trash;
    std::unique_ptr<AppModel> m_model;
};

} // namespace quillary::test
