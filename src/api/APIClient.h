#pragma once

#include "api/AppleNoteImport.h"
#include "api/Folder.h"
#include "api/ItemNote.h"
#include "api/LibraryItem.h"
#include "api/LibraryPage.h"
#include "api/MeUsage.h"
#include "api/OnboardingSnapshot.h"
#include "api/PersonalProfile.h"
#include "api/ShareLink.h"
#include "api/SignupEmailVerification.h"
#include "api/SpotlightServerState.h"
#include "api/SyncPages.h"
#include "api/UploadRecords.h"
#include "platform/CancelToken.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>

#include <atomic>
#include <coroutine>
#include <deque>
#include <memory>
#include <functional>
#include <initializer_list>
#include <optional>

class QNetworkAccessManager;

namespace quillary {

class BundleInfo;
class Clock;
class CookieJar;
class LibraryStore;
class NoteBirth;
class NoteWriteOrder;
class NotificationBus;
class OpQueue;
class RecoveryRequestIDs;
// Records of the item actions and the two item streams (endpoints/).
struct CreateDocEvent;
struct NoteImageSign;
struct SourceState;
struct TransformEvent;

// What the endpoints keep on this device, handed to the client like its other services: the
// queue of unsent writes, the local store, notes born here, stable request ids and the order
// of each document's writes. The application hands it the process's own; a test its own.
struct EndpointServices {
    OpQueue *queue = nullptr;
    // Null when there is no local database: writes then carry their text alone.
    LibraryStore *store = nullptr;
    NoteBirth *noteBirth = nullptr;
    RecoveryRequestIDs *requestIds = nullptr;
    NoteWriteOrder *writeOrder = nullptr;

    // The process-wide instances (endpoints/EndpointServices.cpp).
    static EndpointServices processWide();
};

using QueryItems = QList<QPair<QString, QString>>;
using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One request through the pipeline. Defaults are what every call passes unless its endpoint
// says otherwise.
struct APIRequest {
    QString method;
    // Below the base URL, normally "/api/..."; build paths that carry ids with APIClient::path().
    QString path;
    QueryItems query;
    std::optional<QJsonObject> body;
    // A body already written as JSON (a large one is written off the window's thread); sent as
    // it is, in place of `body`.
    std::optional<QByteArray> jsonText;
    HeaderList headers;
    // For a GET that fails in transport: answer from the response cache when it holds the URL.
    bool offlineFallback = true;
    // For a GET answered 2xx: keep the body in the response cache.
    bool cacheWrite = true;
    // Seconds; absent means 60.
    std::optional<double> timeout;
    // Whether the request sends stored cookies and stores the answer's cookies.
    bool handleCookies = true;
    CancelToken cancel;
};

// A 2xx answer's body read as it arrives (APIClient::openRequest): the client holds about one
// piece of it at a time, the rest waits in the connection until taken. Main thread only.
class AnswerPieces {
public:
    // What the reply keeps before it stops reading from the connection.
    static constexpr qint64 kPieceBytes = 1 << 20;

    struct State;
    explicit AnswerPieces(std::unique_ptr<State> state);
    ~AnswerPieces();
    AnswerPieces(const AnswerPieces &) = delete;
    AnswerPieces &operator=(const AnswerPieces &) = delete;

    // The next piece of the body, at most kPieceBytes; an empty one once the whole body was
    // taken. Throws TransportError when the answer was cut short or timed out (the request's
    // timeout counts from the piece taken last), CancelledError when the request was cancelled.
    QCoro::Task<QByteArray> next();

private:
    std::unique_ptr<State> m_state;
};

// The application's one HTTP client of the service. Every operation hands one request to
// sendRequest(), which stamps the identification headers, sends it with the cookie session,
// keeps the offline flag, writes and reads the response cache, and maps every answer that is
// not a success to an APIError.
class APIClient : public QObject {
    Q_OBJECT
public:
    static APIClient &shared();

