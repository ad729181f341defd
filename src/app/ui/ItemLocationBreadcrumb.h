#pragma once

#include "api/Folder.h"
#include "api/LibraryItem.h"

#include <QCoroTask>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace quillary {

// The folder path of an item ("Work / Clients / Web"), shortened to ".. / Clients / Web"
// when the full text does not fit. Until the path has loaded, and when loading fails, it
// shows the item's own folder name ("Inbox / Note") or "Library". The tooltip and the
// accessible name are always the full text.
//
// Loads the path whenever it is shown and whenever the item's id or folder name changes; a
// load whose item changed or whose widget was hidden is dropped. Main thread only.
class ItemLocationBreadcrumb : public QWidget {
    Q_OBJECT
public:
    // Where the folder facts come from; empty members use the shared API client.
    struct FolderSource {
        std::function<QCoro::Task<QStringList>(QString itemId)> itemFolders;
        std::function<QCoro::Task<FoldersResponse>()> folders;
    };

    explicit ItemLocationBreadcrumb(const LibraryItem &item, QWidget *parent = nullptr, FolderSource source = {});

    [[nodiscard]] const LibraryItem &item() const { return m_item; }
    void setItem(const LibraryItem &item);
    [[nodiscard]] const QStringList &path() const { return m_path; }

    [[nodiscard]] QString fullText() const { return fullText(m_item, m_path); }
    [[nodiscard]] QString shortText() const { return shortText(m_item, m_path); }
    // The text drawn at the current width.
    [[nodiscard]] QString shownText() const;

    [[nodiscard]] static QString fullText(const LibraryItem &item, const QStringList &path);
    [[nodiscard]] static QString shortText(const LibraryItem &item, const QStringList &path);
    // Folder names from the top level down to the item's first folder, walking parent ids;
    // stops at a folder missing from the list or at a loop.
    [[nodiscard]] static QStringList folderPath(const QStringList &itemFolderIds, const QList<Folder> &folders);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

Q_SIGNALS:
    void pathChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    [[nodiscard]] QString loadKey() const;
    void startLoad();
    void setPath(const QStringList &path);
    void updateTexts();
    QCoro::Task<void> loadPath(quint64 run, QString itemId);

    LibraryItem m_item;
    QStringList m_path;
    FolderSource m_source;
    quint64 m_run = 0;
    QString m_loadingKey;
    bool m_loading = false;
};

} // namespace quillary
