#pragma once

#include "api/LibraryItem.h"
#include "library/TrashedItemDocs.h"
#include "library/TrashedItemPageActions.h"

#include <QPointer>
#include <QScrollArea>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace quillary {

class ItemTrash;
class LibraryStore;
class APIClient;

// The read-only page of an item in Trash: a banner that says so, explains what happens to a
// change the user made, and offers Restore and Delete forever (confirmed first); below it the
// title, the kind and the item's sections, each drawn by the read-only Markdown view. The page
// runs the two actions it is given and never restores or deletes by itself.
class TrashedItemPage : public QScrollArea {
    Q_OBJECT
public:
    struct Services {
        ItemTrash *trash = nullptr;
        LibraryStore *store = nullptr;
        APIClient *api = nullptr;
    };

    TrashedItemPage(LibraryItem item, TrashedItemPageActions::Restorer onRestore, TrashedItemPageActions::Purger onPurge,
                    qreal titleSize, qreal bodySize, Services services, QWidget *parent = nullptr);

    const LibraryItem &item() const { return m_item; }
    const QList<TrashedItemDoc> &docs() const { return m_docs; }
    TrashedItemPageActions *actions() const { return m_actions; }
    QAbstractButton *restoreButton() const { return m_restore; }
    QAbstractButton *deleteButton() const { return m_delete; }
    QString explanationText() const;
    QString messageText() const;

    void setDocs(QList<TrashedItemDoc> docs);

private:
    void syncBanner();
    void confirmPurge();

    LibraryItem m_item;
    TrashedItemPageActions::Restorer m_onRestore;
    TrashedItemPageActions::Purger m_onPurge;
    qreal m_bodySize;
    Services m_services;
    TrashedItemPageActions *m_actions = nullptr;
    QList<TrashedItemDoc> m_docs;
    QLabel *m_explanation = nullptr;
    QLabel *m_message = nullptr;
    QWidget *m_buttons = nullptr;
    QAbstractButton *m_restore = nullptr;
    QAbstractButton *m_delete = nullptr;
    QVBoxLayout *m_sections = nullptr;
};

} // namespace quillary