    // Tests build their own clients over their own manager, jar, bus, bundle and clock.
    APIClient(QNetworkAccessManager *manager, CookieJar *cookieJar, NotificationBus *bus, BundleInfo *bundle,
              Clock *clock, QObject *parent = nullptr);
    ~APIClient() override;

    // Returns the body of a 2xx answer (or the cached body under the offline fallback).
    // Throws APIError, TransportError or CancelledError.
    QCoro::Task<QByteArray> sendRequest(APIRequest request);
    // As sendRequest, except that a 2xx answer's body is handed out piece by piece as it comes
    // instead of whole, so a long answer never lies whole in memory. Its status is known when
    // this returns: any other answer throws here as in sendRequest. No response cache and no
    // offline fallback. The read slot of a GET is held until the pieces are gone.
    QCoro::Task<std::unique_ptr<AnswerPieces>> openRequest(APIRequest request);

    // Aborts every request in flight, so each task waiting on one ends with CancelledError,
    // and refuses new ones the same way. The application calls it before it tears down; the
    // destructor calls it too. A reply left hanging at exit would keep its tasks for ever.
    void shutDown();
    bool isShutDown() const { return m_shutDown.isCancelled(); }
    // Cancelled by shutDown(); for requests that do not go through sendRequest().
    CancelToken shutDownToken() const { return m_shutDown.token(); }

    // A path made of segments, each percent-encoded as exactly one segment, so an id such as
    // "../profile" or "a/b?c" cannot reach another endpoint; ordinary ids stay byte-identical.
    static QString path(std::initializer_list<QString> segments);
    // The query as sent: names and values percent-encoded, "+" included, order kept.
    static QString encodeQuery(const QueryItems &query);

    std::optional<QUrl> buildURL(const QString &path, const QueryItems &query = {}) const;
    QUrl apiBaseURL() const;
    // The bundle's "QuillaryBaseURL" when it has a scheme, else the build's default.
    static QUrl apiBaseURL(const BundleInfo &bundle);
    QString apiOrigin() const;
    // "mac/<version> (<build>)", or none when the version or build is missing or malformed.
    std::optional<QString> clientIdentifier() const { return m_clientIdentifier; }
    bool nativeSignupEnabled() const;
    bool deferredSignupEnabled() const;

    bool isOffline() const { return m_offline.load(); }

    bool hasSessionCookie() const;
    void clearSessionCookies();

    // Maps one answer: returns the body of a 2xx answer, else throws the chosen APIError.
    QByteArray mapResponse(const QByteArray &body, int status, const QString &method, const QString &path,
                           const QUrl &url, bool cacheWrite);

    QNetworkAccessManager *networkAccessManager() const { return m_manager; }
    Clock &clock() const { return *m_clock; }
    NotificationBus &bus() const { return *m_bus; }
    // Until set, the process-wide instances, taken on first use.
    void setEndpointServices(const EndpointServices &services) { m_endpointServices = services; }
    const EndpointServices &endpointServices() const;

    // --- Account (APIClientAccount.cpp) ---

    // Signs in with e-mail and password; the answer's session cookie lands in the jar.
    // A 401 becomes invalidCredentials.
    QCoro::Task<void> signIn(QString email, QString password, CancelToken cancel = {});
    // Asks the service to e-mail a password-reset link; sends and stores no cookie.
    QCoro::Task<void> requestPasswordReset(QString email, CancelToken cancel = {});

    // Sign-up. None of these requests names an account: before it exists there is none.
    // Asks the service to mail a sign-up code; "captcha_token" is sent only when given.
    QCoro::Task<void> sendSignupEmail(QString email, QString name, std::optional<QString> captchaToken,
                                      CancelToken cancel = {});
    QCoro::Task<void> verifySignupCode(QString email, QString code, CancelToken cancel = {});
    // Fetches a one-time attempt token, creates the account with it, then checks that the
    // session now in place belongs to the new account. Returns the new account's id.
    QCoro::Task<QUuid> createSignupAccount(QString name, QString email, QString password, QString captchaToken,
                                           CancelToken cancel = {});

