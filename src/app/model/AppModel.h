#pragma once

#include "api/Folder.h"
#include "api/LibraryItem.h"
#include "api/MeUsage.h"
#include "api/QuotaRefusals.h"
#include "api/TranscriptionMinutes.h"
#include "store/ItemTrash.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace quillary {

class APIClient;
class Clock;
class ItemTrash;
class LibraryStore;
class NoteBirth;
class NotificationBus;
struct DeepLink;
class OpQueue;
class UserDefaults;

// A save or recording that the service refused for a quota, as the save bar shows it.
struct SaveRefusalNotice {
    QString message;
    bool operator==(const SaveRefusalNotice &) const = default;
};

// The one model of the main window: it routes every user action (session phase, navigation,
// the library list and its actions, sign-in and sign-out) and publishes its state by signals.
//
// Every published field has a getter; a change of any of them emits stateChanged() once the
// new value is stored (setPublished() does both). Every task of the model notes
// sessionGeneration() when it starts and drops its results when the generation moved on:
// a sign-out, an expiry or a new sign-in in between means the results belong to another session.
class AppModel : public QObject {
    Q_OBJECT
public:
    // What the model works with; the app passes the shared instances, tests their own.
    struct Services {
        APIClient *api = nullptr;
        // The local store can be missing (it failed to open), so it is asked for each time.
        std::function<LibraryStore *()> store;
        OpQueue *queue = nullptr;
        ItemTrash *trash = nullptr;
        NoteBirth *noteBirth = nullptr;
        NotificationBus *bus = nullptr;
        Clock *clock = nullptr;
        UserDefaults *defaults = nullptr;

        // One library sync run; without force it skips itself when the last run was recent.
        // Never throws.
        std::function<QCoro::Task<void>(bool force)> syncLibrary;
        // Whether the signed-in account must go through the sign-up screens first; throws when
        // it cannot decide. Empty: the e-mail verification gate over api and defaults.
        std::function<QCoro::Task<bool>()> sessionGate;
        // Google sign-in up to the session cookie; throws CancelledError when the user closed
        // the window, any other error with its user text.
        std::function<QCoro::Task<void>()> googleSignIn;
        // Hands an "auth" link to the Google sign-in that waits for its callback; false when
        // none waits (then the link does nothing). Empty: no sign-in ever waits.
        std::function<bool(const QString &url)> googleCallback;

        // The sign-up draft files ("Signup/draft.json" and "draft-v2.json" beside it).
        struct SignupDrafts {
            // The first draft file exists (false when its folder cannot be found).
            std::function<bool()> exists;
            // Each deletes or archives its file when present; throws on a failed file operation.
            std::function<void()> remove;
            std::function<void()> removeV2;
            std::function<void()> archiveV2;
        };
        SignupDrafts signupDrafts;

        // Marks the newest release notes as seen.
        std::function<void()> markWhatsNewSeen;
    };

    enum class Phase { booting, signedOut, signedIn };
    enum class Destination { home, library, chat, map };

    // Source of the library list.
    struct Scope {
        enum class Kind { all, folder, trash };
        Kind kind = Kind::all;
        // Only for folder.
        QString folderId;

        static Scope all() { return {}; }
        static Scope folder(QString id) { return {Kind::folder, std::move(id)}; }
        static Scope trash() { return {Kind::trash, {}}; }
        bool operator==(const Scope &other) const
        {
            return kind == other.kind && (kind != Kind::folder || folderId == other.folderId);
        }
    };

    explicit AppModel(Services services, QObject *parent = nullptr);
    ~AppModel() override;

    const Services &services() const { return m_services; }
    // The bus this model posts on: its own, else the process's (also for no model at all).
    static NotificationBus &busOf(const AppModel *model);

    // --- Published state (read by every section) ---

