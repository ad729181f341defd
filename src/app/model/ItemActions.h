#pragma once

#include "api/Folder.h"
#include "api/LibraryItem.h"
#include "app/model/AppModelServices.h"
#include "platform/CancelToken.h"
#include "store/ItemTrash.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

namespace quillary {

class LibraryModel;
class Navigation;
class SessionState;

// The item, note and folder actions. Item actions change the library list first and then
// tell the service; the API client queues the writes it can retry offline and returns
// normally, so the change stays. Any other failure of an item action reloads the first page
// so the service's state replaces the optimistic one. Folder actions hand errors to the
// caller. A quota cap refusal sets the navigation's refusal notice. It holds no state of its
// own: what it changes is the list's and the navigation's, and they announce it.
class ItemActions : public QObject {
    Q_OBJECT
public:
    ItemActions(AppModelServices services, SessionState &session, Navigation &navigation, LibraryModel &library,
                QObject *parent = nullptr);

    // A new empty note in the current folder, selected but not listed until it gets text.
    QCoro::Task<void> createNote();
    // A note from the capture panel, committed at once and saved in the background; its id,
    // none for a blank text.
    QCoro::Task<std::optional<QString>> saveQuickNote(QString text);
    // Commits a new note and saves a note's text; false when the save failed.
    QCoro::Task<bool> saveNoteText(QString noteId, QString markdown);
    // Commits a new note and, with save, saves the text as final and reloads.
    QCoro::Task<void> finishNoteText(QString noteId, QString markdown, bool save);
    // Counts a save from its start to its end: a note's text here, an item's new title where
    // the page that typed it sends it.
    class NoteSaveRun {
    public:
        explicit NoteSaveRun(ItemActions *actions);
        ~NoteSaveRun();
        NoteSaveRun(const NoteSaveRun &) = delete;
        NoteSaveRun &operator=(const NoteSaveRun &) = delete;

    private:
        QPointer<ItemActions> m_actions;
    };
    // Ends when no counted save is running any more (the final saves and renames of pages that
    // finished have reached the store and the service, or failed).
    QCoro::Task<void> settleNoteSaves();
    // The same, waiting at most bound: true when none is running any more.
    QCoro::Task<bool> settleNoteSaves(std::chrono::milliseconds bound);
    [[nodiscard]] int noteSavesRunning() const { return m_noteSavesRunning; }
    // Commits a note that got content, or discards one that became empty.
    QCoro::Task<void> applyNoteChange(QString noteId, QString body, std::optional<QString> title, int childCount,
                                      bool edited);
    // The item's source text for editing; none when it cannot be had.
    // The cancel token stops the service's read (a page left before it answered).
    QCoro::Task<std::optional<QString>> loadItemSource(LibraryItem row, CancelToken cancel = {});
    // Item actions: the lists change first; a write the client queues offline keeps the
    // change, any other failure reloads the first page (a quota cap also sets the notice).
    QCoro::Task<void> togglePin(LibraryItem row, bool pinned);
    QCoro::Task<void> deleteItem(LibraryItem row, bool permanent);
    QCoro::Task<ItemTrash::RestoreOutcome> restoreItem(LibraryItem row);
    // Folder actions hand the failure of their main request to the caller (a quota cap also
    // sets the notice); a failed refresh of the folder list afterwards is dropped.
    QCoro::Task<void> createFolder(QString name, std::optional<QString> parentId);
    QCoro::Task<void> renameFolder(Folder folder, QString name);
    QCoro::Task<void> deleteFolder(Folder folder);

Q_SIGNALS:
    // The last running counted save ended.
    void noteSavesSettled();
    // A new note was asked for; its page is about to be made.
    void noteCreationStarted(const QString &noteId);

private:
    // Opening the item chat commits a selected note that is still a draft.
    void itemChatOpenDidSet(bool old);
    QCoro::Task<void> commitSelectedDraft(QString noteId, quint64 generation);
    QCoro::Task<void> finishQuickNote(QString noteId, QString text);
    // What a save of a note's text goes on to do once NoteBirth has decided.
    enum class TextTurn { send, skip, sessionGone };
    // Asks NoteBirth about this save of the note's text and lists the note it gave birth to.
    QCoro::Task<TextTurn> decideNoteText(QString noteId, QString markdown, quint64 generation);
    // The final save of a text already decided, then a reload that keeps the local rows.
    QCoro::Task<void> sendFinalNoteText(QString noteId, QString markdown);
    // Sets the refusal notice when the failure is a quota cap refusal.
    void noteRefusal(const std::exception_ptr &error);
    QCoro::Task<void> reloadAfterFailure(quint64 generation);
    // Sends an optimistic item change under its queue key. A failure the client queued keeps
    // the change; any other failure notes a refusal, undoes what the change kept beside the rows
    // (when given: the library's count, the Trash record) and reloads the first page.
    QCoro::Task<void> sendItemChange(QString key, std::function<QCoro::Task<void>()> send, quint64 generation,
                                     std::function<void()> undo = {});
    QCoro::Task<void> refreshFolderList(quint64 generation);
    // Awaits a folder change already sent, notes a refusal, then refreshes the folder list.
    QCoro::Task<void> finishFolderChange(QCoro::Task<void> request);
    quint64 generation() const;
    QDateTime now() const;
    bool sameSession(quint64 generation) const;

    AppModelServices m_services;
    int m_noteSavesRunning = 0;
    SessionState &m_session;
    Navigation &m_navigation;
    LibraryModel &m_library;
};

} // namespace quillary