    // Onboarding, version 1 and 2. The access reads and the version-2 save refuse answers
    // about another account; the version-2 save also wants exactly one new revision.
    QCoro::Task<OnboardingSnapshot> fetchOnboarding(CancelToken cancel = {});
    QCoro::Task<SignupAccess> fetchOnboardingAccess(QUuid accountID, CancelToken cancel = {});
    // Returns the service's copy of the progress, which may differ from what was sent.
    QCoro::Task<OnboardingProgress> saveOnboarding(OnboardingProgress progress, std::optional<QUuid> accountID,
                                                   CancelToken cancel = {});
    QCoro::Task<OnboardingSnapshotV2> fetchOnboardingV2(CancelToken cancel = {});
    QCoro::Task<SignupAccessV2> fetchOnboardingAccessV2(QUuid accountID, CancelToken cancel = {});
    QCoro::Task<OnboardingProgressV2> saveOnboardingV2(OnboardingProgressV2 progress, QUuid accountID,
                                                       CancelToken cancel = {});

    // E-mail verification of the given account. Answers about another account, and action
    // results that are not ok, are refused with the account-changed error.
    QCoro::Task<SignupEmailVerification> fetchEmailVerification(QUuid accountID, CancelToken cancel = {});
    // The challenge names no account, so nothing is compared.
    QCoro::Task<SignupVerificationChallenge> sendEmailVerificationCode(QUuid accountID, CancelToken cancel = {});
    QCoro::Task<void> submitEmailVerificationAction(SignupVerificationAction action, QUuid accountID,
                                                    CancelToken cancel = {});

    // --- Library pages and single items (endpoints/APIClientLibrary.cpp) ---

    // One page of the library list; the first page without a search is what
    // cachedLibraryPage() reads back later.
    QCoro::Task<LibraryPage> fetchLibraryPage(std::optional<QString> cursor, std::optional<QString> query,
                                              std::optional<QString> folderId, QString sort, CancelToken cancel = {});
    QCoro::Task<LibraryPage> fetchTrashPage(std::optional<QString> cursor, CancelToken cancel = {});
    QCoro::Task<LibraryItem> fetchItem(QString id, CancelToken cancel = {});
    // The first library page as last received, from the response cache; never touches the
    // network and never throws.
    std::optional<LibraryPage> cachedLibraryPage(const std::optional<QString> &folderId, const QString &sort) const;

    // --- Item documents list (endpoints/APIClientOutputs.cpp) ---

    // The item's documents with this device's unsent work merged in: pending local texts
    // replace the service's, pending local documents are added at the end. While the service
    // cannot be reached, the last list received for the same request stands in; without one a
    // not-connected TransportError is thrown. A complete list (all) refreshes the store.
    QCoro::Task<QList<ItemNote>> fetchItemOutputs(QString itemId, bool all, CancelToken cancel = {});

    // --- Saving links and text (endpoints/APIClientSave.cpp) ---

    // Saves a link; returns the new item's id when the answer names one. While the service
    // cannot be reached the save is queued (saveUrl, no key) and nothing is returned, unless
    // fromQueue.
    QCoro::Task<std::optional<QString>> analyzeURL(QString url, bool autoTransform, bool fromQueue = false,
                                                   CancelToken cancel = {});
    // Saves the trimmed text as a text item titled by its first line; a text of fewer than 20
    // characters is dropped without a request. Every error reaches the caller.
    QCoro::Task<void> analyzeText(QString text, bool autoTransform, CancelToken cancel = {});

    // --- Item title, document deletion and restore (endpoints/APIClientTitle.cpp) ---

