#pragma once

#include "api/LibraryItem.h"
#include "item/NoteCanvasModel.h"
#include "editor/DocumentEditor.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace quillary {

class FolderMovePanelState;
class ChatChip;
class CreatePaneView;
class EditorRail;
class InlineEditor;
class ItemMetaStrip;
class AppModel;
class TabChip;
class NoteCanvasFolderOverlay;

// What the canvas works with: the saves' services and the editors'.
struct NoteCanvasServices {
    NoteCanvasSaving::Services canvas;
    DocumentEditor::Services editor;

    static NoteCanvasServices fromModel(AppModel *model);
};

// The writing surface of a notes item: meta strip, editable title, the tab rows with the main
// note, its child notes, "New tab +", "Create +", the chat chip and the notice line, then the
// editor of the selected tab, with the formatting rail at the right edge while an editor has
// the focus. While the body loads it shows a progress bar; when loading failed, "Couldn't load
// this note.". Renders a NoteCanvasModel it owns. Main thread only.
class NoteCanvas : public QWidget {
    Q_OBJECT
public:
    static constexpr int kColumnMaxWidth = 880;

    NoteCanvas(const LibraryItem &item, NoteCanvasServices services, QWidget *parent = nullptr);
    ~NoteCanvas() override;

    // The first step of ending the canvas: the open editor's final flush; after it the canvas
    // builds no editor again. Idempotent.
    void finish();

    // The body as the item page has it (none while loading or when loading failed).
    void setBody(const std::optional<QString> &markdown, bool loading);

    [[nodiscard]] NoteCanvasModel *model() const { return m_model; }

    // For tests and pictures.
    [[nodiscard]] QLineEdit *titleField() const { return m_titleField; }
    [[nodiscard]] InlineEditor *editor() const { return m_editor; }
    [[nodiscard]] CreatePaneView *createPaneView() const { return m_createView; }
    [[nodiscard]] QList<TabChip *> chipWidgets() const { return m_chips; }
    [[nodiscard]] QLabel *noticeLabel() const { return m_notice; }
    [[nodiscard]] QLabel *failedLabel() const { return m_failed; }
    [[nodiscard]] QWidget *progress() const { return m_progress; }
    [[nodiscard]] EditorRail *rail() const { return m_rail; }
    [[nodiscard]] QMessageBox *deleteDialog() const { return m_deleteDialog; }
    [[nodiscard]] QWidget *folderOverlay() const;
    [[nodiscard]] ItemMetaStrip *metaStrip() const { return m_metaStrip; }
    [[nodiscard]] QWidget *surface() const { return m_surface; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildSurface();
    void renderFace();
    void renderChips();
    void renderTab();
    void dropTabContent();
    void showRail(bool shown);
    void presentDeleteDialog();
    void showFolderMenu(bool open);
    void followListedItem();
    void placeOverlays();
    void onNotification(const QString &name, const QVariantMap &info);

    NoteCanvasServices m_services;
    NoteCanvasModel *m_model;
    QStackedLayout *m_faces = nullptr;
    QWidget *m_progress = nullptr;
    QLabel *m_failed = nullptr;
    QWidget *m_surface = nullptr;
    QScrollArea *m_scroll = nullptr;
    ItemMetaStrip *m_metaStrip = nullptr;
    QLineEdit *m_titleField = nullptr;
    QHBoxLayout *m_actionRow = nullptr;
    QHBoxLayout *m_tabRow = nullptr;
    ChatChip *m_chatChip = nullptr;
    QList<TabChip *> m_chips;
    QLabel *m_notice = nullptr;
    QVBoxLayout *m_content = nullptr;
    QString m_editorKey;
    bool m_tabBuilt = false;
    InlineEditor *m_editor = nullptr;
    CreatePaneView *m_createView = nullptr;
    EditorRail *m_rail = nullptr;
    QPointer<QMessageBox> m_deleteDialog;
    NoteCanvasFolderOverlay *m_folderOverlay = nullptr;
    bool m_syncingTitle = false;
    bool m_finished = false;
};

} // namespace quillary