    Phase phase() const { return m_phase; }
    const Scope &scope() const { return m_scope; }
    Destination destination() const { return m_destination; }
    // Raised on every change into or out of the signed-in phase and by every sign-out.
    quint64 sessionGeneration() const { return m_sessionGeneration; }
    bool recordStudioRequested() const { return m_recordStudioRequested; }
    bool settingsRequested() const { return m_settingsRequested; }
    bool saveBarFocusRequested() const { return m_saveBarFocusRequested; }
    const QString &sort() const { return m_sort; }
    bool itemChatOpen() const { return m_itemChatOpen; }
    const std::optional<QString> &chatOpenRequest() const { return m_chatOpenRequest; }
    const QList<Folder> &folders() const { return m_folders; }
    std::optional<int> totalItems() const { return m_totalItems; }
    const QList<LibraryItem> &pinned() const { return m_pinned; }
    const QList<LibraryItem> &items() const { return m_items; }
    const std::optional<QString> &nextCursor() const { return m_nextCursor; }
    bool loadingMore() const { return m_loadingMore; }
    bool initialLoading() const { return m_initialLoading; }
    const QString &query() const { return m_query; }
    const std::optional<QString> &selectedId() const { return m_selectedId; }
    const std::optional<QString> &signInError() const { return m_signInError; }
    const std::optional<QString> &accountEmail() const { return m_accountEmail; }
    const std::optional<QString> &accountName() const { return m_accountName; }
    const std::optional<MeUsage> &account() const { return m_account; }
    const QSet<QString> &creatingNotes() const { return m_creatingNotes; }
    const std::optional<LibraryItem> &selectedItemCache() const { return m_selectedItemCache; }
    bool needsNativeSignup() const { return m_needsNativeSignup; }
    const std::optional<SaveRefusalNotice> &saveRefusal() const { return m_saveRefusal; }

    // One-shot requests: one party sets them, the party that acts on them resets them.
    void setRecordStudioRequested(bool on) { setPublished(m_recordStudioRequested, on); }
    void setSettingsRequested(bool on) { setPublished(m_settingsRequested, on); }
    // The shell's library refresh stores the folders it fetched.
    void setFolders(QList<Folder> folders) { setPublished(m_folders, std::move(folders)); }
    void setSaveBarFocusRequested(bool on) { setPublished(m_saveBarFocusRequested, on); }
    void setChatOpenRequest(std::optional<QString> id) { setPublished(m_chatOpenRequest, std::move(id)); }
    void setSaveRefusal(std::optional<SaveRefusalNotice> notice) { setPublished(m_saveRefusal, std::move(notice)); }
    // The profile tab stores the name a successful save sent (empty stays empty).
    void setAccountName(std::optional<QString> name) { setPublished(m_accountName, std::move(name)); }

    // --- Session, start-up and navigation ---

    // Every assignment runs the phase change handler, also when the value did not change.
    void setPhase(Phase phase);
    void setNeedsNativeSignup(bool on) { setPublished(m_needsNativeSignup, on); }
    // The e-mail verification gate's way back to sign-up.
    void routeToSignup();

    // The one way to change the page the main window shows.
    void navigate(Destination destination);
    static QString destinationName(Destination destination);

    // The start-up sequence; run on every appearance of a root content.
    QCoro::Task<void> bootstrap();
    // Paints the list from the response cache or the local store when a session cookie
    // exists; never touches the network. True when something was painted.
    QCoro::Task<bool> restoreSession();
    // The deferred sign-up gate: true when the account was routed to the sign-up screens.
    QCoro::Task<bool> checkDeferredSignupGate();
    // Reloads the account usage; keeps the old values on failure. Never throws.
    QCoro::Task<void> refreshUsage();
    // Observes offline changes on the bus. Activation comes from the application itself
    // through applicationActivated().
    void installModelObservers();
    void applicationActivated();

    // True once a live answer of the service confirmed the signed-in account as the owner of
    // the local data in this run. Until then the queue stays suspended and nothing syncs.
    bool localOwnerConfirmed() const { return m_ownerConfirmed; }

    // --- Library list: pages, scope, sort, search and selection ---