    // Local first: the title is a pending draft "title:<itemId>" and the cached row's custom
    // title before it is sent, in order after earlier renames of the item. Unless fromQueue, a
    // failure worth retrying is queued (editTitle) and a rename of an item in Trash is parked
    // and thrown.
    QCoro::Task<void> renameItem(QString itemId, QString title, bool fromQueue);
    QCoro::Task<void> patchItemTitle(QString itemId, QString title, CancelToken cancel = {});
    // Both send the same Idempotency-Key on every attempt until the change settles (success,
    // 404 or a refused restore).
    QCoro::Task<void> deleteItemOutput(QString itemId, QString outputId, CancelToken cancel = {});
    QCoro::Task<void> restoreItem(QString itemId, CancelToken cancel = {});

    // --- Creating item notes and documents (endpoints/APIClientCreate.cpp) ---

    // Stores and queues the note under its client id before sending (unless fromQueue);
    // returns the new document's id, or the client id when the creation stays queued.
    QCoro::Task<QString> createItemNote(QString itemId, QString markdown, std::optional<QString> clientId, bool fromQueue,
                                        CancelToken cancel = {});
    // The bare creation of a standalone note; returns its library item id.
    QCoro::Task<QString> createNote(std::optional<QString> folderId, std::optional<QString> id, CancelToken cancel = {});

    // --- Document and note saves with revisions (endpoints/APIClientDocSave.cpp) ---

    // Local first and revision-checked, in order per document. The service accepts, merges
    // (the store then holds the combined text) or keeps its own newer text (a conflict, which
    // returns normally); editors hear of a replaced text through "quillary.documentReplacedByServer".
    // Unless fromQueue, a failure worth retrying is queued and an item in Trash parks the edit.
    QCoro::Task<void> saveItemOutput(QString itemId, QString outputId, QString markdown, bool finalize, bool fromQueue,
                                     QDateTime editedAt);
    // A note's save asks NoteBirth whether the note is born first (nothing is sent for a blank
    // draft or a note thrown away).
    QCoro::Task<void> saveNote(QString noteId, QString markdown, bool finalize, bool fromQueue, QDateTime editedAt);
    // The same save for a caller that has already asked NoteBirth::beforeSave for this text.
    QCoro::Task<void> saveDecidedNote(QString noteId, QString markdown, bool finalize, QDateTime editedAt);
    // The raw PATCHes; they return the answer unread.
    QCoro::Task<QByteArray> patchItemOutput(QString itemId, QString outputId, QString markdown, bool finalize,
                                            QDateTime editedAt);
    QCoro::Task<QByteArray> patchNote(QString noteId, QString markdown, bool finalize, QString docId, QDateTime editedAt);
    // The save body: text, flag, writer, edit time (never later than now) and the edit base of
    // docId from the store.
    QCoro::Task<QJsonObject> noteSaveBody(QString markdown, bool finalize, QString docId, QDateTime editedAt) const;

    // --- Sync pages (endpoints/APIClientSync.cpp) ---

    // Plain reads for the offline store's sync: never answered from or written to the cache.
    QCoro::Task<SyncManifestPage> fetchSyncManifestPage(std::optional<QString> after, CancelToken cancel = {});
    QCoro::Task<SyncItemsResponse> fetchSyncItems(QStringList ids, CancelToken cancel = {});
    // The same request, its answer left to be read piece by piece (SyncItemsReader).
    QCoro::Task<std::unique_ptr<AnswerPieces>> openSyncItems(QStringList ids, CancelToken cancel = {});

    // --- Pin, delete and purge (endpoints/APIClientItems.cpp) ---

    // Queues the pin (key "pin:<itemId>") when the service cannot be reached, unless fromQueue.
    QCoro::Task<void> setItemPinned(QString itemId, bool pinned, bool fromQueue = false, CancelToken cancel = {});
    // Moves the item to Trash, or purges it. Every attempt at one deletion carries the same
    // Idempotency-Key ("trash:<id>" or "purge:<id>" in the request ids, or the queued
    // operationId). Unreachable or a 5xx: queued (key "delete:<itemId>") unless fromQueue.
    QCoro::Task<void> deleteItem(QString itemId, bool permanent, bool fromQueue, std::optional<QString> operationId,
                                 CancelToken cancel = {});

