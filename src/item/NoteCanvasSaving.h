#pragma once

#include "api/ItemNote.h"
#include "api/LibraryItem.h"
#include "store/SyncRefusal.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace quillary {

class APIClient;
class Clock;
class LibraryStore;
class MacModel;
class NoteBirth;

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
        MacModel *model = nullptr;
        APIClient *api = nullptr;
        std::function<LibraryStore *()> store;
        NoteBirth *noteBirth = nullptr;
        Clock *clock = nullptr;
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
    [[nodiscard]] const std::optional<QString> &draftId() const { return m_draftId; }
    [[nodiscard]] bool draftCreating() const { return m_creating; }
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

    // The unsaved tab's editor.
    void draftSave(const QString &text);
    void draftFlush(const QString &text, bool changed);

    // The Create pane made a document: the list is reloaded, then that tab opens.
    void createdDocument(const QString &outputId);

    // Refreshes childNotes: the local copy while the list is empty, then the service's.
    QCoro::Task<void> loadChildNotes();

    // The note's final state for the app model; title is the title field's text and
    // markdown the text the page loaded.
    void settleNote(const QString &title, const std::optional<QString> &markdown);

Q_SIGNALS:
    void noticeLineChanged(const QString &line);
    void childNotesChanged();
    void openChildTab(const QString &noteId);
    // A save of the unsaved tab ended (tests wait for it).
    void draftSaveFinished();
    void mainSaveFinished(bool ok);

private:
    friend struct NoteCanvasSavingAccess;
    void startClearing(qint64 ms, bool notice);
    void cancelClearing();
    void publishLine();
    QString draftClientId();

    LibraryItem m_item;
    Services m_services;
    std::optional<QString> m_whisper;
    std::optional<SyncRefusal> m_notice;
    int m_clearTimer = 0;
    QList<ItemNote> m_childNotes;
    std::optional<QString> m_draftId;
    bool m_creating = false;
    // The client id of the unsaved tab's note, kept across a failed creation of this tab.
    std::optional<QString> m_draftClientId;
    // The newest text saved while the creation ran, sent to the new id once it is known.
    std::optional<QString> m_waitingText;
    bool m_waitingFinal = false;
    int m_generation = 0;
    std::optional<QString> m_liveBody;
    bool m_edited = false;
    bool m_serverReplaced = false;
    QString m_lastLine = QStringLiteral(" ");
};

} // namespace quillary
