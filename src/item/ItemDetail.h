#pragma once

#include "api/LibraryItem.h"
#include "app/ui/FinishingPage.h"
#include "item/ItemPageState.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace quillary {

class CornerPanelShare;
class CreatePaneModel;
class EditableItemTitle;
class FolderMovePanelState;
class EditorRail;
class FolderMovePanelView;
class InlineEditor;
class ItemMetaStrip;
class ItemCornerToggle;
class ItemStatusPanel;
class ItemTabStrip;
class ItemTapCatcher;
class CornerPanel;
class CreatePaneView;
class EditableItemTitleView;
class AppModel;
class SourceTab;
class MarkdownText;
struct ItemTabChip;

// The page of one library item: meta line, editable title, media header, tab strip and tab
// content in a scrolling reader column, with the corner toggle and its export and share panel
// in the top trailing corner. The library shows one per selected item and makes a new one when the
// selection changes, so no state of one item reaches another's page.
class ItemDetail : public QWidget, public FinishingPage {
    Q_OBJECT
public:
    ItemDetail(const LibraryItem &item, AppModel *model, QWidget *parent = nullptr);
    // For tests and benchmarks: the page over given services, without an app model.
    ItemDetail(const LibraryItem &item, ItemPageServices services, QWidget *parent = nullptr);
    ~ItemDetail() override;

    // Ends the page's work: the title's pending change and the open editors' final flushes,
    // then it stops listening to its models and its state's loads end.
    void finish() override;

    const std::shared_ptr<ItemPageState> &state() const { return m_state; }
    // Starts the page's load; done once, when the page is first shown.
    void startLoading();
    SourceTab *sourceTab() const { return m_sourceTab; }
    // The media header: the shared player's inline view, or the poster without a player.
    QWidget *mediaHeader() const { return m_media; }
    EditableItemTitleView *titleField() const { return m_titleView; }
    ItemCornerToggle *cornerToggle() const { return m_cornerToggle; }
    CornerPanel *cornerPanel() const { return m_cornerPanel; }
    CornerPanelShare *cornerShare() const { return m_cornerShare; }
    CreatePaneView *createPane() const { return m_createPane; }
    ItemMetaStrip *metaStrip() const { return m_metaStrip; }
    FolderMovePanelView *folderPanel() const { return m_folderPanel; }
    EditorRail *editorRail() const { return m_rail; }
    // The item chat panel while the item chat is open (null while closed or leaving).
    QWidget *itemChatPanel() const { return m_chatPanel; }
    void setCornerOpen(bool open);
    void setFolderMenuOpen(bool open);

    // The delete confirmation's title for a document of this kind.
    static QString deleteConfirmationTitle(const std::optional<QString> &kind);
    // The transcript alert's message: why the item has no transcript yet.
    static QString transcriptDialogMessage(const ItemPageState &state);

    // The library's hook: the page for an item, in the detail pane.
    static QWidget *create(const LibraryItem &item, AppModel *model, QWidget *parent);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    // The player found no media for the item.
    void showMediaFailed();

private:
    // The model is known before the page is built: the title and the panels reach it.
    ItemDetail(const LibraryItem &item, ItemPageServices services, AppModel *model, QWidget *parent);
    void build();
    void renderPage();
    void renderContent();
    void onChip(const ItemTabChip &chip);
    void onDelete(const QString &documentId);
    void showTranscriptPrompt();
    void dropEditor();
    void stopListening();
    QString contentKey() const;
    void buildMediaHeader(QWidget *column, QVBoxLayout *blocks);
    void reportInlineVisibility();
    void placeOverlays();
    void syncItemChat();
    [[nodiscard]] bool botAvailable() const;
    void placeItemChat();
    void setEditorFocused(bool focused);
    void followModel();
    void exportMarkdown();
    // Runs to its end even when the page goes: the tab returns to the summary when the deleted
    // note was on show, a deleted summary refreshes the item, and the documents reload.
    static QCoro::Task<void> deleteDocument(std::shared_ptr<ItemPageState> page, APIClient *api, QString documentId,
                                            bool summary);

    std::shared_ptr<ItemPageState> m_state;
    QPointer<AppModel> m_model;
    bool m_loadStarted = false;
    bool m_finished = false;

    QScrollArea *m_scroll = nullptr;
    QWidget *m_pane = nullptr;
    QLabel *m_meta = nullptr;
    ItemMetaStrip *m_metaStrip = nullptr;
    EditorRail *m_rail = nullptr;
    ItemTapCatcher *m_folderCatcher = nullptr;
    FolderMovePanelView *m_folderPanel = nullptr;
    FolderMovePanelState *m_folderState = nullptr;
    QLabel *m_title = nullptr;
    EditableItemTitle *m_titleModel = nullptr;
    EditableItemTitleView *m_titleView = nullptr;
    QLabel *m_sourceLink = nullptr;
    QWidget *m_media = nullptr;
    QLabel *m_mediaFailed = nullptr;
    bool m_mediaFromPlayer = false;
    ItemTabStrip *m_strip = nullptr;
    QVBoxLayout *m_content = nullptr;
    ItemStatusPanel *m_status = nullptr;
    MarkdownText *m_reader = nullptr;
    QLabel *m_draftError = nullptr;
    InlineEditor *m_editor = nullptr;
    SourceTab *m_sourceTab = nullptr;
    CreatePaneView *m_createPane = nullptr;
    // The Create pane's state; kept while its document streams in, also after the tab is left.
    QPointer<CreatePaneModel> m_createModel;
    QString m_contentKey;

    ItemCornerToggle *m_cornerToggle = nullptr;
    ItemTapCatcher *m_cornerCatcher = nullptr;
    CornerPanel *m_cornerPanel = nullptr;
    CornerPanelShare *m_cornerShare = nullptr;

    // The chat panel in a host that carries its shadow; the panel itself carries the fade.
    QWidget *m_chatHost = nullptr;
    QPointer<QWidget> m_chatPanel;
};

} // namespace quillary