    // --- Share links and conversation title (endpoints/APIClientShares.cpp) ---

    // The item's link, or its document's link with an output id; none when there is none yet.
    QCoro::Task<std::optional<ShareLink>> fetchShareLink(QString itemId, std::optional<QString> outputId, CancelToken cancel = {});
    // An answer without a link is an http 500 "No link in response.".
    QCoro::Task<ShareLink> createShareLink(QString itemId, std::optional<QString> outputId, CancelToken cancel = {});
    QCoro::Task<void> deleteShareLink(QString shareId, CancelToken cancel = {});
    QCoro::Task<void> renameConversation(QString conversationId, QString title, CancelToken cancel = {});

    // --- Item media file link (endpoints/APIClientMedia.cpp) ---

    // Where the item's audio or video file is stored: the target of the service's 302, which is
    // not followed. Only https targets are taken (http only on a loopback host); anything else
    // is an http error "No media file." with the answer's status. Bypasses the pipeline.
    QCoro::Task<QUrl> mediaFileURL(QString itemId);

    // --- Apple Notes import (endpoints/APIClientImport.cpp) ---

    QCoro::Task<QList<AppleNoteState>> fetchAppleNoteStates(QList<AppleNoteStatusQuery> notes, CancelToken cancel = {});
    // One batch, in order; the account header only when an account id is given.
    QCoro::Task<QList<AppleNoteResult>> importAppleNotes(QList<AppleNoteUpload> notes, bool matchDates,
                                                         std::optional<QUuid> accountId, CancelToken cancel = {});
    // The same with the request's body already written (appleNotesImportBody).
    QCoro::Task<QList<AppleNoteResult>> importAppleNotes(QByteArray body, std::optional<QUuid> accountId,
                                                         CancelToken cancel = {});

    // --- Folders and item membership (endpoints/APIClientFolders.cpp) ---

    QCoro::Task<FoldersResponse> fetchFolders(CancelToken cancel = {});
    QCoro::Task<QStringList> fetchItemFolders(QString itemId, CancelToken cancel = {});
    QCoro::Task<void> createFolder(QString name, std::optional<QString> parentId, CancelToken cancel = {});
    QCoro::Task<void> renameFolder(QString folderId, QString name, CancelToken cancel = {});
    // Sends the same Idempotency-Key on every attempt until the deletion settles.
    QCoro::Task<void> deleteFolder(QString folderId, CancelToken cancel = {});
    // Files the item into the folder. When the service cannot be reached the move is queued
    // (kind moveFolder, key "folder:<itemId>") and the call returns normally, unless fromQueue.
    QCoro::Task<void> addItemToFolders(QString itemId, QString folderId, bool fromQueue = false, CancelToken cancel = {});
    QCoro::Task<void> removeItemFromFolder(QString itemId, QString folderId, CancelToken cancel = {});

    // --- Usage (endpoints/APIClientProfile.cpp) ---

    // Every caller passes offlineFallback true: the last cached answer stands in while offline.
    QCoro::Task<MeUsage> fetchUsage(bool offlineFallback, CancelToken cancel = {});

    // --- Support message, guided-tour state and account deletion (endpoints/APIClientProfile.cpp) ---

    QCoro::Task<void> sendSupportMessage(QString message, CancelToken cancel = {});
    // Never taken from or written to the response cache.
    QCoro::Task<SpotlightServerState> fetchTourState(QString surface, CancelToken cancel = {});
    // Whether the service stored the completion; an answer that does not say gives false.
    QCoro::Task<bool> completeTour(QString surface, QString status, CancelToken cancel = {});
    QCoro::Task<void> deleteAccount(CancelToken cancel = {});

    // --- Profile and memories (endpoints/APIClientProfile.cpp) ---

