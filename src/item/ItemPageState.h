#pragma once

#include "api/APIClient.h"
#include "api/ItemNote.h"
#include "api/LibraryItem.h"
#include "api/QuotaRefusals.h"
#include "api/ShareLink.h"
#include "app/model/AppModel.h"
#include "endpoints/SourceHead.h"
#include "endpoints/SourceState.h"
#include "item/ItemPageRules.h"
#include "platform/CancelToken.h"

#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace quillary {

class Clock;
class NotificationBus;

// A draft note's text kept on this device under the client id of its creation.
struct KeptDraftNote {
    QString clientId;
    QString markdown;
    bool operator==(const KeptDraftNote &) const = default;
};

// What the item page calls: the shared client, store and model in the app, fakes in unit tables.
struct ItemPageServices {
    // The page's reads take its load's cancel token: a page that is left stops them, so they
    // hold no connection to the service for an item no longer shown.
    // onHead, when given, may be offered the start of a long text before the whole source.
    std::function<QCoro::Task<SourceState>(QString itemId, SourceHeadHandler onHead, CancelToken cancel)> fetchSourceState;
    std::function<QCoro::Task<std::optional<SourceState>>(QString itemId)> localSourceState;
    std::function<QCoro::Task<QList<ItemNote>>(QString itemId, CancelToken cancel)> fetchItemOutputs;
    // Empty when there is no local store.
    std::function<QCoro::Task<QList<ItemNote>>(QString itemId)> cachedOutputs;
    std::function<QCoro::Task<std::optional<ShareLink>>(QString itemId, std::optional<QString> outputId, CancelToken cancel)>
        fetchShareLink;
    std::function<QCoro::Task<LibraryItem>(QString itemId, CancelToken cancel)> fetchItem;
    std::function<QCoro::Task<void>(QString itemId, APIClient::TransformHandler onEvent, CancelToken cancel)>
        followTransformStream;
    std::function<QCoro::Task<bool>(QString itemId)> adaptItem;
    std::function<QCoro::Task<bool>(QString itemId)> transcribeItem;
    std::function<QCoro::Task<void>(QString itemId)> retryTranscription;
    std::function<QCoro::Task<void>(QString itemId, QString transcript)> updateItemTranscript;
    std::function<QCoro::Task<QString>(QString itemId, QString markdown, QString clientId)> createItemNote;
    std::function<QCoro::Task<void>(QString itemId, QString outputId, QString markdown, bool finalize)> saveItemOutput;
    // The text of a draft note that exists only here, kept under the creation's client id, and
    // the item's latest such draft, offered back when its page opens again.
    std::function<QCoro::Task<void>(QString itemId, QString clientId, QString markdown)> keepDraft;
    std::function<QCoro::Task<void>(QString itemId, QString clientId)> dropDraft;
    std::function<QCoro::Task<std::optional<KeptDraftNote>>(QString itemId)> keptDraft;
    std::function<QCoro::Task<std::optional<QString>>(LibraryItem item, CancelToken cancel)> loadItemSource;
    std::function<void(const LibraryItem &)> replaceItem;
    std::function<void(const QString &itemId)> touchItemActivity;
    std::function<QCoro::Task<void>()> refreshUsage;
    NotificationBus *bus = nullptr;
    Clock *clock = nullptr;

    static ItemPageServices fromModel(AppModel &model);
};

// The state of one item's page. Tasks hold it by shared pointer, so a page that goes away while
// a save or stream runs leaves them writing into this object, never into the next item's page;
// close() cancels the load and the Adapt.
class ItemPageState : public QObject, public std::enable_shared_from_this<ItemPageState> {
    Q_OBJECT
public:
    static std::shared_ptr<ItemPageState> create(LibraryItem item, ItemPageServices services);
    ~ItemPageState() override;

    const LibraryItem &item() const { return m_item; }
    const ItemPageServices &services() const { return m_services; }

    // View state shared by the page's parts.
    ItemTab tab = ItemTab::summary();
    bool cornerOpen = false;
    bool folderMenuOpen = false;
    // A Markdown editor of the page holds the keyboard focus: the formatting rail shows.
    bool editorFocused = false;
    // The page's width, followed on every change; 1000 until the first layout.
    int readerAvailableWidth = 1000;
    int draftGeneration = 0;
    std::optional<QString> noteMarkdown;
    bool loadingNote = true;
    std::optional<SourceState> source;
    // The start of a long source text while the rest of it is read: shown, never edited,
    // copied or kept; gone when the source comes (or does not).
    std::optional<QString> sourceHead;
    QList<ItemNote> childNotes;
    std::optional<ItemNote> summaryOutput;
    bool outputsLoaded = false;
    // The last outputs request failed, so the lists may be stale and Adapt is not offered.
    bool outputsFailed = false;
    bool defaultTabApplied = false;
    std::optional<QString> summaryStream;
    int summaryStreamRevision = 0;
    std::optional<QString> draftNoteId;
    // The client id of the current draft's creation; its text is kept locally under it.
    QString draftClientId;
    // The text the draft editor opens with: empty for a new draft, the kept text of one that
    // was refused or not yet sent when the page was last open.
    QString draftSeed;
    std::optional<QString> draftError;
    bool adaptRequested = false;
    bool adaptTranscribing = false;
    bool transcribing = false;
    std::optional<SaveRefusalNotice> minutesRefusal;
    std::optional<QString> adaptError;
    std::optional<UsageRefusal> adaptRefusal;
    std::optional<QString> transcribeError;
    std::optional<TranscriptDialog> transcriptDialog;
    std::optional<ShareLink> shareLink;

