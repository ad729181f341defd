#pragma once

#include "api/ItemNote.h"
#include "api/LibraryItem.h"
#include "platform/CancelToken.h"
#include "store/SyncRefusal.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace quillary {

class APIClient;
class Clock;
class LibraryStore;
class AppModel;
class NoteBirth;
class NotificationBus;

// The text of the notice line for a sync refusal.
[[nodiscard]] QString noteCanvasNoticeText(const SyncRefusal &refusal);

// What the note canvas does with its editors' saves: local store first, then the service;
// the save whisper and the sync notice of the tab row; the item's child notes; the birth of
// the unsaved tab's note; and the note's final state for the app model. Main thread only; its
// tasks hold it by QPointer and drop their results once it is gone.
//
// The unsaved tab's note is created once: overlapping saves wait for the running creation
// and then send their newer text to the new id, and a creation tried again (after a refusal)
// carries the same client id, so the service and the queue see one note.
class NoteCanvasSaving : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kWhisperMs = 1600;
    static constexpr qint64 kNoticeMs = 8000;

    struct Services {
        AppModel *model = nullptr;
        APIClient *api = nullptr;
        std::function<LibraryStore *()> store;
        NoteBirth *noteBirth = nullptr;
        Clock *clock = nullptr;
        // Where the agent refresh tells open editors of changed notes. Empty: the shared bus.
        NotificationBus *bus = nullptr;
        // The main note's save; true when it reached the service, was queued or had nothing
        // to send. Empty: the app model's saveNoteText.
        std::function<QCoro::Task<bool>(QString noteId, QString text)> saveMainNote;
    };

    NoteCanvasSaving(LibraryItem item, Services services, QObject *parent = nullptr);
    ~NoteCanvasSaving() override;

    [[nodiscard]] const LibraryItem &item() const { return m_item; }
    [[nodiscard]] const std::optional<QString> &saveWhisper() const { return m_whisper; }
    [[nodiscard]] const std::optional<SyncRefusal> &conflictNotice() const { return m_notice; }
    // The notice, else the whisper, else one space (which keeps the line's height).
    [[nodiscard]] QString noticeLine() const;
    [[nodiscard]] const QList<ItemNote> &childNotes() const { return m_childNotes; }
    // The main note's text as last typed this visit; none before the first edit.
    [[nodiscard]] const std::optional<QString> &liveBody() const { return m_liveBody; }
    [[nodiscard]] const std::optional<QString> &draftId() const { return currentDraft().id; }
    [[nodiscard]] bool draftCreating() const { return currentDraft().creating; }
    [[nodiscard]] int draftGeneration() const { return m_generation; }
    [[nodiscard]] bool editedThisVisit() const { return m_edited; }

    // A new unsaved tab: its note is unborn.
    void openDraftTab();

    // The main note's editor.
    void mainLocalChange(const QString &text);
    void mainSave(const QString &text);
    void mainFlush(const QString &text, bool changed);
    void mainServerReplaced(const SyncRefusal &refusal);

    // A child note's editor.
    void childLocalChange(const QString &noteId, const QString &text);
    void childSave(const QString &noteId, const QString &text);
    void childFlush(const QString &noteId, const QString &text, bool changed);

    // The unsaved tab's editor, made under the given draftGeneration (the current one when
    // none is given).
    void draftSave(const QString &text, std::optional<int> generation = std::nullopt);
    void draftFlush(const QString &text, bool changed, std::optional<int> generation = std::nullopt);

    // The Create pane made a document: the list is reloaded, then that tab opens.
    void createdDocument(const QString &outputId);

    // Refreshes childNotes: the local copy while the list is empty, then the service's.
    QCoro::Task<void> loadChildNotes();

    // A note made on this computer that the service does not know yet is committed now (the
    // Create pane and a new tab need the item to exist there).
    void commitBornNote();
    // The same, once the note has text that is not blank (the title counts as text).
    void commitBornNoteIfNotBlank(const QString &text);
    // The title was changed by the user during this visit.
    void markEdited() { m_edited = true; }

    // Deletes a child note (failures dropped), then reloads the list.
    void deleteChildNote(const QString &noteId);

    // The library agent changed the library: the list is reloaded and every open editor of a
    // listed note whose text changed is told, quietly.
    void refreshAfterAgent();

    // The note's final state for the app model; title is the title field's text and
    // markdown the text the page loaded.
    void settleNote(const QString &title, const std::optional<QString> &markdown);

Q_SIGNALS:
    void noticeLineChanged(const QString &line);
    void childNotesChanged();
    // The main note's text changed in its editor (liveBody has it).
    void mainTextChanged();
    void openChildTab(const QString &noteId);
    // A save of the unsaved tab ended (tests wait for it).
    void draftSaveFinished();
    void mainSaveFinished(bool ok);
    // The main note's final flush ended (tests wait for it).
    void mainFlushFinished();
    // The deletion's request ended; the reload follows.
    void childNoteDeleted(const QString &noteId);
    void childDeleteFinished();
    void agentRefreshFinished();

private:
    friend struct NoteCanvasSavingAccess;
    // The session the page was opened in has ended (signed out): nothing more is sent or
    // fetched for it.
    [[nodiscard]] bool sessionEnded() const;
    // The note was made here and the service does not have it yet.
    [[nodiscard]] bool creationOnItsWay() const;
    void startClearing(qint64 ms, bool notice);
    void cancelClearing();
    void publishLine();
    QString draftClientId(int generation);

    LibraryItem m_item;
    Services m_services;
    std::optional<QString> m_whisper;
    std::optional<SyncRefusal> m_notice;
    int m_clearTimer = 0;
    QList<ItemNote> m_childNotes;
    // One unsaved tab's note. Each tab keeps its own, so the final save of a tab's editor,
    // which comes after "New tab +" has started the next tab, still goes to its own note.
    struct DraftTab {
        std::optional<QString> id;
        bool creating = false;
        // The client id of the tab's note, kept across a failed creation.
        std::optional<QString> clientId;
        // The newest text saved while the creation ran, sent to the new id once it is known.
        std::optional<QString> waitingText;
        bool waitingFinal = false;
    };
    DraftTab &draftTab(int generation) { return m_draftTabs[generation]; }
    [[nodiscard]] const DraftTab &currentDraft() const;

    QHash<int, DraftTab> m_draftTabs;
    int m_generation = 0;
    std::optional<QString> m_liveBody;
    bool m_edited = false;
    // Stops the reads of the child notes when the canvas goes: a page left holds no connection.
    CancelSource m_reads;
    bool m_serverReplaced = false;
    quint64 m_session = 0;
    QString m_lastLine = QStringLiteral(" ");
};

} // namespace quillary