    QCoro::Task<PersonalProfile> fetchProfile(CancelToken cancel = {});
    QCoro::Task<void> updateProfile(QString name, QString occupation, QString note, CancelToken cancel = {});
    QCoro::Task<void> resetInferredProfile(CancelToken cancel = {});
    QCoro::Task<QList<ProfileMemory>> fetchMemories(CancelToken cancel = {});
    // Without an id a new memory is made; with one that memory's text is replaced.
    QCoro::Task<void> saveMemory(std::optional<QString> id, QString content, CancelToken cancel = {});
    QCoro::Task<void> deleteMemory(QString id, CancelToken cancel = {});

    // --- File and voice-note uploads (endpoints/APIClientUploads.cpp) ---

    // Sign, PUT the bytes straight to the signed storage URL (a file body is streamed from
    // disk), then finalize ("finalize" for kind audio or video, else "finalize-document").
    // Returns the new item's id when the finalize answer names one. A signed URL that is not
    // https (http only on a loopback host) is badURL and nothing is PUT; a PUT answered outside
    // 2xx is an http error "Upload failed.". Queues nothing: keeping a failed upload for later
    // is the caller's business (OpQueue::enqueueUpload).
    QCoro::Task<std::optional<QString>> uploadFile(UploadBody data, QString filename, QString mime, bool autoTransform,
                                                   std::optional<QString> userItemId, CancelToken cancel = {});
    // As uploadFile for an M4A recording named "<title>.m4a" or "voice-note.m4a"; always
    // finalized as media, with "recorded" true.
    QCoro::Task<std::optional<QString>> uploadVoiceNote(UploadBody data, std::optional<QString> title, bool autoTransform,
                                                        std::optional<QString> userItemId, CancelToken cancel = {});
    // The bare PUT through the process's shared network manager; "storage_put_failed" outside 2xx.
    QCoro::Task<void> putUploadBytes(QString url, QByteArray data, QString contentType, CancelToken cancel = {});

    // --- Recordings: config, live start, discard, upload and save (endpoints/APIClientRecordings.cpp) ---

    QCoro::Task<RecordingConfig> fetchRecordingConfig(CancelToken cancel = {});
    // The relay must be wss (ws only on a loopback host), else badURL; a session id that is not
    // one plain path component is an http 502 "The service sent an unusable recording session.".
    QCoro::Task<RecordingAdmission> startLiveRecording(QString sessionId, CancelToken cancel = {});
    QCoro::Task<void> discardLiveRecording(QString sessionId, CancelToken cancel = {});
    // Uploads the recording unless uploadedPath says it is stored already, writes the stored
    // path to "upload-path" beside the recording, then asks for the item. A failed PUT is an
    // http 502 "Audio upload failed. Your recording is kept on this device."; a failed save
    // leaves "upload-path" so the next save skips the upload.
    QCoro::Task<LiveRecordingSave> saveLiveRecording(QString sessionId, QUrl fileURL, QString title,
                                                     std::optional<QString> uploadedPath, bool adapt, CancelToken cancel = {});

    // --- Adapt, transcription and note images (endpoints/APIClientAdapt.cpp) ---

    // True when the service transcribes the item before it adapts it.
    QCoro::Task<bool> adaptItem(QString itemId, CancelToken cancel = {});
    // False only when the service says the transcript is already done.
    QCoro::Task<bool> transcribeItem(QString itemId, CancelToken cancel = {});
    QCoro::Task<void> retryTranscription(QString itemId, CancelToken cancel = {});
    // Where to upload a note image of this type and size, and its storage name.
    QCoro::Task<NoteImageSign> signNoteImage(QString mime, qint64 size, CancelToken cancel = {});
    // The address that a note embeds for an uploaded image.
    QCoro::Task<QString> finalizeNoteImage(QString name, CancelToken cancel = {});

    // --- Item source (endpoints/APIClientSource.cpp) ---