    // Declared here early because start-up and sign-in call them; defined with the list.
    // Loads the first page of the current scope, sort and search; throws the request's failure.
    QCoro::Task<void> reload();
    // The same for callers with no place to show a failure: the list keeps what it holds.
    QCoro::Task<void> reloadQuietly();
    // Puts notes whose creation is still queued and that are not listed at the top of items.
    QCoro::Task<void> mergePendingNotes(std::optional<QString> folderId);
    std::optional<LibraryItem> lookupSelectedItem() const;
    // Replay, reload and throttled sync after the application became active.
    QCoro::Task<void> refreshAfterActivation();

    // Appends the next page when row is the last of items; one request at a time, failures dropped.
    QCoro::Task<void> loadNextPage(LibraryItem row);
    // The one way to change the scope: empties the search, then reloads (a failure is dropped).
    QCoro::Task<void> showScope(Scope scope);
    // Neither reloads: the library page sets the field and then awaits reload().
    void setSort(QString sort);
    void setQuery(QString query);
    // The list's own two-way selection: stores the id and, when a row is found, caches it.
    void setSelectedId(std::optional<QString> id);
    // Selects the id; an id that is not listed is fetched in the background into the cache.
    void selectItem(QString id);
    // Row updates after an edit elsewhere. Rows are matched by userItemId.
    void replaceItem(const LibraryItem &item);
    void touchItemActivity(const QString &id);
    void setItemCustomTitle(const QString &id, const QString &title);
    // The row of a note made here, created now.
    LibraryItem localNoteRow(const QString &noteId, const std::optional<QString> &folderName) const;
    std::optional<QString> folderName(const std::optional<QString> &folderId) const;
    bool botAvailable() const;
    // The account's transcription minutes; none without an account or a minutes meter.
    std::optional<TranscriptionMinutes> usageSummary() const;

private:
    QCoro::Task<void> fetchSelectedItem(QString id, quint64 generation);
    // The local rows of pending notes; empty without a store or when it cannot be read.
    QCoro::Task<QList<LibraryItem>> readLocalRows();
    // Puts the pending notes on top of items; announces the change. No await.
    void mergePendingRows(const std::optional<QString> &folderId, const QList<LibraryItem> &localRows);
    QDateTime now() const;

public:
    // --- Item, note and folder actions ---

    // The notice of the last quota cap refusal of a library action or a save; the shell
    // presents it and clears it.
    const std::optional<RefusalNotice> &refusalNotice() const { return m_refusalNotice; }
    void setRefusalNotice(std::optional<RefusalNotice> notice) { setPublished(m_refusalNotice, std::move(notice)); }
    // Every assignment runs itemChatOpenDidSet with the old value, also when it did not change.
    void setItemChatOpen(bool open);

