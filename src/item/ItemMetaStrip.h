#pragma once

#include "api/LibraryItem.h"

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QRect>
#include <QWidget>

class QAbstractButton;

namespace quillary {

class Dateline;
class ItemLocationBreadcrumb;
class AppModel;
class MetaFolderButton;

// The row above an item's documents: its folder path and kind with duration, the date it was
// saved, and its three commands: pin or unpin, move to a folder, move to Trash. It keeps no
// state of its own: the page hands it the item, the pin state and whether the folder move
// panel is open, and it draws from those.
//
//   ItemMetaStrip(model, item, isPinned, parent)
//   setItem(item), setPinned(bool), setFolderMenuOpen(bool)  (the page owns these)
//   signal folderMenuOpenChanged(bool): the folder button flipped the page's panel state
//   folderAnchor(relativeTo): the folder button's bounds, where the folder move panel opens;
//     signal folderAnchorChanged() when they move
//   static metaText(item), static dateText(date, now)
class ItemMetaStrip : public QWidget {
    Q_OBJECT
public:
    ItemMetaStrip(AppModel *model, const LibraryItem &item, bool isPinned, QWidget *parent = nullptr);

    void setItem(const LibraryItem &item);
    void setPinned(bool pinned);
    void setFolderMenuOpen(bool open);

    [[nodiscard]] const LibraryItem &item() const { return m_item; }
    [[nodiscard]] bool isPinned() const { return m_pinned; }
    [[nodiscard]] bool folderMenuOpen() const { return m_folderMenuOpen; }

    // The folder button's bounds in the coordinates of relativeTo (this strip when null).
    [[nodiscard]] QRect folderAnchor(const QWidget *relativeTo = nullptr) const;

    [[nodiscard]] QAbstractButton *pinButton() const;
    [[nodiscard]] QAbstractButton *folderButton() const;
    [[nodiscard]] QAbstractButton *trashButton() const;
    // The folder button's text: the item's folder name, or "Folder".
    [[nodiscard]] QString folderLabel() const;
    // The date slot's text; empty when the creation time does not parse.
    [[nodiscard]] QString shownDate() const;
    [[nodiscard]] QString shownMeta() const;

    // The kind label, with " · " and the whole minutes ("12m") or hours and minutes ("1h 2m")
    // of a duration above 0 seconds.
    [[nodiscard]] static QString metaText(const LibraryItem &item);
    [[nodiscard]] static QString dateText(const QDateTime &date, const QDateTime &now);
    // A note that so far exists only on this device is committed, its row put into the library
    // list, before it is filed or shared; anything else passes at once.
    static QCoro::Task<void> commitBornNote(QPointer<AppModel> model, QString itemId);

Q_SIGNALS:
    void folderMenuOpenChanged(bool open);
    void folderAnchorChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void refresh();
    // Limits the folder button to the room the strip's other parts leave it.
    void fitFolderLabel();
    void onFolderClicked();
    // The folder click, which may first wait for a note born here to be committed.
    static QCoro::Task<void> runFolderClick(QPointer<ItemMetaStrip> self, QPointer<AppModel> model, QString itemId,
                                            bool wasOpen);
    QDateTime now() const;

    QPointer<AppModel> m_model;
    LibraryItem m_item;
    bool m_pinned = false;
    bool m_folderMenuOpen = false;
    ItemLocationBreadcrumb *m_breadcrumb;
    Dateline *m_meta;
    Dateline *m_date;
    QAbstractButton *m_pin;
    MetaFolderButton *m_folder;
    QAbstractButton *m_trash;
};

} // namespace quillary
