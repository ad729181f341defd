#include "EditableItemTitle.h"
#include "item/ItemRename.h"

#include "api/APIClient.h"
#include "api/LibraryItemDisplay.h"
#include "app/model/AppModel.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"
#include "store/LibraryStore.h"

#include <QPointer>

#include <QCoroTask>

namespace quillary {

EditableItemTitle::EditableItemTitle(LibraryItem item, Services services, QObject *parent)
    : QObject(parent), m_item(std::move(item)), m_services(std::move(services))
{
    if (!m_services.clock) {
        m_services.clock = &Clock::shared();
    }
}

EditableItemTitle::~EditableItemTitle()
{
    cancelPause();
}

void EditableItemTitle::replaceTitle(const QString &text)
{
    if (text == m_title) {
        return;
    }
    m_title = text;
    Q_EMIT titleChanged(m_title);
}

void EditableItemTitle::setTitle(const QString &text)
{
    if (text == m_title) {
        return;
    }
    replaceTitle(text);
    if (text == displayTitle(m_item)) {
        // Typed back to the title the item shows: nothing is left to save.
        dropDraft();
        return;
    }
    writeDraft(text);
    cancelPause();
    m_saveTimer = m_services.clock->schedule(kSavePauseMs, [this]() {
        m_saveTimer = 0;
        commitTitle();
    });
}

void EditableItemTitle::appear()
{
    QString loaded = displayTitle(m_item);
    if (LibraryStore *store = m_services.store ? m_services.store() : nullptr) {
        const QString id = draftId(m_item.userItemId);
        try {
            const std::optional<LibraryStore::LocalDraft> draft =
                store->readBlocking([store, id](Database &db) { return store->localDraft(db, id); });
            if (draft && draft->pending) {
                loaded = draft->body;
            }
        } catch (...) {
            // A draft that cannot be read counts as none: the field shows the item's title.
        }
    }
    setTitle(loaded);
}

void EditableItemTitle::disappear()
{
    cancelPause();
    commitTitle();
}

void EditableItemTitle::commitTitle()
{
    const QString trimmed = m_title.trimmed();
    if (m_sentTitle && trimmed == *m_sentTitle) {
        // An earlier commit handed this title to the service (the field lost the keyboard, then
        // the page was left): it goes once, and its draft stays until the service has it.
        return;
    }
    const QString shown = displayTitle(m_item);
    if (trimmed.isEmpty() || trimmed == shown) {
        // Nothing to send: an empty title is never sent, and its draft must not outlive it.
        dropDraft();
        replaceTitle(shown);
        return;
    }
    if (m_services.model) {
        m_services.model->library().touchItemActivity(m_item.userItemId);
        m_services.model->library().setItemCustomTitle(m_item.userItemId, trimmed);
    }
    // The item is now listed under this title: later edits are measured against it.
    m_item.customTitle = trimmed;
    m_sentTitle = trimmed;
    if (m_services.api) {
        ItemActions *actions = m_services.model ? &m_services.model->actions() : nullptr;
        QCoro::Task<void> renaming =
            sendItemRename(m_services.api, actions, m_item.userItemId, trimmed, QPointer<EditableItemTitle>(this));
        Q_UNUSED(renaming);
    }
    Q_EMIT renameStarted(trimmed);
}

void EditableItemTitle::cancelPause()
{
    if (m_saveTimer != 0) {
        m_services.clock->cancel(m_saveTimer);
        m_saveTimer = 0;
    }
}

void EditableItemTitle::writeDraft(const QString &text)
{
    // Written on the store's worker: a keystroke never waits for the disk.
    if (LibraryStore *store = m_services.store ? m_services.store() : nullptr) {
        store->putDraft(draftId(m_item.userItemId), text);
    }
}

void EditableItemTitle::dropDraft()
{
    LibraryStore *store = m_services.store ? m_services.store() : nullptr;
    if (!store) {
        return;
    }
    // Through the same queue as the draft's writes, so it comes after the text it drops.
    const QString id = draftId(m_item.userItemId);
    store->postDraftStep(id, [store, id](Database &db) {
        if (const std::optional<LibraryStore::LocalDraft> draft = store->localDraft(db, id); draft && draft->pending) {
            store->deleteLocalDraft(db, id);
        }
    });
}

} // namespace quillary
