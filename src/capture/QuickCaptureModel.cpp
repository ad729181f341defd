/*
 * Turns panel input into saved items and keeps the panel's state in step with the outcome. Typed
 * text and drops are classified first, then save() claims the busy flag and passes the content to
 * the coroutine for notes, links or files. Those coroutines list a recent, wait for the host and
 * write the result back to that recent. Each holds a copy of m_alive and a session tag, because
 * the model can be destroyed or the session can change while it waits. A successful note or batch
 * finishes in captureSaved(), which also feeds the open-at-login suggestion.
 */
#include "QuickCaptureModel.h"

#include "api/APIError.h"
#include "markdown/ExtractURLs.h"
#include "platform/Diagnostics.h"

#include <QFileInfo>

namespace quillary {

namespace {

const QString kSignInText = QStringLiteral("Sign in to Quillary to save");

} // namespace

QuickCaptureModel::QuickCaptureModel(std::shared_ptr<QuickCaptureHost> host, QuickCapturePreferences preferences,
                                     std::shared_ptr<LoginItemControlling> loginItem, QObject *parent)
    : QObject(parent)
    , m_host(std::move(host))
    , m_preferences(preferences)
    , m_loginItem(std::move(loginItem))
{
    m_showInMenuBar = m_preferences.showInMenuBar();
    // The starting session; saves compare their own tag with this field after a wait to notice
    // that the session has changed.
    m_session = m_host ? m_host->sessionTag() : std::nullopt;
    refreshLoginState();
}

// Suspended coroutines share this flag through their own pointer, so they can still read it after
// the members are gone and leave without touching them.
QuickCaptureModel::~QuickCaptureModel()
{
    *m_alive = false;
}

// Null both when no host was given and when the host's model has gone, so callers need a single
// check. The answer can change across a co_await.
QuickCaptureHost *QuickCaptureModel::host() const
{
    return m_host && m_host->present() ? m_host.get() : nullptr;
}

bool QuickCaptureModel::signedIn() const
{
    return host() && host()->sessionTag().has_value();
}

void QuickCaptureModel::setText(const QString &text)
{
    // An unchanged text emits nothing, so a view that writes the value back on changed() does not
    // start a loop.
    if (m_text != text) {
        m_text = text;
        announce();
    }
}

void QuickCaptureModel::setShowInMenuBar(bool show)
{
    if (m_showInMenuBar != show) {
        m_showInMenuBar = show;
        announce();
        Q_EMIT showInMenuBarChanged(show);
    }
}

void QuickCaptureModel::setPicking(bool picking)
{
    if (m_picking != picking) {
        m_picking = picking;
        announce();
    }
}

void QuickCaptureModel::requestFocus()
{
    // The count differs for each request, so two requests in a row can be told apart.
    ++m_focusRequest;
    Q_EMIT focusRequested();
}

void QuickCaptureModel::setNotice(std::optional<Notice> notice)
{
    if (m_notice != notice) {
        m_notice = std::move(notice);
        announce();
    }
}

// Text of spaces alone classifies as empty and cannot be submitted.
bool QuickCaptureModel::canSubmit() const
{
    return signedIn() && !m_busy && QuickCaptureInput::fromText(m_text).kind != QuickCaptureInput::Kind::empty;
}

void QuickCaptureModel::submit()
{
    if (!canSubmit()) {
        return;
    }
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without an
    // owner. save() sets m_busy before its first wait, so a second submit() is already refused
    // when this call returns.
    save(QuickCaptureInput::fromText(m_text), true);
}

void QuickCaptureModel::receiveDrop(const QList<QUrl> &urls, const std::optional<QString> &text)
{
    QuickCaptureInput input = QuickCaptureInput::fromDrop(urls, text);
    if (input.kind != QuickCaptureInput::Kind::empty) {
        // Passing false leaves whatever is typed in the field alone, since the drop did not come
        // from there.
        save(std::move(input), false);
    }
}

QCoro::Task<void> QuickCaptureModel::saveFiles(QList<QUrl> files)
{
    QCoro::Task<void> saving = save(QuickCaptureInput::ofFiles(std::move(files)), false);
    co_await std::move(saving);
}

// More than a query: when signed out it also puts up the sign-in notice.
bool QuickCaptureModel::canPickFiles()
{
    if (signedIn()) {
        return true;
    }
    setNotice(Notice{kSignInText, Notice::Tone::problem});
    return false;
}

void QuickCaptureModel::writeNote()
{
    // Only text that classifies as a note is saved from here. With links or an empty field the
    // main window opens a new note instead, and the field keeps its content.
    if (QuickCaptureInput::fromText(m_text).kind == QuickCaptureInput::Kind::note) {
        submit();
    } else if (QuickCaptureHost *h = host()) {
        h->openFromQuickCapture(QuickCaptureDestination::newNote);
    }
}

void QuickCaptureModel::record()
{
    if (QuickCaptureHost *h = host()) {
        h->openFromQuickCapture(QuickCaptureDestination::record);
    }
}

void QuickCaptureModel::panelWillShow(const std::optional<QString> &clipboard)
{
    refresh();
    refreshLoginState();
    // The clipboard fills the field only when nothing is typed and it holds exactly one link; two
    // links, or a link with commentary, are ignored.
    if (m_text.isEmpty() && signedIn() && clipboard) {
        const QuickCaptureInput input = QuickCaptureInput::fromText(*clipboard);
        if (input.kind == QuickCaptureInput::Kind::links && input.links.size() == 1) {
            // Both fields are set directly rather than through their setters, so a single
            // changed() covers the pair.
            m_text = input.links.first();
            m_notice = Notice{QStringLiteral("From your clipboard"), Notice::Tone::quiet};
            announce();
        }
    }
    pollRecents();
}

void QuickCaptureModel::panelDidHide()
{
    // A problem stays for the next time the panel opens; quiet and done notices go with the panel.
    if (m_notice && m_notice->tone != Notice::Tone::problem) {
        setNotice(std::nullopt);
    }
}

QCoro::Task<void> QuickCaptureModel::save(QuickCaptureInput input, bool clearField)
{
    const auto alive = m_alive;
    QuickCaptureHost *h = host();
    // This tag marks the whole batch. Work that finishes under another session must not alter the
    // state shown for the new one.
    const std::optional<QString> tag = h ? h->sessionTag() : std::nullopt;
    if (!tag) {
        setNotice(Notice{kSignInText, Notice::Tone::problem});
        co_return;
    }
    // The flag is raised and the old notice dropped before any waiting, so a notice found later in
    // this save was set after it began.
    m_busy = true;
    m_notice.reset();
    announce();

    switch (input.kind) {
    case QuickCaptureInput::Kind::note: {
        QCoro::Task<void> saving = saveNote(input.note, clearField);
        co_await std::move(saving);
        break;
    }
    case QuickCaptureInput::Kind::links:
    case QuickCaptureInput::Kind::files: {
        const bool links = input.kind == QuickCaptureInput::Kind::links;
        // Links leave the field at once, while a note's text stays until it is stored; see
        // saveNote().
        if (links && clearField) {
            m_text.clear();
            announce();
        }
        const qsizetype count = links ? input.links.size() : input.files.size();
        bool anySaved = false;
        bool stopped = false;
        for (qsizetype i = 0; i < count; ++i) {
            SaveResult result = SaveResult::notSaved;
            if (links) {
                QCoro::Task<SaveResult> saving = saveCapturedLink(input.links.at(i), std::nullopt, tag);
                result = co_await std::move(saving);
            } else {
                QCoro::Task<SaveResult> saving = saveCapturedFile(input.files.at(i), std::nullopt, tag);
                result = co_await std::move(saving);
            }
            // This test must come before the next one, which reads a member.
            if (!*alive) {
                co_return;
            }
            // Ends the batch early. With three links where the second meets the cap, the third is
            // never sent and captureSaved() is not run, although the first was saved.
            if (m_session != tag || result == SaveResult::stopBatch) {
                stopped = true;
                break;
            }
            anySaved = anySaved || result == SaveResult::saved;
        }
        // One saved entry is enough. Entries that went to the offline queue count as not saved, so
        // a batch that was only queued gives no "Saved" notice.
        if (!stopped && anySaved) {
            captureSaved();
        }
        break;
    }
    case QuickCaptureInput::Kind::empty:
        break;
    }
    // The order matters here too: saveNote() also returns normally after the model is destroyed,
    // so m_alive is read before m_session and m_busy.
    if (*alive && m_session == tag) {
        m_busy = false;
        announce();
    }
}

QCoro::Task<void> QuickCaptureModel::saveNote(QString text, bool clearField)
{
    const auto alive = m_alive;
    const std::optional<QString> tag = m_session;
    QuickCaptureRecent recent;
    recent.id = QUuid::createUuid();
    recent.kind = QuickCaptureRecent::Kind::note;
    recent.label = noteLabel(text);
    insertRecent(recent);
    QuickCaptureHost *h = host();
    std::optional<QString> id;
    if (h) {
        QCoro::Task<std::optional<QString>> saving = h->saveQuickNote(text);
        id = co_await std::move(saving);
    }
    if (!*alive || m_session != tag) {
        co_return;
    }
    if (!id) {
        setRecentPhase(recent.id, QuickCaptureRecent::Phase::failed, QStringLiteral("Couldn't save the note."));
        co_return;
    }
    // Looked up again by id because the list may have changed during the wait; a recent that is no
    // longer listed is simply not updated.
    if (QuickCaptureRecent *r = findRecent(recent.id)) {
        r->itemId = id;
        r->phase = QuickCaptureRecent::Phase::saved;
    }
    // Cleared only after the host returned an id, so a failed note can still be edited and sent
    // again from the field.
    if (clearField) {
        m_text.clear();
    }
    announce();
    captureSaved();
}

namespace {

// Rethrows the stored exception to learn its type, and returns it only for the two quota kinds.
// The pointer must not be null, as std::rethrow_exception requires one that holds an exception.
std::optional<APIError> quickCaptureQuotaRefusal(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        if (e.kind() == APIError::Kind::cap || e.kind() == APIError::Kind::minutesExhausted) {
            return e;
        }
    } catch (...) {
        // Any other failure fails the recent; the caller says so.
    }
    return std::nullopt;
}

} // namespace

