/*
 * Moves notes from a local Apple Notes database to the service in two stages, a scan and then an
 * import. The scan loads the database on a worker, asks the service what it already knows of the
 * notes, and leaves folder groups and a selection for the user to edit. The import sends the
 * chosen rows in batches or, during sign-up, saves them to a local stage that is uploaded
 * separately. Worker functions get copies and hand back outcomes, so members are touched only
 * outside them. The scan, import and staging coroutines hold a guarded pointer and their own
 * cancel source, and check both after a wait before they write state.
 */
#include "import/NotesImporter.h"

#include "api/APIClient.h"
#include "api/APIError.h"
#include "app/model/WindowCommands.h"
#include "platform/CancelToken.h"
#include "platform/Diagnostics.h"
#include "platform/NotificationBus.h"
#include "platform/QuillaryError.h"

#include <QCollator>
#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QJsonDocument>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>

namespace quillary {

namespace {

const QString kReadFailedText = QStringLiteral("Couldn't read your notes. Try again.");
// Must stand as a full sentence: batchFailureText() shows it alone or appends a second sentence to
// it.
const QString kBatchFailedText = QStringLiteral("Some notes couldn't be imported.");

// A batch's failure in words: the service's own sentence when it sent one, never its bare
// code (a 503 answered {"error": "maintenance"} carries only "maintenance").
QString batchFailureText(const std::exception_ptr &error)
{
    // Rethrowing is how the type behind the pointer is found. The pointer must not be null, since
    // rethrowing a null one is undefined.
    try {
        std::rethrow_exception(error);
    } catch (const APIError &apiError) {
        if (apiError.kind() == APIError::Kind::http) {
            const std::optional<QString> &message = apiError.message();
            if (message && !message->isEmpty() && message != apiError.code())
                return *message;
            // A 503 that brought only its code ends here and gets the hint to wait; a 422 of the
            // same shape gets the plain sentence.
            if (apiError.status() >= 500)
                return kBatchFailedText
                    + QStringLiteral(" The service is unavailable right now; try again in a few minutes.");
            return kBatchFailedText;
        }
        const QString text = apiError.userText();
        return text.isEmpty() ? kBatchFailedText : text;
    } catch (...) {
        return kBatchFailedText;
    }
}

// Unlike batchFailureText(), this takes the error's user text for every kind of APIError, HTTP
// answers included. Anything else, or an empty text, gives the fallback. The pointer must not be
// null.
QString userTextOf(const std::exception_ptr &error, const QString &fallback)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &apiError) {
        const QString text = apiError.userText();
        return text.isEmpty() ? fallback : text;
    } catch (...) {
        return fallback;
    }
}

} // namespace

// What the load worker hands back to scanTask(). At most one of result and storeError is set; with
// neither, the load failed in some other way and otherError holds the exception's text for the
// diagnostic.
struct AppleNotesImporter::LoadOutcome {
    std::optional<AppleNotesStore::Result> result;
    std::optional<AppleNotesStore::StoreError> storeError;
    QString otherError;
};

// What the save worker hands back to stageTask(). The count matters only when failure is empty,
// but leftOut can be filled either way: some notes may be saved while others are left out.
struct AppleNotesImporter::StageOutcome {
    QString failure; // empty on success
    qint64 staged = 0;
    LeftOut leftOut;
};

