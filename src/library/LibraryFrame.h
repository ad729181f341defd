#pragma once

#include "app/ui/FinishingPage.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QMenu;

namespace quillary {

class FoldersPanel;
class LibraryList;
class AppModel;
struct LibraryItem;
class LibraryGlyphButton;

// The library page: the folders panel while open, the list pane with its resize handle (or
// the collapsed strip), and the detail pane with the selected item, the page of an item in
// Trash, or the empty state; the round creation button over the bottom-right corner. It owns
// no library data. The list's width and its collapsed state are the user defaults
// "libraryListWidth" and "libraryListCollapsed", written at every change.
class LibraryFrame : public QWidget, public FinishingPage {
    Q_OBJECT
public:
    static constexpr int kHandleWidth = 9;
    static constexpr int kStripWidth = 36;

    explicit LibraryFrame(AppModel *model, QWidget *parent = nullptr);
    // Stops listening to the models before the children go.
    ~LibraryFrame() override;

    // Finishes the page on show in the detail pane (its editors flush while this frame still
    // follows the list), then the frame stops listening to its models.
    void finish() override;

    // Makes the page of a selected item. The window installs the item area's page, which this
    // area cannot link; without one the pane shows the item's title and kind.
    using ItemPageFactory = std::function<QWidget *(const LibraryItem &, AppModel *, QWidget *)>;
    static void setItemPageFactory(ItemPageFactory factory);

    LibraryList *list() const { return m_list; }
    FoldersPanel *foldersPanel() const { return m_folders; }
    QWidget *resizeHandle() const { return m_handle; }
    QWidget *collapsedStrip() const { return m_strip; }
    QWidget *detail() const { return m_detail; }
    // "trash:<id>", "<id>", or "empty" for what the detail pane shows.
    const QString &detailKey() const { return m_detailKey; }
    QWidget *creationButton() const { return m_create; }

    double listWidth() const;
    bool listCollapsed() const;
    bool listShown() const;
    bool foldersOpen() const { return m_folders != nullptr; }

    void toggleFolders();
    void collapseList();
    void showList();
    // The "Search Library" command arrived while another page was shown.
    void focusSearch();

    // The resize drag, as the handle reports it: a translation from where it began; the end.
    void dragHandle(double translation);
    void endHandleDrag();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void sync();
    void syncDetail();
    void stopListening();
    void layoutParts();
    void setDefault(const QString &key, const QVariant &value);
    void openCreationMenu();

    QPointer<AppModel> m_model;
    LibraryList *m_list = nullptr;
    QWidget *m_handle = nullptr;
    QWidget *m_strip = nullptr;
    FoldersPanel *m_folders = nullptr;
    QWidget *m_detail = nullptr;
    QString m_detailKey;
    QWidget *m_create = nullptr;
    std::optional<double> m_dragBaseWidth;
    bool m_itemChatOpen = false;
    bool m_finished = false;
    // Without user defaults (a model made for a test) the two values live here.
    double m_localWidth = 360;
    bool m_localCollapsed = false;
};

} // namespace quillary