    // A new empty note in the current folder, selected but not listed until it gets text.
    QCoro::Task<void> createNote();
    // A note from the capture panel, committed at once and saved in the background; its id,
    // none for a blank text.
    QCoro::Task<std::optional<QString>> saveQuickNote(QString text);
    // Marks the note as being created until its birth task ends; with insert, lists it on top.
    void trackNoteBirth(LibraryItem row, QCoro::Task<bool> birth, bool insert);
    // Commits a new note and saves a note's text; false when the save failed.
    QCoro::Task<bool> saveNoteText(QString noteId, QString markdown);
    // Commits a new note and, with save, saves the text as final and reloads.
    QCoro::Task<void> finishNoteText(QString noteId, QString markdown, bool save);
    void applyNoteTextToRows(const QString &noteId, const QString &markdown);
    // A reload that keeps the notes being created and the selected row listed.
    QCoro::Task<void> reloadKeepingLocalRows();
    // Commits a note that got content, or discards one that became empty.
    QCoro::Task<void> applyNoteChange(QString noteId, QString body, std::optional<QString> title, int childCount,
                                      bool edited);
    // The item's source text for editing; none when it cannot be had.
    QCoro::Task<std::optional<QString>> loadItemSource(LibraryItem row);
    // Item actions: the lists change first; a write the client queues offline keeps the
    // change, any other failure reloads the first page (a quota cap also sets refusalNotice).
    QCoro::Task<void> togglePin(LibraryItem row, bool pinned);
    QCoro::Task<void> deleteItem(LibraryItem row, bool permanent);
    QCoro::Task<ItemTrash::RestoreOutcome> restoreItem(LibraryItem row);
    // Folder actions hand the failure of their main request to the caller (a quota cap also
    // sets refusalNotice); a failed refresh of the folder list afterwards is dropped.
    QCoro::Task<void> createFolder(QString name, std::optional<QString> parentId);
    QCoro::Task<void> renameFolder(Folder folder, QString name);
    QCoro::Task<void> deleteFolder(Folder folder);

private:
    void itemChatOpenDidSet(bool old);
    QCoro::Task<void> commitSelectedDraft(QString noteId, quint64 generation);
    QCoro::Task<void> waitForBirth(QString noteId, QCoro::Task<bool> birth, quint64 generation);
    QCoro::Task<void> finishQuickNote(QString noteId, QString text);
    // Removes the note's rows, its creating mark and the selection of it.
    void dropNoteRows(const QString &noteId);
    // Sets refusalNotice when the failure is a quota cap refusal.
    void noteRefusal(const std::exception_ptr &error);
    QCoro::Task<void> reloadAfterFailure(quint64 generation);
    // Sends an optimistic item change under its queue key. A failure the client queued keeps
    // the change; any other failure notes a refusal and reloads the first page.
    QCoro::Task<void> sendItemChange(QString key, std::function<QCoro::Task<void>()> send, quint64 generation);
    QCoro::Task<void> refreshFolderList(quint64 generation);
    // Awaits a folder change already sent, notes a refusal, then refreshes the folder list.
    QCoro::Task<void> finishFolderChange(QCoro::Task<void> request);

    std::optional<RefusalNotice> m_refusalNotice;

public:
    // --- Sign-in, sign-out and the local data wipe ---

    static constexpr auto kSessionGateKey = "quillary.signup.v2.sessionGate";
    static constexpr auto kWrongCredentialsText = "Sign-in failed. Check your email and password.";
    // A sign-in that failed for no reason of the credentials or the connection that has a
    // text of its own.
    static constexpr auto kSignInFailedText = "Sign-in failed. Try again.";

    // Never throw: the outcome is in phase(), needsNativeSignup() and signInError().
    QCoro::Task<void> signIn(QString email, QString password);
    QCoro::Task<void> signInWithGoogle();
    // The end of a native sign-up for the account it created; throws the first failure.
    QCoro::Task<void> finishNativeSignup(QUuid accountId);
    void signOut();
    // Wipes the response cache, the queue, the notes born here, the local store and the kept
    // media for another account. Never throws.
    static QCoro::Task<void> clearLocalSessionState(Services services);
    // The sign-in screen's text for a failed sign-in, by cause: wrong credentials, no
    // connection, or the service's own text. None for a Google window the user closed.
    static std::optional<QString> signInFailureText(const std::exception_ptr &error, bool google);

public:
    // --- Links of the application's own "quillarymac" scheme ---

