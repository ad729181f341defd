#pragma once

#include "api/Folder.h"
#include "app/model/AppModel.h"

#include <QDialog>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QMessageBox;
class QVBoxLayout;

namespace quillary {

class FolderRow;

// The folders column of the library page: "All", the folder tree with counts and collapse,
// then "New folder", a rule and "Trash" fixed at the bottom. A row chooses the list's scope;
// dialogs create (at the top or inside a folder), rename and delete with contents. Its view
// state starts afresh at every opening; the folder list is the model's, loaded again when the
// panel comes on screen.
class FoldersPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 240;

    FoldersPanel(AppModel &model, std::function<void()> close, QWidget *parent = nullptr);

    // The rows as shown: "All", each visible folder, "New folder", "Trash".
    FolderRow *allRow() const { return m_allRow; }
    FolderRow *newFolderRow() const { return m_newRow; }
    FolderRow *trashRow() const { return m_trashRow; }
    QList<FolderRow *> folderRows() const;
    const QSet<QString> &collapsedFolders() const { return m_collapsed; }
    void toggleCollapsed(const QString &folderId);

    // What the rows and their menu open.
    void openNewFolder(std::optional<Folder> parent);
    void openRename(const Folder &folder);
    void openDelete(const Folder &folder);
    // The dialog or alert on show, if any.
    QDialog *openDialog() const { return m_dialog; }

    // A finished task's failure, shown in its alert while the panel lives.
    void showFolderError(const QString &text);
    void showDeletionError(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void rebuildTree();
    void syncFixedRows();
    void showFolderMenu(const Folder &folder, const QPoint &globalPos);
    void presentDialog(QDialog *dialog);

    QPointer<AppModel> m_model;
    std::function<void()> m_close;
    QSet<QString> m_collapsed;
    std::optional<Folder> m_creatingParent;
    QVBoxLayout *m_treeLayout = nullptr;
    QWidget *m_tree = nullptr;
    FolderRow *m_allRow = nullptr;
    FolderRow *m_newRow = nullptr;
    FolderRow *m_trashRow = nullptr;
    QList<FolderRow *> m_folderRows;
    QPointer<QDialog> m_dialog;
    // What the tree was last built from, so unrelated model changes rebuild nothing.
    QList<Folder> m_builtFolders;
    AppModel::Scope m_builtScope;
    std::optional<int> m_builtTotal;
    QSet<QString> m_builtCollapsed;
    bool m_built = false;
    bool m_loaded = false;
};

} // namespace quillary
