#pragma once

#include "api/ItemNote.h"
#include "api/LibraryItem.h"
#include "item/NoteCanvasSaving.h"

#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QVariant>

#include <optional>

namespace quillary {

class CreatePaneModel;

// The tab of the note canvas on screen.
struct NoteCanvasTab {
    enum class Kind { main, child, draft, createDoc };
    Kind kind = Kind::main;
    // Only for child: the note's id.
    QString noteId;

    static NoteCanvasTab main() { return {}; }
    static NoteCanvasTab child(QString id) { return {Kind::child, std::move(id)}; }
    static NoteCanvasTab draft() { return {Kind::draft, {}}; }
    static NoteCanvasTab createDoc() { return {Kind::createDoc, {}}; }
    bool operator==(const NoteCanvasTab &other) const
    {
        return kind == other.kind && (kind != Kind::child || noteId == other.noteId);
    }
};

// One chip of the canvas's two rows: row 0 holds "Create +" and "New tab +", row 1 the main
// note and the child notes.
struct NoteCanvasChip {
    enum class Action { main, child, create, newTab };
    QString label;
    Action action = Action::main;
    QString noteId;
    bool active = false;
    bool tinted = false;
    bool deletable = false;
    int row = 1;
    bool operator==(const NoteCanvasChip &) const = default;
};

// The main tab's label: the plain text of the body's first non-blank line, else "Note".
[[nodiscard]] QString noteCanvasMainTabLabel(const std::optional<QString> &markdown);

// The chips in the order they show; child notes newest first (sorted on a copy).
[[nodiscard]] QList<NoteCanvasChip> noteCanvasChips(const std::optional<QString> &markdown, const QList<ItemNote> &childNotes,
                                                    const NoteCanvasTab &tab, const std::optional<QString> &draftId,
                                                    bool botAvailable);

// Where the folder move panel's top-left corner goes: under the folder button, its right edge
// on the button's, but never closer than 16 points to the area's right edge.
[[nodiscard]] QPoint noteCanvasFolderPanelOrigin(int buttonMaxX, int buttonMaxY, int areaWidth);

// The note canvas of a notes item as state: the face, the selected tab, the title field with
// its local draft and delayed commit, focus requests, the delete confirmation, the folder
// menu, and (through NoteCanvasSaving) the saves of every editor. The widget renders it and
// forwards user actions. Main thread only.
//
// A title edit that is abandoned (typed back to the reference title, or left empty) removes
// its pending draft, so the queue never rebuilds it into a rename after a restart.
class NoteCanvasModel : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kTitlePauseMs = 400;

    enum class Face { surface, loading, failed };

    NoteCanvasModel(LibraryItem item, NoteCanvasSaving::Services services, QObject *parent = nullptr);
    ~NoteCanvasModel() override;

    [[nodiscard]] const LibraryItem &item() const { return m_saving->item(); }
    [[nodiscard]] NoteCanvasSaving *saving() const { return m_saving; }
    [[nodiscard]] AppModel *model() const { return m_services.model; }

    // The body as the item page loaded it.
    void setBody(const std::optional<QString> &markdown, bool loading);
    [[nodiscard]] const std::optional<QString> &markdown() const { return m_markdown; }
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] Face face() const;
    [[nodiscard]] QString mainTabLabel() const { return m_mainTabLabel; }
    [[nodiscard]] QList<NoteCanvasChip> chips() const;
    [[nodiscard]] bool botAvailable() const;
    [[nodiscard]] bool isPinned() const;
    // The item as the library lists it now (its folder after a move, its pin), else as the page
    // opened it.
    [[nodiscard]] LibraryItem listedItem() const;

    // --- Tabs ---
    [[nodiscard]] const NoteCanvasTab &tab() const { return m_tab; }
    [[nodiscard]] int draftGeneration() const { return m_saving->draftGeneration(); }
    // The identity of the editor the selected tab shows; a new key is a new editor.
    [[nodiscard]] QString editorKey() const;
    // The child note the child tab shows, when the list holds it.
    [[nodiscard]] std::optional<ItemNote> shownChild() const;
    // A child note's text to open with: its pending local draft, else its text.
    [[nodiscard]] QString childInitialText(const ItemNote &note) const;
    void openMain();
    void openChild(const QString &noteId);
    void openCreateTab();
    void openDraftTab();
    void pressChip(const NoteCanvasChip &chip);
    // The Create pane's model for the createDoc tab; a new one for each new pane.
    CreatePaneModel *createPane();

    // --- Title ---
    [[nodiscard]] const QString &title() const { return m_title; }
    [[nodiscard]] const QString &initialTitle() const { return m_initialTitle; }
    [[nodiscard]] bool titleSavePending() const { return m_titleTimer != 0; }
    void loadTitles();
    // Every change of the field's text.
    void setTitle(const QString &text);
    void commitTitle();
    // Return in the field: commit, then focus goes into the main note.
    void submitTitle();
    // The field left the screen: the pause is cut short.
    void titleDisappeared();

    // --- Focus, folder menu, deletion ---
    [[nodiscard]] int bodyFocusRequest() const { return m_bodyFocusRequest; }
    [[nodiscard]] bool editorFocused() const { return m_editorFocused; }
    void setEditorFocused(bool focused);
    [[nodiscard]] bool folderMenuOpen() const { return m_folderMenuOpen; }
    void setFolderMenuOpen(bool open);
    [[nodiscard]] const std::optional<ItemNote> &deleteChild() const { return m_deleteChild; }
    void requestDelete(const QString &noteId);
    void cancelDelete();
    void confirmDelete();

    // --- Lifecycle ---
    // The canvas came on screen: titles, then the child notes.
    void appear();
    // The canvas left the screen: settles the note unless it is still the open library page.
    void disappear();
    void applicationWillTerminate();
    // "QuillaryBotChangedLibrary" with its object.
    void botChangedLibrary(const QVariant &object);

Q_SIGNALS:
    void bodyChanged();
    void tabChanged();
    void chipsChanged();
    void titleChanged(const QString &title);
    void bodyFocusRequested(int request);
    void editorFocusChanged(bool focused);
    void folderMenuChanged(bool open);
    void deleteChildChanged();
    // A rename handed to the service ended, sent or queued (only while this object lives).
    void renameFinished(const QString &title);
    // The library's rows changed: listedItem() and isPinned() may say otherwise now.
    void listedRowsChanged();

private:
    // The library lists the item under a new title (its first line once its text is saved, or
    // a rename elsewhere): a field the user has not changed shows it.
    void followListedTitle();
    void writeTitleDraft(const QString &text);
    void dropTitleDraft();
    void cancelTitlePause();
    void setTab(const NoteCanvasTab &tab);
    LibraryStore *store() const;

    NoteCanvasSaving::Services m_services;
    NoteCanvasSaving *m_saving;
    std::optional<QString> m_markdown;
    QString m_mainTabLabel = noteCanvasMainTabLabel(std::nullopt);
    bool m_loading = true;
    NoteCanvasTab m_tab;
    QString m_title;
    QString m_initialTitle;
    int m_titleTimer = 0;
    bool m_loadingTitle = false;
    int m_bodyFocusRequest = 0;
    bool m_editorFocused = false;
    bool m_folderMenuOpen = false;
    std::optional<ItemNote> m_deleteChild;
    CreatePaneModel *m_createPane = nullptr;
};

} // namespace quillary