    bool closed() const { return m_closed; }
    // Cancels the load and the Adapt; later results of other tasks still land here, unseen.
    void close();

    bool isNotes() const { return isNotesItem(m_item); }
    // The source has text to show, if only its start so far.
    bool hasSourceText() const;
    bool needsTranscript() const { return quillary::needsTranscript(m_item, source); }
    bool awaitsSummary() const { return quillary::awaitsSummary(m_item); }
    QList<ItemNote> documents() const { return orderedDocuments(childNotes, summaryOutput); }
    // Adapt is offered only when the documents are known: not after a failed load.
    bool offersAdapt() const;

    QCoro::Task<void> loadPage();
    QCoro::Task<void> loadOutputs();
    void applyDefaultTab();
    QCoro::Task<void> followSummaryStream(CancelToken cancel);
    QCoro::Task<bool> waitForTranscription(CancelToken cancel);
    QCoro::Task<void> refreshAfterAgentChange();

    // Adapt and transcription.
    void requestAdapt();
    void startAdapt();
    void startTranscription();
    void startTranscriptionRetry();

    // Saves of the page's editors; the tasks run to their end and write only here.
    QCoro::Task<void> saveDraftNote(QString markdown, bool final);
    void newDraft();
    // Shows a draft kept from an earlier visit in the draft tab, under its own client id.
    void offerKeptDraft(const KeptDraftNote &kept);
    // Writes the draft's text locally at once, before the editor's pause, so quitting keeps it.
    void keepDraftText(const QString &markdown);
    void saveDocumentEdit(const QString &outputId, const QString &markdown, bool finalize, bool fetchItem);
    void openCreatedDocument(const QString &outputId);

    // The Source tab's save; throws the service's error, keeps the sent text when the refresh fails.
    QCoro::Task<void> saveSource(QString text);

    void setTab(ItemTab newTab);
    void notifyChanged() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();
    // A delta of the summary stream arrived.
    void summaryStreamChanged();
    // A document's deletion and the reload after it ended (whatever the service answered).
    void deletionFinished(const QString &documentId);

private:
    ItemPageState(LibraryItem item, ItemPageServices services);

    static QCoro::Task<void> runAdapt(std::shared_ptr<ItemPageState> self, CancelToken cancel);
    static QCoro::Task<void> runTranscription(std::shared_ptr<ItemPageState> self, bool retry);
    static QCoro::Task<void> runSettleTranscription(std::shared_ptr<ItemPageState> self, bool wait);
    static QCoro::Task<void> runDocumentSave(std::shared_ptr<ItemPageState> self, QString outputId, QString markdown,
                                             bool finalize, bool fetchItem);
    static QCoro::Task<void> runOpenCreated(std::shared_ptr<ItemPageState> self, QString outputId);
    static QCoro::Task<std::optional<QString>> runDraftCreation(std::shared_ptr<ItemPageState> self, QString markdown,
                                                                QString clientId);
    QCoro::Task<bool> refreshForFollow();
    QCoro::Task<void> refreshItem();
    void handleAdaptError(std::exception_ptr error);
    void handleTranscriptionError(std::exception_ptr error, bool retry);
    void postReplaced(const QString &docId, const QString &markdown);

    LibraryItem m_item;
    ItemPageServices m_services;
    CancelSource m_loadCancel;
    std::optional<CancelSource> m_adaptCancel;
    // The creation under way of the current draft, shared by its overlapping saves.
    struct DraftCreation;
    std::shared_ptr<DraftCreation> m_draftCreation;
    static QCoro::Task<void> runDraftCreationFor(std::shared_ptr<ItemPageState> self, std::shared_ptr<DraftCreation> creation,
                                                 QString markdown, QString clientId);
    bool m_closed = false;
    // The page's first source read is under way: with no document to open, the default tab
    // waits for its text (or the start of it).
    bool m_sourcePending = false;
    // The documents' read started when the start of a long source came.
    std::optional<QCoro::Task<void>> m_outputsLoading;
    // The default tab is the Source tab for the start of the text alone.
    bool m_tabFromStart = false;
    void takeOutputs(const QList<ItemNote> &outputs, bool failed);
};

} // namespace quillary