    // The item's source with an unsent local edit in place of the service's text; kept in the
    // store. While the service cannot be reached the cached answer, else the stored source,
    // stands in; without either a not-connected TransportError is thrown. Refusals are thrown.
    QCoro::Task<SourceState> fetchSourceState(QString itemId, CancelToken cancel = {});
    // The same from the store alone; none when it holds no source.
    QCoro::Task<std::optional<SourceState>> localSourceState(QString itemId) const;
    // Saves a corrected source text and then keeps it locally, unless the store was wiped meanwhile.
    QCoro::Task<void> updateItemTranscript(QString itemId, QString transcript, CancelToken cancel = {});

    // --- Create-document stream and follow-transform stream (endpoints/APIClientStreams.cpp) ---

    // Each event goes to the handler on this client's thread as soon as its line is read; the
    // task ends when the stream does and throws what ended it (TransportError, CancelledError,
    // APIError). A handler rather than QCoro's AsyncGenerator: a generator reads only while
    // its consumer awaits the next value, so a slow consumer would hold up the reading and the
    // wait; with a handler the reading never waits, and the cancel token stops the request.
    using CreateDocHandler = std::function<void(const CreateDocEvent &)>;
    using TransformHandler = std::function<void(const TransformEvent &)>;

    // Asks the service to write a new document of the item from the prompt. Refused answers
    // arrive as one event (errorMessage, cap, usageLimited) and the normal end; only a scope
    // change is thrown. Waits up to 300 seconds for each next piece.
    QCoro::Task<void> createDocStream(QString itemId, QString prompt, CreateDocHandler onEvent, CancelToken cancel = {});
    // Follows the item's summary while the service writes it: notStarted (503) or exists (a JSON
    // 200) and the end, else started, delta and done events until the body ends. Other statuses
    // throw APIError.http with the status.
    QCoro::Task<void> followTransformStream(QString itemId, TransformHandler onEvent, CancelToken cancel = {});

    static std::optional<QString> computeClientIdentifier(const BundleInfo &bundle);
    static QString defaultBaseURL();

    // Reads of sendRequest() in flight at once. Qt sends at most six requests to one host at a
    // time; reads held by a slow service never take the last two, so a write always has a
    // connection. Later reads wait for a slot (and can be cancelled while they wait).
    static constexpr int kReadSlots = 4;
    [[nodiscard]] int readsInFlight() const { return m_readsInFlight; }

    // For a write that went around sendRequest() (a stream) and that the service accepted:
    // announces itemsChanged() when its route is one of those.
    void noteAcceptedWrite(const QByteArray &method, const QUrl &url);

Q_SIGNALS:
    // The service accepted a write that may change which items the library or a folder holds,
    // or the folders themselves (a new note, an upload, a recording, a saved answer or
    // attachment, an agent's action or its undo, a move to or out of a folder, a move to the
    // Trash, a restore, an import, a folder deleted with its items).
    void itemsChanged();

private:
    QByteArray handleTransportError(const std::exception_ptr &error, const APIRequest &request, const QUrl &url);
    void setOffline(bool offline);
    // Takes a read slot, waiting while all are taken; throws CancelledError when the request
    // is cancelled or the client shuts down meanwhile.
    QCoro::Task<void> takeReadSlot(CancelToken cancel);
    QCoro::Task<std::shared_ptr<void>> enterRequest(CancelToken cancel, bool read);
    void giveBackReadSlot();
    // A read waiting for a slot: its coroutine, cleared when its frame goes first.
    struct ReadWaiter {
        std::coroutine_handle<> handle;
    };
    struct ReadSlotWait;
    // Resumes the first waiting read (all of them with all), each once, after this turn.
    void wakeReadWaiters(bool all);

    QNetworkAccessManager *m_manager;
    CookieJar *m_cookieJar;
    NotificationBus *m_bus;
    BundleInfo *m_bundle;
    Clock *m_clock;
    std::optional<QString> m_clientIdentifier;
    std::atomic<bool> m_offline{false};
    mutable std::optional<EndpointServices> m_endpointServices;
    CancelSource m_shutDown;
    int m_readsInFlight = 0;
    std::deque<std::shared_ptr<ReadWaiter>> m_readWaiters;
};

} // namespace quillary