// Whether a sign-up context is given decides the whole course: with one, a scan asks the service
// nothing and an import goes to the stage. The bus may be null; the client is needed for scans and
// imports outside sign-up.
AppleNotesImporter::AppleNotesImporter(APIClient *client, NotificationBus *bus,
                                       std::optional<SignupStagingContext> signup, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_bus(bus)
    , m_signup(std::move(signup))
    , m_databasePath(defaultDatabasePath())
{
    // A scan is work on a thread of its own; quitting stops it, so it never keeps the process
    // alive after its windows are gone.
    if (QCoreApplication *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &AppleNotesImporter::cancel);
}

AppleNotesImporter::~AppleNotesImporter()
{
    // Nothing scans or uploads for an importer that is gone.
    if (m_scanStop)
        m_scanStop->store(true);
    // m_work stays set here, unlike in cancel(). A run that resumes inside this call finds it set,
    // and so does not call endRun() on an object that is being destroyed.
    if (m_work)
        m_work->cancel();
}

// The starting value only: chooseFile() replaces the path for that scan and later ones.
QString AppleNotesImporter::defaultDatabasePath()
{
    return QDir::homePath() + QLatin1String("/Library/Group Containers/group.com.apple.notes/NoteStore.sqlite");
}

AppleNotesImporter::NoteState AppleNotesImporter::stateFromStatus(const QString &status)
{
    if (status == QLatin1String("changed"))
        return NoteState::changed;
    if (status == QLatin1String("edited_here"))
        return NoteState::editedHere;
    if (status == QLatin1String("imported"))
        return NoteState::imported;
    if (status == QLatin1String("deleted"))
        return NoteState::deleted;
    if (status == QLatin1String("in_progress"))
        return NoteState::inProgress;
    // An unknown status counts as new, the same default groupNotes() gives a note the answer does
    // not mention.
    return NoteState::newNote;
}

// Builds the list the user chooses from: groups by folder name, then newest notes first within
// each group. Both sorts are stable, so equal entries keep the order the reader gave them.
QVector<AppleNotesImporter::FolderGroup> AppleNotesImporter::groupNotes(const QVector<AppleNotesStore::Note> &notes,
                                                                        const QHash<QString, NoteState> &states)
{
    QVector<FolderGroup> groups;
    // Holds positions rather than pointers, because appending a group can move the others in
    // memory.
    QHash<QString, qsizetype> byName;
    for (const AppleNotesStore::Note &note : notes) {
        // A note without a folder is shown under "Notes", together with those of a real folder of
        // that name. Only the group gets the name: note.folder stays unset, and so no folder is
        // uploaded for it.
        const QString name = note.folder.value_or(QStringLiteral("Notes"));
        auto found = byName.find(name);
        if (found == byName.end()) {
            found = byName.insert(name, groups.size());
            groups.append({name, {}});
        }
        groups[*found].notes.append({note, states.value(note.externalId, NoteState::newNote)});
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(groups.begin(), groups.end(),
                     [&](const FolderGroup &a, const FolderGroup &b) { return collator.compare(a.name, b.name) < 0; });
    for (FolderGroup &group : groups) {
        std::stable_sort(group.notes.begin(), group.notes.end(), [](const NoteRow &a, const NoteRow &b) {
            // A note without a modification date gets the smallest possible value and so sorts
            // behind the dated ones.
            const qint64 left = a.note.modifiedAt ? a.note.modifiedAt->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
            const qint64 right = b.note.modifiedAt ? b.note.modifiedAt->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
            return left > right;
        });
    }
    return groups;
}

// How many notes a stage for this account and sign-up flow already holds. It is 0 outside sign-up
// and when there is no stage.
qint64 AppleNotesImporter::earlierStagedCount() const
{
    if (!m_signup) {
        return 0;
    }
    try {
        const std::optional<SignupNotesStage> stage =
            m_signup->store.load(m_signup->accountID, m_signup->flowID, QDateTime::currentDateTimeUtc());
        return stage ? static_cast<qint64>(stage->notes.size()) : 0;
    } catch (...) {
        // A stage that cannot be read delivers nothing either.
        return 0;
    }
}

// Scans at once when the database can be read; otherwise shows the access step, where the user has
// to act before anything else happens.
void AppleNotesImporter::begin()
{
    if (AppleNotesStore::canRead(m_databasePath)) {
        startScan();
        return;
    }
    setStep(Step::access);
}

// Goes straight to the scan without asking canRead(): a file that cannot be read comes back
// through scanTask() with the reader's own text.
void AppleNotesImporter::chooseFile(const QString &path)
{
    m_databasePath = path;
    startScan();
}

// Stops a scan, import or staging. The step is left as it is; a cancelled import run changes it
// itself, since runTask() takes an empty m_work as the sign that nothing newer has started and
// calls endRun().
void AppleNotesImporter::cancel()
{
    // Cancelling can resume the task at once (an aborted request), so the work is let go first.
    if (const StopFlag stop = std::move(m_scanStop))
        stop->store(true);
    // The local copy keeps the source alive through cancel(), while the member is already empty
    // for any code that resumes inside it.
    const std::shared_ptr<CancelSource> work = std::move(m_work);
    if (work)
        work->cancel();
    // A run resumed by the call above may have ended itself and cleared the flag already; then
    // there is nothing left to announce.
    if (m_busy) {
        m_busy = false;
        Q_EMIT changed();
    }
}

// Replaces whatever is under way. The old work is cancelled before any state is written, so
// whatever a run resumed by that cancel sets is overwritten below.
void AppleNotesImporter::startScan()
{
    if (const StopFlag previous = std::move(m_scanStop))
        previous->store(true);
    if (const std::shared_ptr<CancelSource> previous = std::move(m_work))
        previous->cancel();
    // A fresh source and flag for each scan: older tasks keep their own cancelled ones, and so can
    // tell that they were replaced even though the importer is busy again.
    m_work = std::make_shared<CancelSource>();
    m_scanStop = std::make_shared<std::atomic<bool>>(false);
    m_busy = true;
    m_step = Step::scanning;
    m_error.reset();
    Q_EMIT changed();
    // The returned task is not kept: a QCoro task starts at once and runs on after its handle is
    // dropped. That is why it gets copies and a QPointer instead of relying on this object.
    scanTask(QPointer<AppleNotesImporter>(this), m_databasePath, m_temporaryRoot, m_work, m_scanStop);
}

// Runs on a pool thread and turns exceptions into an outcome, so that the coroutine can check for
// cancellation before it looks at any failure.
AppleNotesImporter::LoadOutcome AppleNotesImporter::loadOffThread(QString path, QString temporaryRoot, StopFlag stop)
{
    LoadOutcome outcome;
    try {
        // The choose step shows titles and dates: bodies are converted when they are imported.
        outcome.result = AppleNotesStore::load(path, temporaryRoot, AppleNotesStore::Bodies::deferred, {}, stop.get());
    } catch (const AppleNotesStore::StoreError &error) {
        // Kept apart from other exceptions because its description is shown to the user, while the
        // text of the others goes only to diagnostics.
        outcome.storeError = error;
    } catch (const std::exception &error) {
        outcome.otherError = QString::fromLocal8Bit(error.what());
    }
    return outcome;
}

QCoro::Task<void> AppleNotesImporter::scanTask(QPointer<AppleNotesImporter> importer, QString path,
                                               QString temporaryRoot, std::shared_ptr<CancelSource> source,
                                               StopFlag stop)
{
    const LoadOutcome outcome =
        co_await QtConcurrent::run(&AppleNotesImporter::loadOffThread, path, temporaryRoot, stop);
    if (!importer || source->isCancelled() || stop->load())
        co_return; // a cancelled scan writes nothing
    // The load is over, so the flag has nothing left to stop; from here on the cancel source alone
    // ends the scan.
    importer->m_scanStop.reset();
    if (outcome.storeError) {
        // Every reader failure goes back to the file choice with the reader's text and waits
        // for the user: never a rescan on its own, which could repeat a refusal for ever.
        importer->finishScanFailure(outcome.storeError->description(), Step::access);
        co_return;
    }
    // Neither a result nor a reader error: the user gets the general sentence. The choose step
    // then shows the groups of an earlier successful scan, if there was one, since m_groups has
    // not been touched.
    if (!outcome.result) {
        captureDiagnostic(QString::fromLatin1(DiagnosticEvents::kAppleNotesScanFailed), {},
                          std::runtime_error(outcome.otherError.toStdString()));
        importer->finishScanFailure(kReadFailedText, Step::choose);
        co_return;
    }
    const AppleNotesStore::Result &result = *outcome.result;
    QHash<QString, NoteState> states;
    APIClient *client = importer->m_client;
    // During sign-up there is no library to ask: every note is new.
    const qsizetype asked = importer->m_signup ? 0 : result.notes.size();
    // Asks in slices so that no single request carries the whole library. With a slice of 500, for
    // example, 1,200 notes go out as 0 to 499, 500 to 999 and 1000 to 1199. Answers are gathered
    // by id, so their order does not matter.
    for (qsizetype start = 0; start < asked; start += kStatusSlice) {
        QList<AppleNoteStatusQuery> queries;
        const qsizetype end = std::min(start + kStatusSlice, result.notes.size());
        for (qsizetype index = start; index < end; ++index)
            queries.append({result.notes[index].externalId, result.notes[index].modifiedAt});
        // Held until the checks below: a request that throws because it was cancelled must not be
        // reported as a failed scan.
        std::exception_ptr failure;
        QList<AppleNoteState> answer;
        try {
            answer = co_await client->fetchAppleNoteStates(queries, source->token());
        } catch (...) {
            failure = std::current_exception();
        }
        if (!importer || source->isCancelled())
            co_return;
        // One failed slice fails the whole scan. The states gathered so far are dropped, because
        // showing the unanswered notes as new would be wrong.
        if (failure) {
            importer->m_skipped = {result.passwordProtected, result.empty, result.undecodable};
            captureDiagnostic(QString::fromLatin1(DiagnosticEvents::kAppleNotesScanFailed), {}, failure);
            importer->finishScanFailure(userTextOf(failure, kReadFailedText), Step::choose);
            co_return;
        }
        for (const AppleNoteState &state : answer)
            states.insert(state.externalId, stateFromStatus(state.status));
    }
    importer->m_skipped = {result.passwordProtected, result.empty, result.undecodable};
    importer->m_groups = groupNotes(result.notes, states);
    // A scan starts the selection afresh: picks made before it are lost, and the new and changed
    // notes are chosen.
    importer->m_selected.clear();
    for (const NoteRow &row : importer->allRows()) {
        if (isNewOrChanged(row.state))
            importer->m_selected.insert(row.note.externalId);
    }
    importer->m_busy = false;
    importer->m_work.reset();
    importer->m_step = Step::choose;
    Q_EMIT importer->changed();
}

// The common end of a scan that failed. Groups and selection stay as they were, and dropping
// m_work leaves cancel() nothing to stop.
void AppleNotesImporter::finishScanFailure(const QString &text, Step step)
{
    m_error = text;
    m_busy = false;
    m_work.reset();
    m_step = step;
    Q_EMIT changed();
}

void AppleNotesImporter::setStep(Step step)
{
    if (m_step == step)
        return;
    m_step = step;
    Q_EMIT changed();
}

// Rows in display order, which is also the order they are uploaded in. They are copies: a change
// of state has to be written to m_groups, as tallyResults() does.
QVector<AppleNotesImporter::NoteRow> AppleNotesImporter::allRows() const
{
    QVector<NoteRow> rows;
    for (const FolderGroup &group : m_groups)
        rows += group.notes;
    return rows;
}

// Counted afresh on each call, so the numbers follow the states tallyResults() changes during a
// run.
qint64 AppleNotesImporter::count(NoteState state) const
{
    qint64 total = 0;
    for (const FolderGroup &group : m_groups)
        total += std::count_if(group.notes.cbegin(), group.notes.cend(), [&](const NoteRow &row) { return row.state == state; });
    return total;
}

void AppleNotesImporter::toggle(const NoteRow &row)
{
    if (!isSelectable(row.state))
        return;
    // remove() tells whether the id was there, so one call both tests and clears it.
    if (!m_selected.remove(row.note.externalId))
        m_selected.insert(row.note.externalId);
    Q_EMIT changed();
}

// Gives two flags: all chosen, and only some chosen. With three selectable notes, three chosen
// give {true, false}, two give {false, true} and none {false, false}. Ids go through a set so that
// a repeated one counts once.
AppleNotesImporter::FolderSelection AppleNotesImporter::folderSelection(const QVector<NoteRow> &rows) const
{
    QSet<QString> selectable;
    for (const NoteRow &row : rows) {
        if (isSelectable(row.state))
            selectable.insert(row.note.externalId);
    }
    qsizetype chosen = 0;
    for (const QString &id : selectable)
        chosen += m_selected.contains(id) ? 1 : 0;
    // Without the isEmpty() test, a folder with nothing selectable would compare 0 with 0 and show
    // as fully chosen.
    return {!selectable.isEmpty() && chosen == selectable.size(), chosen > 0 && chosen < selectable.size()};
}

// A folder chosen in part becomes fully chosen; only a fully chosen one is cleared.
void AppleNotesImporter::toggleFolder(const QVector<NoteRow> &rows)
{
    // Read before the loop, which changes the very selection the answer depends on.
    const bool all = folderSelection(rows).all;
    bool touched = false;
    for (const NoteRow &row : rows) {
        if (!isSelectable(row.state))
            continue;
        touched = true;
        if (all)
            m_selected.remove(row.note.externalId);
        else
            m_selected.insert(row.note.externalId);
    }
    if (touched)
        Q_EMIT changed();
}

// Restores the selection a scan starts with, dropping any other notes picked by hand.
void AppleNotesImporter::selectNewAndChanged()
{
    m_selected.clear();
    for (const NoteRow &row : allRows()) {
        if (isNewOrChanged(row.state))
            m_selected.insert(row.note.externalId);
    }
    Q_EMIT changed();
}

// Ids are stored as given. startImport() goes by rows and looks their ids up here, so an id
// without a row has no effect there.
void AppleNotesImporter::setSelected(const QSet<QString> &selected)
{
    m_selected = selected;
    Q_EMIT changed();
}

// Read when an import starts and passed on by value, as the dates option is: a change during a run
// counts only for the next one.
void AppleNotesImporter::setKeepFolders(bool keep)
{
    m_keepFolders = keep;
    Q_EMIT changed();
}

void AppleNotesImporter::setMatchDates(bool match)
{
    m_matchDates = match;
    Q_EMIT changed();
}

void AppleNotesImporter::setQuery(const QString &query)
{
    if (m_query == query)
        return;
    m_query = query;
    Q_EMIT changed();
}

// Kept by folder name and not cleared by a scan, so a folder stays open when the list is rebuilt.
void AppleNotesImporter::toggleExpanded(const QString &folder)
{
    if (!m_expanded.remove(folder))
        m_expanded.insert(folder);
    Q_EMIT changed();
}

// Takes the selected rows as they are now; later changes to the selection do not reach the run.
void AppleNotesImporter::startImport()
{
    QVector<NoteRow> chosen;
    for (const NoteRow &row : allRows()) {
        if (m_selected.contains(row.note.externalId))
            chosen.append(row);
    }
    // A second run while one is busy would replace m_work, and cancel() could then no longer reach
    // the first.
    if (chosen.isEmpty() || m_busy)
        return;
    // Sign-up saves the notes on this computer instead of sending them.
    if (m_signup) {
        stageSelectedNotes(chosen);
        return;
    }
    m_step = Step::importing;
    m_progress = {0, chosen.size()};
    m_tally = {};
    m_halted = false;
    m_error.reset();
    m_firstItemId.reset();
    m_busy = true;
    // Set before the task starts, because the task runs at once up to its first wait and works
    // with this source.
    m_work = std::make_shared<CancelSource>();
    Q_EMIT changed();
    runTask(QPointer<AppleNotesImporter>(this), chosen, m_keepFolders, m_matchDates, m_requestBounds, m_work);
}

// Builds one request from the rows at offset on. batch.rows counts the rows dealt with, whether
// sent, unreadable or too large, so offset plus rows is where the next batch starts. With a bound
// of 4 MB and notes of 3 MB and 2 MB, the first fills this batch with rows at 1, and the second is
// handed on as carried.
AppleNotesImporter::PreparedBatch AppleNotesImporter::prepareBatch(QVector<NoteRow> rows, qsizetype offset,
                                                                   QByteArray carried, bool keepFolders, bool matchDates,
                                                                   RequestBounds bounds)
{
    PreparedBatch batch;
    QList<QByteArray> written;
    qint64 bytes = 0;
    const auto add = [&](QByteArray text) {
        bytes += text.size();
        written.append(std::move(text));
        ++batch.sent;
        ++batch.rows;
    };
    // The carried text belongs to the row at offset. It was converted and checked for size by the
    // batch before, so it is counted here and the loop goes on with the row after it.
    if (!carried.isEmpty())
        add(std::move(carried));
    // A carried note that reaches the byte bound by itself stops the loop at once and is sent
    // alone.
    while (batch.rows < kBatchSize && offset + batch.rows < rows.size() && bytes < bounds.batchBytes) {
        const NoteRow &row = rows.at(offset + batch.rows);
        QByteArray text;
        try {
            std::optional<QString> markdown = AppleNotesStore::markdownOf(row.note);
            // A body that does not convert is not sent as an empty note: it is counted.
            if (!markdown) {
                ++batch.unreadable;
                ++batch.rows;
                continue;
            }
            const AppleNoteUpload upload{row.note.externalId, std::move(*markdown), row.note.title,
                                         keepFolders ? row.note.folder : std::nullopt, row.note.createdAt,
                                         row.note.modifiedAt, row.state == NoteState::editedHere};
            // Written out here because the bounds below apply to the JSON as sent, not to the
            // length of the Markdown.
            text = QJsonDocument(upload.toJson()).toJson(QJsonDocument::Compact);
        } catch (...) {
            // Out of memory while writing it: the note is not sent, and is counted.
            ++batch.unreadable;
            ++batch.rows;
            continue;
        }
        // No request could hold this note, even alone, once room for the envelope is set aside.
        // Testing this before the fit test means that a carried text can be sent.
        if (text.size() > bounds.largestRequestBytes - kRequestEnvelopeBytes) {
            batch.tooLarge << row.note.title;
            ++batch.rows;
            continue;
        }
        // A note that does not fit beside the others starts the next request, alone when it is
        // larger than a request holds.
        if (batch.sent > 0 && bytes + text.size() > bounds.batchBytes) {
            // Not counted in rows, so the next batch starts at this same row and uses the finished
            // text instead of converting the note again.
            batch.carried = std::move(text);
            break;
        }
        add(std::move(text));
    }
    // A batch whose rows were all refused has no body; runTask() then sends nothing but still
    // moves past those rows.
    if (batch.sent > 0)
        batch.body = appleNotesImportBody(written, matchDates);
    return batch;
}

// Expects at least one title. The bound is rounded down to whole units: 20,971,520 bytes read as
// "20 MB", 524,288 as "512 KB", and anything under a kilobyte as "1 KB".
QString AppleNotesImporter::tooLargeText(const QStringList &titles, qint64 largestRequestBytes)
{
    const qint64 megabytes = largestRequestBytes / (1024 * 1024);
    const QString bound = megabytes >= 1 ? QStringLiteral("%1 MB").arg(megabytes)
                                         : QStringLiteral("%1 KB").arg(std::max<qint64>(largestRequestBytes / 1024, 1));
    if (titles.size() == 1)
        return QStringLiteral("\u201C%1\u201D is too large to import (over %2), so it was left out.").arg(titles.first(), bound);
    QStringList quoted;
    // Three titles at most are named: five give three names and "and 2 more".
    for (qsizetype index = 0; index < std::min<qsizetype>(titles.size(), 3); ++index)
        quoted << QStringLiteral("\u201C%1\u201D").arg(titles.at(index));
    QString named = quoted.join(QStringLiteral(", "));
    if (titles.size() > 3)
        named += QStringLiteral(" and %1 more").arg(titles.size() - 3);
    // Bound and names go in by one call, which does not search inserted text for place markers, so
    // a title that contains "%2" is shown as it is.
    return QStringLiteral("%1 notes are too large to import (over %2), so they were left out: %3.")
        .arg(titles.size())
        .arg(bound, named);
}

// Sends the rows batch by batch. A failed batch does not stop the rest; a reached quota or a
// cancel does.
QCoro::Task<void> AppleNotesImporter::runTask(QPointer<AppleNotesImporter> importer, QVector<NoteRow> rows,
                                              bool keepFolders, bool matchDates, RequestBounds bounds,
                                              std::shared_ptr<CancelSource> source)
{
    const qsizetype total = rows.size();
    // Each request's notes are converted and written as JSON on a worker, a few megabytes at a
    // time; the next request's only once this one is on its way, so the run holds at most two
    // requests' worth whatever the notes' sizes, and the window's thread only sends.
    const auto prepare = [&](qsizetype offset, QByteArray carried) {
        // Passing rows to each worker shares the vector's data rather than copying the notes.
        return QtConcurrent::run(&AppleNotesImporter::prepareBatch, rows, offset, std::move(carried), keepFolders,
                                 matchDates, bounds);
    };
    qsizetype offset = 0;
    QStringList tooLarge; // every note of the run refused so, named together
    QFuture<PreparedBatch> next = total > 0 ? prepare(0, {}) : QFuture<PreparedBatch>();
    while (offset < total) {
        if (source->isCancelled())
            break;
        // Holds the batch that starts at offset. Each round that leaves rows over must therefore
        // set next again before it comes back here.
        PreparedBatch batch = co_await next;
        if (!importer)
            co_return;
        if (source->isCancelled())
            break;
        // Moves on by at least one row, so the loop ends even if a batch reports none.
        const qsizetype end = std::min(offset + std::max<qsizetype>(batch.rows, 1), total);
        importer->m_tally.unreadable += batch.unreadable;
        if (!batch.tooLarge.isEmpty()) {
            // These notes were not part of the request, so they are counted here, apart from
            // batch.sent. The text names every one found so far in the run, not only this batch's.
            importer->m_tally.failed += batch.tooLarge.size();
            tooLarge += batch.tooLarge;
            importer->m_error = tooLargeText(tooLarge, bounds.largestRequestBytes);
        }
        std::exception_ptr failure;
        QList<AppleNoteResult> results;
        try {
            if (batch.sent > 0) {
                // The request is on its way once the task has started; then the next batch is
                // prepared while this one is answered.
                QCoro::Task<QList<AppleNoteResult>> sending =
                    importer->m_client->importAppleNotes(std::exchange(batch.body, {}), std::nullopt, source->token());
                // The carried text is moved on exactly once, to the batch that begins with its
                // row.
                if (end < total)
                    next = prepare(end, std::exchange(batch.carried, {}));
                results = co_await std::move(sending);
            } else if (end < total) {
                next = prepare(end, std::exchange(batch.carried, {}));
            }
        } catch (...) {
            // Only looked at after the checks below, since a cancelled request may end in an
            // exception too.
            failure = std::current_exception();
        }
        if (!importer)
            co_return;
        if (source->isCancelled())
            break; // what the aborted batch did is seen at the next scan
        if (failure) {
            bool quota = false;
            try {
                std::rethrow_exception(failure);
            } catch (const APIError &error) {
                quota = error.kind() == APIError::Kind::cap;
            } catch (...) {
            }
            if (quota) {
                // More requests would meet the same quota, so the run ends here. The batch is not
                // counted as failed, and progress stays at the rows before it.
                importer->m_halted = true;
                break;
            }
            captureDiagnostic(QString::fromLatin1(DiagnosticEvents::kAppleNotesBatchFailed),
                              {{QStringLiteral("batch"), qlonglong(batch.sent)}}, failure);
            // Only the notes in the request: unreadable and too large ones were added to the tally
            // above.
            importer->m_tally.failed += batch.sent;
            importer->m_error = batchFailureText(failure);
        } else {
            importer->tallyResults(results);
        }
        offset = end;
        // Counts rows dealt with rather than notes landed, so the bar reaches its end even when
        // some were refused.
        importer->m_progress.done = end;
        Q_EMIT importer->changed();
    }
    // A cancelled run ends too, unless another scan or run has started since.
    if (importer && (!source->isCancelled() || !importer->m_work))
        importer->endRun();
}

// Collects the chosen notes' details and hands them to a worker. stage.notes and rows must keep
// the same order and length, because saveOffThread() pairs them by index.
void AppleNotesImporter::stageSelectedNotes(const QVector<NoteRow> &rows)
{
    m_step = Step::importing;
    m_progress = {0, rows.size()};
    m_error.reset();
    m_leftOut = {};
    SignupNotesStage stage;
    stage.accountID = m_signup->accountID;
    stage.flowID = m_signup->flowID;
    stage.stagedAt = QDateTime::currentDateTimeUtc();
    stage.keepFolders = m_keepFolders;
    stage.matchDates = m_matchDates;
    for (const NoteRow &row : rows) {
        const AppleNotesStore::Note &note = row.note;
        // The folder is kept whatever the option says: the delivery applies it. The Markdown is
        // filled in on the worker that saves the stage.
        stage.notes.append({note.externalId, note.title, note.folder, note.createdAt, note.modifiedAt, QString()});
    }
    m_busy = true;
    m_work = std::make_shared<CancelSource>();
    Q_EMIT changed();
    stageTask(QPointer<AppleNotesImporter>(this), stage, rows, m_signup->store, m_work);
}

// Converts the notes and saves the stage on a pool thread. Every exception becomes a failure text,
// so stageTask() needs no handler of its own.
AppleNotesImporter::StageOutcome AppleNotesImporter::saveOffThread(SignupNotesStage stage, QVector<NoteRow> rows,
                                                                   SignupNotesStageStore store)
{
    StageOutcome outcome;
    try {
        // One note at a time, each given up at what a stage keeps: a chosen note of millions of
        // characters is found too long without its whole Markdown being built. A note the stage
        // cannot keep is left out and named; the rest are saved.
        QVector<SignupNotesStage::Note> kept;
        for (qsizetype index = 0; index < stage.notes.size(); ++index) {
            SignupNotesStage::Note note = stage.notes.at(index);
            // The conversion is given up at twice the stage's bound: its own bound counts the
            // Markdown before blank lines are folded, which a note within the stage's may pass.
            bool tooLong = false;
            // With a stage bound of 500,000, conversion stops at 1,000,000. A note that comes out
            // at 600,000 is thus built in full and then refused by the test below.
            std::optional<QString> markdown =
                AppleNotesStore::markdownOf(rows.at(index).note, 2 * kStagedMarkdownLength, &tooLong);
            if (markdown && markdown->size() > kStagedMarkdownLength)
                tooLong = true;
            // Tested before the missing Markdown: a conversion that was given up can come back
            // without any, and would otherwise be reported as unreadable.
            if (tooLong) {
                outcome.leftOut.tooLong << note.title;
                continue;
            }
            if (!markdown) {
                outcome.leftOut.unreadable << note.title;
                continue;
            }
            note.markdown = std::move(*markdown);
            kept.append(std::move(note));
        }
        stage.notes = std::move(kept);
        // With nothing to keep, the store is not written, and the text on why each note was left
        // out becomes the failure.
        if (stage.notes.isEmpty()) {
            outcome.failure = leftOutText(outcome.leftOut);
            return outcome;
        }
        store.save(stage, QDateTime::currentDateTimeUtc());
        // Set only once save() has returned, so a count stands for notes that were really saved.
        outcome.staged = stage.notes.size();
    } catch (const SignupNotesStageStore::StageError &error) {
        outcome.failure = error.text();
    } catch (...) {
        outcome.failure = QStringLiteral("Couldn\u2019t save your selected notes on this computer. Please try again.");
    }
    return outcome;
}

// Waits for the save and shows how it went. The worker has no stop flag, so a cancel only keeps
// the outcome from being shown; the stage may be saved all the same.
QCoro::Task<void> AppleNotesImporter::stageTask(QPointer<AppleNotesImporter> importer, SignupNotesStage stage,
                                                QVector<NoteRow> rows, SignupNotesStageStore store,
                                                std::shared_ptr<CancelSource> source)
{
    const StageOutcome outcome = co_await QtConcurrent::run(&AppleNotesImporter::saveOffThread, stage, rows, store);
    if (!importer || source->isCancelled())
        co_return; // the sheet went away: nothing changes but the run
    importer->m_leftOut = outcome.leftOut;
    if (outcome.failure.isEmpty()) {
        importer->m_stagedCount = outcome.staged;
        // Both numbers become the saved count: with ten chosen and two left out, progress reads 8
        // of 8 instead of stopping short.
        importer->m_progress = {importer->m_stagedCount, importer->m_stagedCount};
        importer->m_step = Step::done;
    } else {
        // Back to the list with the selection unchanged, so the user can drop the named notes and
        // try again.
        importer->m_error = outcome.failure;
        importer->m_step = Step::choose;
    }
    importer->m_busy = false;
    importer->m_work.reset();
    Q_EMIT importer->changed();
}

// Sends all the given notes as one request for the given account. It uses no importer state, so
// the caller supplies the client and options and receives any exception. Here the folder option
// takes effect on notes that were staged with their folders.
QCoro::Task<QList<AppleNotesImporter::DeliveryResult>>
AppleNotesImporter::uploadStagedNotes(APIClient *client, QVector<SignupNotesStage::Note> notes, QUuid accountID,
                                      bool keepFolders, bool matchDates)
{
    QList<AppleNoteUpload> entries;
    for (const SignupNotesStage::Note &note : notes)
        entries.append({note.externalID, note.markdown, note.title, keepFolders ? note.folder : std::nullopt,
                        note.createdAt, note.modifiedAt, false});
    const QList<AppleNoteResult> results = co_await client->importAppleNotes(entries, matchDates, accountID);
    QList<DeliveryResult> delivered;
    for (const AppleNoteResult &result : results)
        delivered.append({result.externalId, result.status});
    co_return delivered;
}

// Adds each result to exactly one counter; a status not known here counts as failed. Rows whose
// notes were created or updated become imported, so the list is right without another scan.
void AppleNotesImporter::tallyResults(const QList<AppleNoteResult> &results)
{
    for (const AppleNoteResult &result : results) {
        const QString &status = result.status;
        const bool landed = status == QLatin1String("created") || status == QLatin1String("updated");
        if (status == QLatin1String("created"))
            ++m_tally.created;
        else if (status == QLatin1String("updated"))
            ++m_tally.updated;
        else if (status == QLatin1String("already_imported"))
            ++m_tally.unchanged;
        else if (status == QLatin1String("skipped_edited_here"))
            ++m_tally.skippedEdited;
        else if (status == QLatin1String("skipped_deleted"))
            ++m_tally.skippedDeleted;
        else if (status == QLatin1String("skipped_empty"))
            ++m_tally.skippedEmpty;
        else
            ++m_tally.failed;
        if (!landed)
            continue;
        // The first landed note that has an item id is kept for the whole run; startImport()
        // clears it.
        if (!m_firstItemId && result.userItemId)
            m_firstItemId = result.userItemId;
        for (FolderGroup &group : m_groups) {
            for (NoteRow &row : group.notes) {
                if (row.note.externalId == result.externalId) {
                    row.state = NoteState::imported;
                    // Leaves this folder only; the other groups are still searched for the same
                    // id.
                    break;
                }
            }
        }
    }
}

// One sentence for the notes that were too long and one for the unreadable, each only when there
// are any; empty when nothing was left out.
QString AppleNotesImporter::leftOutText(const LeftOut &leftOut)
{
    const auto named = [](const QStringList &titles) {
        QStringList quoted;
        for (qsizetype index = 0; index < std::min<qsizetype>(titles.size(), 3); ++index)
            quoted << QStringLiteral("\u201C%1\u201D").arg(titles.at(index));
        QString text = quoted.join(QStringLiteral(", "));
        if (titles.size() > 3)
            text += QStringLiteral(" and %1 more").arg(titles.size() - 3);
        return text;
    };
    QStringList sentences;
    if (leftOut.tooLong.size() == 1)
        sentences << QStringLiteral("%1 is too long to save for later (over 500,000 characters), so it was left "
                                    "out. Import it from the File menu once your account is ready.")
                         .arg(named(leftOut.tooLong));
    else if (leftOut.tooLong.size() > 1)
        sentences << QStringLiteral("%1 notes are too long to save for later (over 500,000 characters), so they were "
                                    "left out: %2. Import them from the File menu once your account is ready.")
                         .arg(leftOut.tooLong.size())
                         .arg(named(leftOut.tooLong));
    if (leftOut.unreadable.size() == 1)
        sentences << QStringLiteral("%1 couldn\u2019t be read, so it was left out.").arg(named(leftOut.unreadable));
    else if (leftOut.unreadable.size() > 1)
        sentences << QStringLiteral("%1 notes couldn\u2019t be read, so they were left out: %2.")
                         .arg(leftOut.unreadable.size())
                         .arg(named(leftOut.unreadable));
    return sentences.join(QLatin1Char(' '));
}

// Ends complete, halted and cancelled runs alike. The reload is posted in each case, because
// batches sent before a stop may have landed. Tally and error stay for the done step.
void AppleNotesImporter::endRun()
{
    if (m_bus)
        m_bus->post(QString::fromLatin1(WindowCommands::kLibraryReload));
    m_step = Step::done;
    m_busy = false;
    m_work.reset();
    Q_EMIT changed();
}

} // namespace quillary
