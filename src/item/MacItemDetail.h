#pragma once

#include "api/LibraryItem.h"
#include "item/ItemPageState.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace quillary {

class ItemStatusPanel;
class ItemTabStrip;
class MacDocumentEditor;
class MacModel;
class MacSourceTab;
class MarkdownText;
struct ItemTabChip;

// The page of one library item: meta line, title, media poster, tab strip and tab content in a
// scrolling reader column. The library shows one per selected item and makes a new one when the
// selection changes, so no state of one item reaches another's page.
class MacItemDetail : public QWidget {
    Q_OBJECT
public:
    MacItemDetail(const LibraryItem &item, MacModel *model, QWidget *parent = nullptr);
    // For tests and benchmarks: the page over given services, without an app model.
    MacItemDetail(const LibraryItem &item, ItemPageServices services, QWidget *parent = nullptr);
    ~MacItemDetail() override;

    const std::shared_ptr<ItemPageState> &state() const { return m_state; }
    // Starts the page's load; done once, when the page is first shown.
    void startLoading();
    MacSourceTab *sourceTab() const { return m_sourceTab; }

    // The library's hook: the page for an item, in the detail pane.
    static QWidget *create(const LibraryItem &item, MacModel *model, QWidget *parent);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void build();
    void renderPage();
    void renderContent();
    void onChip(const ItemTabChip &chip);
    void onDelete(const QString &documentId);
    void showTranscriptPrompt();
    void dropEditor();
    QString contentKey() const;

    std::shared_ptr<ItemPageState> m_state;
    QPointer<MacModel> m_model;
    bool m_loadStarted = false;

    QScrollArea *m_scroll = nullptr;
    QLabel *m_meta = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_sourceLink = nullptr;
    QWidget *m_poster = nullptr;
    ItemTabStrip *m_strip = nullptr;
    QVBoxLayout *m_content = nullptr;
    ItemStatusPanel *m_status = nullptr;
    MarkdownText *m_reader = nullptr;
    QLabel *m_draftError = nullptr;
    MacDocumentEditor *m_editor = nullptr;
    MacSourceTab *m_sourceTab = nullptr;
    QWidget *m_placeholder = nullptr;
    QString m_contentKey;
};

} // namespace quillary