    // Routes one link by its command word; a word it does not know does nothing. Never fails.
    void handleDeepLink(const QString &url);
    // A library link's "select": "first", "firstNote", "newestNote" or an item id. Never throws.
    QCoro::Task<void> applyLinkSelection(QString selection);
    // The window's developer probes. The developer words count as commands only while a
    // handler is installed; the window installs one only where probes are switched on.
    using DeveloperProbeHandler = std::function<void(const DeepLink &link)>;
    void setDeveloperProbeHandler(DeveloperProbeHandler handler) { m_developerProbes = std::move(handler); }

private:
    DeveloperProbeHandler m_developerProbes;

Q_SIGNALS:
    // Any published field changed.
    void stateChanged();

protected:
    // Stores a published value and announces it when it changed.
    template <typename T, typename U>
    void setPublished(T &field, U &&value)
    {
        if (field == value) {
            return;
        }
        field = std::forward<U>(value);
        Q_EMIT stateChanged();
    }
    // True while the task that noted generation may still apply its results.
    bool sameSession(quint64 generation) const { return generation == m_sessionGeneration; }

private:
    // What the claim of the local data found out.
    struct OwnerClaim {
        // A live answer identified the account (kept or wiped).
        bool decided = false;
        bool wiped = false;
        // The last failure of the identifying requests.
        std::exception_ptr error;
    };

    void phaseDidSet(Phase old);
    void observeSessionExpired();
    void expireSession();
    void onOfflineChanged();
    bool localOwnerRecorded() const;
    QCoro::Task<void> resumeRestoredSession(quint64 generation);
    QCoro::Task<void> startSignedInSession(quint64 generation);
    QCoro::Task<void> refreshUsageTask(quint64 generation);
    QCoro::Task<void> refreshFolders(quint64 generation);
    // Claims the local data for the signed-in account (wiping it first for another one) and
    // confirms the owner when a live answer decided.
    QCoro::Task<OwnerClaim> claimLocalData(quint64 generation);
    // The same for the end of a sign-up, then the first page: throws when the account could
    // not be confirmed or the session moved on.
    QCoro::Task<void> claimForSignup(quint64 generation);
    // The last steps of a finished sign-up: folders, usage, the release notes marked seen,
    // then the signed-in phase.
    QCoro::Task<void> enterAfterSignup(quint64 generation);
    // The gate's answer alone, without routing.
    QCoro::Task<bool> checkGateOnly();
    // After the owner is confirmed: resumes the queue, then replay and forced sync.
    void ownerConfirmed(quint64 generation);
    QCoro::Task<void> replayAndSync(bool firstFlag, bool forceSync, quint64 generation);
    QCoro::Task<void> discardLeftoverNotes(quint64 generation);
    enum class SignInKind { password, google };
    QCoro::Task<void> runSignIn(SignInKind kind, QString email, QString password);
    QCoro::Task<void> finishNativeSignupV1(QUuid accountId);
    QCoro::Task<void> finishNativeSignupV2(QUuid accountId);
    bool deferredSignupEnabled() const;
    bool nativeSignupEnabled() const;
    LibraryStore *store() const;

    Services m_services;

    // Published state, in the order of the getters above.
    Phase m_phase = Phase::booting;
    Scope m_scope;
    Destination m_destination = Destination::home;
    quint64 m_sessionGeneration = 0;
    bool m_recordStudioRequested = false;
    bool m_settingsRequested = false;
    bool m_saveBarFocusRequested = false;
    QString m_sort = QStringLiteral("activity");
    bool m_itemChatOpen = false;
    std::optional<QString> m_chatOpenRequest;
    QList<Folder> m_folders;
    std::optional<int> m_totalItems;
    QList<LibraryItem> m_pinned;
    QList<LibraryItem> m_items;
    std::optional<QString> m_nextCursor;
    bool m_loadingMore = false;
    bool m_initialLoading = false;
    QString m_query;
    std::optional<QString> m_selectedId;
    std::optional<QString> m_signInError;
    std::optional<QString> m_accountEmail;
    std::optional<QString> m_accountName;
    std::optional<MeUsage> m_account;
    QSet<QString> m_creatingNotes;
    std::optional<LibraryItem> m_selectedItemCache;
    bool m_needsNativeSignup = false;
    std::optional<SaveRefusalNotice> m_saveRefusal;

    // Session bookkeeping.
    bool m_sessionExpiredObserved = false;
    bool m_modelObserversInstalled = false;
    bool m_ownerConfirmed = false;
};

size_t qHash(const AppModel::Scope &scope, size_t seed = 0);

} // namespace quillary
