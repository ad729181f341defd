/*
 * Keeps the state behind a note's canvas: the selected tab, the title with its local draft, the
 * chips and the child note waiting for a delete answer. State is assigned first and then announced
 * by a signal, so a listener can read it back at once. Child notes and typed text come from
 * m_saving, whose signals are turned here into chip and tab changes. A typed title goes to a local
 * draft straight away and is sent as a rename after a pause, or sooner through submitTitle() or
 * titleDisappeared(). appear() sets the reference title that later edits are compared with, so it
 * belongs before any typing.
 */
#include "item/NoteCanvasModel.h"

#include "api/APIClient.h"
#include "api/LibraryItemDisplay.h"
#include "app/model/AppModel.h"
#include "item/CreatePane.h"
#include "item/EditableItemTitle.h"
#include "item/ItemRename.h"
#include "markdown/NotePlainText.h"
#include "markdown/InlineSyntax.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"
#include "store/LibraryStore.h"

#include <QPointer>

#include <algorithm>

namespace quillary {

namespace {

constexpr auto kCanvasTitleDraftFailed = "item.note_canvas.title_draft_failed";

// The body of the pending local draft with this id; none when the store has none or cannot
// be read (the caller then shows what the service has).
std::optional<QString> pendingCanvasDraft(LibraryStore *local, const QString &id)
{
    if (!local) {
        return std::nullopt;
    }
    try {
        const std::optional<LibraryStore::LocalDraft> draft =
            local->readBlocking([local, id](Database &db) { return local->localDraft(db, id); });
        // A draft that is no longer pending counts as none, so the caller falls back to its own
        // text. A pending draft with an empty body still counts.
        if (draft && draft->pending) {
            return draft->body;
        }
    } catch (...) {
        captureDiagnostic(QLatin1String(kCanvasTitleDraftFailed), {}, std::current_exception());
    }
    return std::nullopt;
}

// Spaces and tabs only: a title's line breaks stay.
QString trimCanvasTitle(const QString &text)
{
    return MarkdownDocument::trimSpacesAndTabs(text).toString();
}

} // namespace

QString noteCanvasMainTabLabel(const std::optional<QString> &markdown)
{
    const QString note = QStringLiteral("Note");
    if (!markdown) {
        return note;
    }
    // Line by line, not split whole: it runs again as the note is typed.
    for (const QStringView piece : QStringView(*markdown).tokenize(QChar(u'\n'), Qt::SkipEmptyParts)) {
        // The first line with more than spaces and tabs decides the label. For "\n \t\nPlan\nMore"
        // the empty piece is skipped by the tokenizer, " \t" trims to nothing, and "Plan" is used.
        // If that line has no plain text the label is "Note"; later lines are not tried.
        const QString line = MarkdownDocument::trimSpacesAndTabs(piece).toString();
        if (line.isEmpty()) {
            continue;
        }
        const QString plain = markdownPlainText(line);
        return plain.isEmpty() ? note : plain;
    }
    return note;
}

// Builds the chips in display order: the action chips, the main note, then the child notes with
// the newest first. An unsaved tab that has been given an id lights the chip of that child note
// instead of "New tab +". With draftId "n7", "New tab +" is inactive and the child "n7" is active
// once it is in the list.
QList<NoteCanvasChip> noteCanvasChips(const std::optional<QString> &markdown, const QList<ItemNote> &childNotes,
                                      const NoteCanvasTab &tab, const std::optional<QString> &draftId, bool botAvailable)
{
    using Kind = NoteCanvasTab::Kind;
    QList<NoteCanvasChip> chips;
    if (!botAvailable) {
        chips.append({QStringLiteral("Create +"), NoteCanvasChip::Action::create, {}, tab.kind == Kind::createDoc, true, false, 0});
    }
    chips.append({QStringLiteral("New tab +"), NoteCanvasChip::Action::newTab, {}, tab.kind == Kind::draft && !draftId, true, false, 0});
    chips.append({noteCanvasMainTabLabel(markdown), NoteCanvasChip::Action::main, {}, tab.kind == Kind::main, false, false, 1});
    // The notes stay where they are; only pointers to them are sorted.
    std::vector<const ItemNote *> ordered;
    // The pointers refer into childNotes, so they hold only while that list is left unchanged,
    // which is the case until this function returns.
    ordered.reserve(size_t(childNotes.size()));
    for (const ItemNote &note : childNotes) {
        ordered.push_back(&note);
    }
    // Stable, so notes that newestFirst ranks equal keep their order from the list and their chips
    // do not swap between rebuilds.
    std::stable_sort(ordered.begin(), ordered.end(), [](const ItemNote *a, const ItemNote *b) { return newestFirst(*a, *b); });
    for (const ItemNote *note : ordered) {
        const bool active = tab == NoteCanvasTab::child(note->id) || (tab.kind == Kind::draft && draftId == note->id);
        // "Note" replaces a missing title only; a title that is present but empty is shown as it
        // is.
        chips.append({note->title.value_or(QStringLiteral("Note")), NoteCanvasChip::Action::child, note->id, active, false, true, 1});
    }
    return chips;
}

QPoint noteCanvasFolderPanelOrigin(int buttonMaxX, int buttonMaxY, int areaWidth)
{
    // The x follows the button until it would pass areaWidth - 236. With areaWidth 880, a
    // buttonMaxX of 700 gives min(480, 644) = 480, while 870 gives min(650, 644) = 644. The y is 6
    // below the button's lower edge.
    return {std::min(buttonMaxX - 220, areaWidth - 236), buttonMaxY + 6};
}

// The services are copied into m_services and then moved into m_saving. Members are initialised in
// the order the class declares them, so m_services has to stay declared before m_saving, or it
// would copy from a moved-from object.
NoteCanvasModel::NoteCanvasModel(LibraryItem item, NoteCanvasSaving::Services services, QObject *parent)
    : QObject(parent), m_services(services), m_saving(new NoteCanvasSaving(std::move(item), std::move(services), this))
{
    // These defaults go into this model's own copy. m_saving received its services before this
    // point and does not see them.
    if (!m_services.clock) {
        m_services.clock = &Clock::shared();
    }
    if (!m_services.api) {
        m_services.api = &APIClient::shared();
    }
    connect(m_saving, &NoteCanvasSaving::childNotesChanged, this, [this]() {
        Q_EMIT chipsChanged();
        if (m_tab.kind == NoteCanvasTab::Kind::child) {
            // The child tab shows its note once the list holds it (and nothing once it is gone).
            Q_EMIT tabChanged();
        }
    });
    connect(m_saving, &NoteCanvasSaving::openChildTab, this, &NoteCanvasModel::openChild);
    // The chips are rebuilt only when the typing changed the main tab's label.
    connect(m_saving, &NoteCanvasSaving::mainTextChanged, this, [this]() {
        const QString label = noteCanvasMainTabLabel(m_saving->liveBody());
        if (label != m_mainTabLabel) {
            m_mainTabLabel = label;
            Q_EMIT chipsChanged();
        }
    });
    // The Create chip follows whether the account has the agent.
    if (m_services.model) {
        connect(&m_services.model->session(), &SessionState::accountChanged, this, &NoteCanvasModel::chipsChanged);
        // Qt calls slots in the order they were connected, so the title is brought up to date
        // before listedRowsChanged reaches its listeners.
        connect(&m_services.model->library(), &LibraryModel::rowsChanged, this, &NoteCanvasModel::followListedTitle);
        connect(&m_services.model->library(), &LibraryModel::rowsChanged, this, &NoteCanvasModel::listedRowsChanged);
    }
    connect(m_saving, &NoteCanvasSaving::childNoteDeleted, this, [this](const QString &noteId) {
        // The unsaved tab that became this note goes too: its editor would keep saving into a
        // note that no longer exists.
        if (m_tab == NoteCanvasTab::child(noteId) || (m_tab.kind == NoteCanvasTab::Kind::draft && m_saving->draftId() == noteId)) {
            setTab(NoteCanvasTab::main());
        }
    });
}

NoteCanvasModel::~NoteCanvasModel()
{
    // The scheduled callback captures this, so it must not outlive the model. An unsent title is
    // not committed here; titleDisappeared() does that.
    cancelTitlePause();
}

LibraryStore *NoteCanvasModel::store() const
{
    return m_services.store ? m_services.store() : nullptr;
}

void NoteCanvasModel::setBody(const std::optional<QString> &markdown, bool loading)
{
    if (markdown == m_markdown && loading == m_loading) {
        return;
    }
    m_markdown = markdown;
    m_loading = loading;
    // Once there is typed text, the label follows the typing through mainTextChanged, and a newly
    // loaded body must not replace it.
    if (!m_saving->liveBody()) {
        m_mainTabLabel = noteCanvasMainTabLabel(m_markdown);
    }
    Q_EMIT bodyChanged();
    Q_EMIT chipsChanged();
}

NoteCanvasModel::Face NoteCanvasModel::face() const
{
    // A body wins over the loading flag, so a reload with text already present keeps the surface
    // up. No body and no loading means failed.
    if (m_markdown) {
        return Face::surface;
    }
    return m_loading ? Face::loading : Face::failed;
}

bool NoteCanvasModel::botAvailable() const
{
    return m_services.model && m_services.model->session().botAvailable();
}

bool NoteCanvasModel::isPinned() const
{
    if (!m_services.model) {
        return false;
    }
    const QList<LibraryItem> &pinned = m_services.model->library().pinned();
    return std::any_of(pinned.begin(), pinned.end(), [this](const LibraryItem &row) { return row.userItemId == item().userItemId; });
}

// Looks the item up in the pinned list first, then in the others, and returns a copy of the row.
// Without a model or a matching row it returns the canvas's own item.
LibraryItem NoteCanvasModel::listedItem() const
{
    if (m_services.model) {
        const LibraryModel &library = m_services.model->library();
        for (const QList<LibraryItem> *list : {&library.pinned(), &library.items()}) {
            for (const LibraryItem &row : *list) {
                if (row.userItemId == item().userItemId) {
                    return row;
                }
            }
        }
    }
    return item();
}

QList<NoteCanvasChip> NoteCanvasModel::chips() const
{
    // The main tab is labelled from the text as typed this visit, else as loaded.
    const std::optional<QString> &body = m_saving->liveBody() ? m_saving->liveBody() : m_markdown;
    return noteCanvasChips(body, m_saving->childNotes(), m_tab, m_saving->draftId(), botAvailable());
}

// Names the content of the selected tab, so that a changed key means another editor. Item "u1"
// gives "u1:source" for the main tab, and draft generation 3 gives "note-draft-3". A child tab
// whose note is not in the list gives an empty key.
QString NoteCanvasModel::editorKey() const
{
    switch (m_tab.kind) {
    case NoteCanvasTab::Kind::main:
        return item().userItemId + QStringLiteral(":source");
    case NoteCanvasTab::Kind::draft:
        return QStringLiteral("note-draft-%1").arg(draftGeneration());
    case NoteCanvasTab::Kind::createDoc:
        return QStringLiteral("note-create-doc");
    case NoteCanvasTab::Kind::child:
        return shownChild() ? m_tab.noteId : QString();
    }
    return {};
}

std::optional<ItemNote> NoteCanvasModel::shownChild() const
{
    if (m_tab.kind != NoteCanvasTab::Kind::child) {
        return std::nullopt;
    }
    for (const ItemNote &note : m_saving->childNotes()) {
        if (note.id == m_tab.noteId) {
            return note;
        }
    }
    return std::nullopt;
}

QString NoteCanvasModel::childInitialText(const ItemNote &note) const
{
    // A pending draft goes before the note's own content, even when it is empty: a text the user
    // cleared must not come back.
    if (std::optional<QString> draft = pendingCanvasDraft(store(), note.id)) {
        return *draft;
    }
    return note.contentMd.value_or(QString());
}

void NoteCanvasModel::setTab(const NoteCanvasTab &tab)
{
    // Selecting the current tab again sends no signals. openDraftTab() needs them even then, which
    // is why it assigns m_tab itself.
    if (tab == m_tab) {
        return;
    }
    m_tab = tab;
    Q_EMIT tabChanged();
    Q_EMIT chipsChanged();
}

void NoteCanvasModel::openMain()
{
    setTab(NoteCanvasTab::main());
}

void NoteCanvasModel::openChild(const QString &noteId)
{
    // The id is not checked against the list. Until the note is listed, shownChild() gives none,
    // and the childNotesChanged handler announces the tab again when the list changes.
    setTab(NoteCanvasTab::child(noteId));
}

void NoteCanvasModel::openCreateTab()
{
    m_saving->commitBornNote();
    setTab(NoteCanvasTab::createDoc());
}

void NoteCanvasModel::openDraftTab()
{
    // Both calls come before the signals, because listeners read the draft's generation through
    // editorKey() and its id through chips().
    m_saving->commitBornNote();
    m_saving->openDraftTab();
    // Always a new editor, even when the unsaved tab was already on screen.
    m_tab = NoteCanvasTab::draft();
    Q_EMIT tabChanged();
    Q_EMIT chipsChanged();
}

void NoteCanvasModel::pressChip(const NoteCanvasChip &chip)
{
    switch (chip.action) {
    case NoteCanvasChip::Action::main:
        openMain();
        return;
    case NoteCanvasChip::Action::child:
        openChild(chip.noteId);
        return;
    case NoteCanvasChip::Action::create:
        openCreateTab();
        return;
    case NoteCanvasChip::Action::newTab:
        openDraftTab();
        return;
    }
}

// Not a plain getter: every call retires the previous pane model and makes a new one, with this
// model as its parent.
CreatePaneModel *NoteCanvasModel::createPane()
{
    if (m_createPane) {
        m_createPane->retire();
    }
    // The callback may run after m_saving is gone. The QPointer is null by then and the output id
    // is dropped.
    QPointer<NoteCanvasSaving> saving(m_saving);
    m_createPane = new CreatePaneModel(
        item().userItemId,
        [saving](const QString &outputId) {
            if (saving) {
                saving->createdDocument(outputId);
            }
        },
        m_services.api, this);
    return m_createPane;
}

void NoteCanvasModel::loadTitles()
{
    QString shown = displayTitle(item());
    if (shown == QStringLiteral("Untitled")) {
        shown.clear();
    }
    // The reference is the listed title, not the draft, and must be set before setTitle(). With
    // the title "Plan" and a pending draft "Plan B", setTitle() sees a difference and starts the
    // pause, so a rename left over from an earlier visit is still sent.
    m_initialTitle = shown;
    const QString loaded = pendingCanvasDraft(store(), EditableItemTitle::draftId(item().userItemId)).value_or(shown);
    // Loading is a change of the field like a typed one, but not the user's edit.
    m_loadingTitle = true;
    setTitle(loaded);
    m_loadingTitle = false;
}

void NoteCanvasModel::followListedTitle()
{
    // A title being typed, or one waiting to be sent, is the user's: it stays.
    if (m_title != m_initialTitle || m_titleTimer != 0) {
        return;
    }
    const LibraryModel &library = m_services.model->library();
    for (const QList<LibraryItem> *list : {&library.pinned(), &library.items()}) {
        for (const LibraryItem &row : *list) {
            if (row.userItemId != item().userItemId) {
                continue;
            }
            QString shown = displayTitle(row);
            if (shown == QStringLiteral("Untitled")) {
                shown.clear();
            }
            if (shown != m_initialTitle) {
                // Both values change together, so the title still counts as unedited. Going
                // through setTitle() could write a draft or start a pause for a change the user
                // did not make.
                m_initialTitle = shown;
                m_title = shown;
                Q_EMIT titleChanged(m_title);
            }
            return;
        }
    }
}

void NoteCanvasModel::setTitle(const QString &text)
{
    if (text == m_title) {
        return;
    }
    m_title = text;
    Q_EMIT titleChanged(m_title);
    if (text == m_initialTitle) {
        // Typed back to the reference title: nothing is left to save, and no draft may stay
        // behind to rename the item later.
        dropTitleDraft();
        return;
    }
    if (!m_loadingTitle) {
        m_saving->markEdited();
    }
    writeTitleDraft(text);
    m_saving->commitBornNoteIfNotBlank(text);
    // Each change restarts the pause, so a run of keystrokes leads to one rename with the last
    // text.
    cancelTitlePause();
    m_titleTimer = m_services.clock->schedule(kTitlePauseMs, [this]() {
        // Cleared before the commit: the timer has fired, and a leftover id would make
        // followListedTitle() believe a title is still waiting.
        m_titleTimer = 0;
        commitTitle();
    });
}

void NoteCanvasModel::commitTitle()
{
    // With the reference "Plan", a field holding " Plan " trims to the same text and nothing is
    // sent.
    const QString trimmed = trimCanvasTitle(m_title);
    if (trimmed.isEmpty() || trimmed == m_initialTitle) {
        // Nothing to send; an emptied title is never sent, and its draft must not outlive it.
        dropTitleDraft();
        return;
    }
    // The new title becomes the reference before the rename is answered, so another commit of the
    // same text sends nothing.
    m_initialTitle = trimmed;
    const QString itemId = item().userItemId;
    // The library rows take the new title without waiting for the service.
    if (m_services.model) {
        m_services.model->library().touchItemActivity(itemId);
        m_services.model->library().setItemCustomTitle(itemId, trimmed);
    }
    ItemActions *actions = m_services.model ? &m_services.model->actions() : nullptr;
    // The task is not awaited. A QCoro coroutine starts when called and runs on after its handle
    // is destroyed, so it gets a QPointer that turns null if this model goes first.
    QCoro::Task<void> renaming =
        sendItemRename(m_services.api, actions, itemId, trimmed, QPointer<NoteCanvasModel>(this));
    Q_UNUSED(renaming);
}

void NoteCanvasModel::submitTitle()
{
    commitTitle();
    // The main tab is selected before focus is asked for, so the request meets the main note's
    // editor. The growing number tells repeated requests apart.
    setTab(NoteCanvasTab::main());
    ++m_bodyFocusRequest;
    Q_EMIT bodyFocusRequested(m_bodyFocusRequest);
}

void NoteCanvasModel::titleDisappeared()
{
    // The commit happens now instead of after the pause, so the last keystrokes are not lost when
    // the field goes away.
    cancelTitlePause();
    commitTitle();
}

void NoteCanvasModel::cancelTitlePause()
{
    // Zero means no pause is running, which makes a repeated call harmless.
    if (m_titleTimer != 0) {
        m_services.clock->cancel(m_titleTimer);
        m_titleTimer = 0;
    }
}

void NoteCanvasModel::writeTitleDraft(const QString &text)
{
    LibraryStore *local = store();
    if (!local) {
        return;
    }
    // Queued on the store's worker, as the body's drafts are: a keystroke never waits for the
    // disk (a failed write is reported there; the commit still renames the item).
    local->putDraft(EditableItemTitle::draftId(item().userItemId), text);
}

void NoteCanvasModel::dropTitleDraft()
{
    LibraryStore *local = store();
    if (!local) {
        return;
    }
    const QString id = EditableItemTitle::draftId(item().userItemId);
    // Queued rather than run here, since an earlier putDraft() may still be waiting and would
    // bring the draft back. The pending check is made inside the step, against what is stored by
    // then. The step captures no model, so it can run after this one is gone.
    local->postDraftStep(id, [local, id](Database &db) {
        if (const std::optional<LibraryStore::LocalDraft> draft = local->localDraft(db, id); draft && draft->pending) {
            local->deleteLocalDraft(db, id);
        }
    });
}

void NoteCanvasModel::setEditorFocused(bool focused)
{
    if (focused == m_editorFocused) {
        return;
    }
    m_editorFocused = focused;
    Q_EMIT editorFocusChanged(focused);
}

void NoteCanvasModel::setFolderMenuOpen(bool open)
{
    if (open == m_folderMenuOpen) {
        return;
    }
    m_folderMenuOpen = open;
    Q_EMIT folderMenuChanged(open);
}

// Only remembers a copy of the note and announces it; deletion waits for confirmDelete(). An id
// that is not in the list is ignored.
void NoteCanvasModel::requestDelete(const QString &noteId)
{
    for (const ItemNote &note : m_saving->childNotes()) {
        if (note.id == noteId) {
            m_deleteChild = note;
            Q_EMIT deleteChildChanged();
            return;
        }
    }
}

void NoteCanvasModel::cancelDelete()
{
    if (!m_deleteChild) {
        return;
    }
    m_deleteChild.reset();
    Q_EMIT deleteChildChanged();
}

void NoteCanvasModel::confirmDelete()
{
    if (!m_deleteChild) {
        return;
    }
    // The id is copied before the reset destroys the note holding it. The request is cleared
    // before the deletion starts, so a second confirmation finds nothing to do.
    const QString noteId = m_deleteChild->id;
    m_deleteChild.reset();
    Q_EMIT deleteChildChanged();
    m_saving->deleteChildNote(noteId);
}

void NoteCanvasModel::appear()
{
    loadTitles();
    // Not awaited: the child notes arrive later through childNotesChanged, and the canvas can be
    // used meanwhile.
    QCoro::Task<void> loading = m_saving->loadChildNotes();
    Q_UNUSED(loading);
}

void NoteCanvasModel::disappear()
{
    if (AppModel *model = m_services.model) {
        // Both conditions are needed: an item still selected while another destination is open is
        // settled. Without a model it is settled every time.
        if (model->library().selectedId() == item().userItemId &&
            model->navigation().destination() == AppModel::Destination::library) {
            // The same note is still the open page.
            return;
        }
    }
    m_saving->settleNote(m_title, m_markdown);
}

void NoteCanvasModel::applicationWillTerminate()
{
    // Settles even when this note is still the open page, as there will be no later disappear() to
    // do it.
    m_saving->settleNote(m_title, m_markdown);
}

void NoteCanvasModel::botChangedLibrary(const QVariant &object)
{
    // A string names the one item that changed, so "u2" is ignored on the canvas of "u1". Any
    // other kind of value, such as an empty QVariant, names no item and leads to a refresh.
    if (object.typeId() == QMetaType::QString && object.toString() != item().userItemId) {
        return;
    }
    m_saving->refreshAfterAgent();
}

} // namespace quillary