// An empty recentId means a new capture; a given one means a retry of that recent. The result
// tells save() whether to count the link, skip it or stop.
QCoro::Task<QuickCaptureModel::SaveResult> QuickCaptureModel::saveCapturedLink(QString link, std::optional<QUuid> recentId,
                                                                               std::optional<QString> tag)
{
    const auto alive = m_alive;
    QuickCaptureHost *h = host();
    if (!h) {
        co_return SaveResult::notSaved;
    }
    QuickCaptureRecent fresh;
    fresh.kind = QuickCaptureRecent::Kind::link;
    fresh.label = linkLabel(link);
    fresh.link = link;
    recentId = beginCapture(recentId, std::move(fresh));
    // The coroutine's own reference keeps the host object alive until the call ends, even if the
    // model is destroyed meanwhile.
    const std::shared_ptr<QuickCaptureHost> keptHost = m_host;
    QuickCaptureHost::AnalyzedLink analyzed;
    std::exception_ptr failure;
    try {
        QCoro::Task<QuickCaptureHost::AnalyzedLink> sending = keptHost->analyzeCapturedLink(link, true);
        analyzed = co_await std::move(sending);
    } catch (...) {
        // Only stored here, so that the check below covers success and failure alike before
        // failCapture() touches any member.
        failure = std::current_exception();
    }
    if (!*alive || m_session != tag) {
        co_return SaveResult::notSaved;
    }
    if (failure) {
        co_return failCapture(failure, *recentId, QStringLiteral("Couldn't save that link."));
    }
    if (QuickCaptureRecent *r = findRecent(*recentId)) {
        r->itemId = analyzed.itemId;
        r->phase = analyzed.queued ? QuickCaptureRecent::Phase::queued : QuickCaptureRecent::Phase::saved;
        announce();
    }
    // The recent already shows its result; this wait only fetches the item's details. Nothing but
    // locals is read afterwards, so no further m_alive check is needed.
    if (analyzed.itemId) {
        QCoro::Task<void> fetching = fetchRecentItem(*analyzed.itemId);
        co_await std::move(fetching);
    }
    co_return analyzed.queued ? SaveResult::notSaved : SaveResult::saved;
}

QCoro::Task<QuickCaptureModel::SaveResult> QuickCaptureModel::saveCapturedFile(QUrl file, std::optional<QUuid> recentId,
                                                                               std::optional<QString> tag)
{
    const auto alive = m_alive;
    QuickCaptureHost *h = host();
    if (!h) {
        co_return SaveResult::notSaved;
    }
    QuickCaptureRecent fresh;
    fresh.kind = QuickCaptureRecent::Kind::file;
    fresh.label = QFileInfo(file.toLocalFile()).fileName();
    fresh.fileURL = file;
    recentId = beginCapture(recentId, std::move(fresh));
    const std::shared_ptr<QuickCaptureHost> keptHost = m_host;
    LocalUploadResult result;
    std::exception_ptr failure;
    try {
        QCoro::Task<LocalUploadResult> uploading = keptHost->uploadCapturedFile(file);
        result = co_await std::move(uploading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive || m_session != tag) {
        co_return SaveResult::notSaved;
    }
    if (failure) {
        co_return failCapture(failure, *recentId, QStringLiteral("Couldn't upload that file."));
    }
    switch (result.kind) {
    case LocalUploadResult::Kind::uploaded: {
        // An upload can succeed without an item id. The empty string becomes no id, so the recent
        // is still marked saved but nothing is fetched.
        const std::optional<QString> id =
            result.userItemId.isEmpty() ? std::nullopt : std::optional<QString>(result.userItemId);
        if (QuickCaptureRecent *r = findRecent(*recentId)) {
            r->itemId = id;
            r->phase = QuickCaptureRecent::Phase::saved;
            announce();
        }
        if (id) {
            QCoro::Task<void> fetching = fetchRecentItem(*id);
            co_await std::move(fetching);
        }
        co_return SaveResult::saved;
    }
    case LocalUploadResult::Kind::queued:
        if (QuickCaptureRecent *r = findRecent(*recentId)) {
            r->parked = result.pendingReference;
            r->phase = QuickCaptureRecent::Phase::queued;
            announce();
        }
        co_return SaveResult::notSaved;
    case LocalUploadResult::Kind::failed:
        break;
    }
    // Reached when the host reports a failure as a result; thrown failures have already gone
    // through failCapture().
    setRecentPhase(recentId, QuickCaptureRecent::Phase::failed, QStringLiteral("Couldn't upload that file."));
    co_return SaveResult::notSaved;
}

// For a retry, fresh is ignored and the old label and source stay. Otherwise fresh gets its id
// here, and callers use the returned id from then on.
QUuid QuickCaptureModel::beginCapture(const std::optional<QUuid> &recentId, QuickCaptureRecent fresh)
{
    if (recentId) {
        // A retry keeps its recent and its place.
        setRecentPhase(recentId, QuickCaptureRecent::Phase::saving);
        return *recentId;
    }
    fresh.id = QUuid::createUuid();
    fresh.phase = QuickCaptureRecent::Phase::saving;
    insertRecent(fresh);
    return fresh.id;
}

QuickCaptureModel::SaveResult QuickCaptureModel::failCapture(const std::exception_ptr &failure, const QUuid &recentId,
                                                             const QString &failureText)
{
    const std::optional<APIError> refusal = quickCaptureQuotaRefusal(failure);
    // The cap ends the batch, whereas exhausted minutes let it go on: if the second of three files
    // is refused for minutes, the third is still tried. Either way the recent is removed and the
    // notice explains why.
    if (refusal && refusal->kind() == APIError::Kind::cap) {
        removeRecent(recentId);
        setNotice(refusalNotice(*refusal->capError()));
        return SaveResult::stopBatch;
    }
    if (refusal) {
        removeRecent(recentId);
        setNotice(Notice{refusal->minutesRefusal()->message, Notice::Tone::problem});
        return SaveResult::notSaved;
    }
    setRecentPhase(recentId, QuickCaptureRecent::Phase::failed, failureText);
    return SaveResult::notSaved;
}

void QuickCaptureModel::captureSaved()
{
    if (QuickCaptureHost *h = host()) {
        // The reload is not awaited; it carries on by itself after the task object is dropped.
        QCoro::Task<void> reloading = h->reloadAfterCapture();
    }
    // Must precede refreshLoginState(), which reads this mark to decide whether the suggestion may
    // appear.
    m_preferences.markSavedOnce();
    refreshLoginState();
    // A problem from the same batch outranks success: if one file was refused for minutes and
    // another saved, the refusal stays on show.
    if (!m_notice || m_notice->tone == Notice::Tone::quiet) {
        setNotice(Notice{QStringLiteral("Saved to Quillary"), Notice::Tone::done});
    }
}

QuickCaptureModel::Notice QuickCaptureModel::refusalNotice(const CapError &refusal)
{
    const RefusalNotice notice = quotaRefusalNotice(refusal, RefusalFeature::none);
    QString text = notice.reason;
    // Closes the reason before the detail is added: "Limit reached" and "Try later." give "Limit
    // reached. Try later.", and a reason that already ends in a full stop gets no second one.
    if (!text.endsWith(u'.')) {
        text += u'.';
    }
    if (notice.detail) {
        text += u' ' + *notice.detail;
    }
    return Notice{text, Notice::Tone::problem};
}

void QuickCaptureModel::refreshLoginState()
{
    m_loginEnabled = m_loginItem && m_loginItem->isEnabled();
    m_loginNeedsApproval = m_loginItem && m_loginItem->needsApproval();
    const bool answered = m_preferences.loginSuggestionAnswered();
    const bool savedOnce = m_preferences.savedOnce();
    // All four conditions must hold. After a first save with no answer given, a login item still
    // waiting for approval keeps the suggestion hidden.
    m_loginSuggestionVisible = savedOnce && !answered && !m_loginEnabled && !m_loginNeedsApproval;
    announce();
}

void QuickCaptureModel::setOpenAtLogin(bool enabled)
{
    // Either choice counts as an answer, even if the change below fails, so the suggestion does
    // not come back.
    answerLoginSuggestion();
    m_loginError.reset();
    if (m_loginItem) {
        try {
            m_loginItem->setEnabled(enabled);
        } catch (const std::exception &e) {
            // Told by the fixed texts below; the reason goes to diagnostics only.
            captureDiagnostic(QStringLiteral("capture.login_item.failed"), {}, e);
            m_loginError = enabled
                ? QStringLiteral("Couldn't turn on Open at login. You can allow Quillary in your desktop's settings.")
                : QStringLiteral("Couldn't turn off Open at login. You can change it in your desktop's settings.");
        }
    }
    // Reads the real state back instead of assuming the request worked, and gives the approval
    // test below a current value. Approval matters only when turning the item on.
    refreshLoginState();
    if (enabled && m_loginNeedsApproval && m_loginItem) {
        m_loginItem->openSettings();
    }
}

void QuickCaptureModel::answerLoginSuggestion()
{
    // Takes effect on the panel at the next refreshLoginState(), which setOpenAtLogin() runs after
    // this.
    m_preferences.markLoginSuggestionAnswered();
}

} // namespace quillary
