/*
 * Holds the save bar's state and turns typed text, picked files and key presses into either one
 * single save or rows saved as a bulk run. Text enters through setUrl or pasteCommand and files
 * through takePickedFiles; startSave then picks the route, raising m_pending before save() or,
 * through startBulkRun, m_bulkRunning before runBulk(), so that a second start is refused. State
 * changes end in announce(), whose signal carries no data, so listeners read the getters again.
 */
#include "SaveBarModel.h"

#include "app/model/AppModel.h"
#include "markdown/ExtractURLs.h"
#include "platform/Clock.h"

#include <QFileInfo>

namespace quillary {

// Spaces and tabs only: a line break around a link is the user's and is kept.
QString SaveBarModel::trimSpacesAndTabs(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t')) {
        ++start;
    }
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t')) {
        --end;
    }
    // Text of only spaces and tabs brings both indexes together and gives an empty string. For a
    // space, a tab, "a b" and a space, start is 2 and end is 5, so three characters remain.
    return text.mid(start, end - start);
}

SaveBarModel::SaveBarModel(AppModel *model, Clock &clock, std::shared_ptr<SaveBarSender> sender, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_clock(clock)
    , m_sender(std::move(sender))
{
    if (!m_sender && model && model->services().api) {
        m_sender = std::make_shared<APISaveBarSender>(*model->services().api);
    }
}

SaveBarModel::~SaveBarModel()
{
    *m_alive = false;
    // The flag goes down first, so a coroutine woken by this cancel already sees that the bar is
    // gone and leaves the members alone.
    m_going.cancel();
}

bool SaveBarModel::inBulkEntry() const
{
    // Rows alone are enough: pasting two links starts bulk entry although m_bulkMode was not
    // switched on. In file mode this is false even with rows.
    return m_mode == Mode::url && (m_bulkMode || hasBulkRows());
}

bool SaveBarModel::saveDisabled() const
{
    if (m_pending || m_saved) {
        return true;
    }
    if (hasBulkRows()) {
        if (m_bulkRunning) {
            return true;
        }
        return std::all_of(m_bulkRows.begin(), m_bulkRows.end(),
                           [](const BulkRow &row) { return row.status == BulkStatus::done; });
    }
    if (inBulkEntry()) {
        return extractURLs(m_url).isEmpty();
    }
    if (m_mode == Mode::file) {
        return !m_filePath.has_value();
    }
    return trimSpacesAndTabs(m_url).isEmpty();
}

QString SaveBarModel::saveTitle() const
{
    if (!hasBulkRows()) {
        if (m_saved) {
            return QStringLiteral("Saved");
        }
        return m_pending ? QStringLiteral("Working…") : QStringLiteral("Save");
    }
    const auto n = m_bulkRows.size();
    const auto d = std::count_if(m_bulkRows.begin(), m_bulkRows.end(),
                                 [](const BulkRow &row) { return row.status == BulkStatus::done; });
    if (m_bulkRunning) {
        return QStringLiteral("Saving %1/%2…").arg(d).arg(n);
    }
    if (d == n) {
        return QStringLiteral("Saved");
    }
    // Failed rows count as still to do: with 5 rows, 2 done and 1 failed, this reads "Save 3".
    return QStringLiteral("Save %1").arg(n - d);
}

QString SaveBarModel::linkPrompt(const QString &hint) const
{
    if (hasBulkRows()) {
        return QStringLiteral("Paste more links…");
    }
    if (m_bulkMode) {
        return QStringLiteral("Paste a link, then press Return to add another…");
    }
    return hint;
}

QString SaveBarModel::countText() const
{
    const auto n = m_bulkRows.size();
    const bool anyFile = std::any_of(m_bulkRows.begin(), m_bulkRows.end(),
                                     [](const BulkRow &row) { return row.kind == BulkRow::Kind::file; });
    QString word = anyFile ? QStringLiteral("item") : QStringLiteral("link");
    if (n != 1) {
        word += u's';
    }
    return QString::number(n) + u' ' + word;
}

std::optional<QString> SaveBarModel::summaryText() const
{
    if (!m_bulkSummary) {
        return std::nullopt;
    }
    return QStringLiteral("Saved %1, %2 failed. Save again retries the failed ones.")
        .arg(m_bulkSummary->saved)
        .arg(m_bulkSummary->failed);
}

QList<FolderTreeRow> SaveBarModel::folderTree() const
{
    QList<FolderTreeRow> rows;
    if (m_model) {
        flattenFolderTree(QString(), 0, foldersByParent(m_model->library().folders()), rows);
    }
    return rows;
}

void SaveBarModel::clearMessages()
{
    m_error.reset();
    if (m_model) {
        m_model->navigation().setSaveRefusal(std::nullopt);
    }
}

void SaveBarModel::setUrl(const QString &text)
{
    // Stops an echo: a view that writes the announced text back into the field ends here.
    if (text == m_url) {
        return;
    }
    m_url = text;
    const QStringList links = extractURLs(text);
    // One link stays in the field as an ordinary single save. From two on, the whole text is
    // cleared, and the announce below publishes the emptied field, since appendLinkRows announces
    // before the clear.
    if (links.size() >= 2) {
        appendLinkRows(links);
        m_url.clear();
    }
    announce();
}

bool SaveBarModel::handleReturnKey(Qt::KeyboardModifiers modifiers)
{
    // In a list of links, Ctrl+Return saves the whole list.
    if (inBulkEntry() && modifiers.testFlag(Qt::ControlModifier)) {
        startSave();
        return true;
    }
    // Ctrl is tested before Shift, so both together save in bulk entry. Outside bulk entry Shift
    // turns the typed link into a row, which begins a list.
    if (modifiers.testFlag(Qt::ShiftModifier)) {
        addTypedLinks();
        return true;
    }
    return false;
}

void SaveBarModel::pressReturn(Qt::KeyboardModifiers modifiers)
{
    if (!handleReturnKey(modifiers)) {
        submitLink();
    }
}

void SaveBarModel::submitLink()
{
    if (inBulkEntry()) {
        addTypedLinks();
    } else {
        startSave();
    }
}

void SaveBarModel::addTypedLinks()
{
    const QStringList links = extractURLs(m_url);
    if (!links.isEmpty()) {
        appendLinkRows(links);
        m_url.clear();
    } else if (!trimSpacesAndTabs(m_url).isEmpty()) {
        m_error = QStringLiteral("That doesn't look like a link yet.");
    }
    announce();
}

void SaveBarModel::appendLinkRows(const QStringList &links)
{
    QSet<QString> listed;
    for (const BulkRow &row : std::as_const(m_bulkRows)) {
        // File rows have no url. Rows of any status count, so a link that is already saved is not
        // queued again.
        if (row.url) {
            listed.insert(*row.url);
        }
    }
    for (const QString &link : links) {
        if (!listed.contains(link)) {
            m_bulkRows.append(BulkRow{QUuid::createUuid(), BulkRow::Kind::url, link, link, std::nullopt,
                                      BulkStatus::pending, std::nullopt, std::nullopt});
        }
    }
    m_bulkSummary.reset();
    clearMessages();
    announce();
}

void SaveBarModel::selectMode(Mode mode)
{
    // Rows, typed text and a picked file survive the switch, so returning to url mode with rows is
    // bulk entry again even though m_bulkMode is cleared.
    m_mode = mode;
    m_bulkMode = false;
    clearMessages();
    announce();
}

void SaveBarModel::startBulkEntry()
{
    m_mode = Mode::url;
    m_bulkMode = true;
    clearMessages();
    announce();
    // On the next turn, once the field is shown.
    QMetaObject::invokeMethod(this, &SaveBarModel::focusLinkField, Qt::QueuedConnection);
}

void SaveBarModel::setAdapt(bool on)
{
    m_adapt = on;
    announce();
}

void SaveBarModel::clearFile()
{
    m_filePath.reset();
    announce();
}

void SaveBarModel::takePickedFiles(const QStringList &paths)
{
    if (paths.isEmpty()) {
        return;
    }
    if (paths.size() == 1 && !hasBulkRows()) {
        m_filePath = paths.first();
    } else {
        appendFileRows(paths);
        m_filePath.reset();
    }
    announce();
}

void SaveBarModel::appendFileRows(const QStringList &paths)
{
    for (const QString &path : paths) {
        m_bulkRows.append(BulkRow{QUuid::createUuid(), BulkRow::Kind::file, QFileInfo(path).fileName(), std::nullopt,
                                  path, BulkStatus::pending, std::nullopt, std::nullopt});
    }
    m_bulkSummary.reset();
    clearMessages();
    announce();
}

void SaveBarModel::removeBulkRow(const QUuid &id)
{
    m_bulkRows.removeIf([&](const BulkRow &row) { return row.id == id; });
    announce();
}

void SaveBarModel::clearBulkRows()
{
    if (m_bulkRunning) {
        return;
    }
    m_bulkRows.clear();
    m_bulkSummary.reset();
    announce();
}

void SaveBarModel::pasteCommand(const QString &text)
{
    const bool fieldShown = m_mode == Mode::url;
    m_mode = Mode::url;
    if (fieldShown) {
        setUrl(text);
    } else {
        // The field appears holding the text; it is split on its next change only.
        m_url = text;
    }
    announce();
}

void SaveBarModel::honorFocusRequest()
{
    if (!m_model || !m_model->navigation().saveBarFocusRequested()) {
        return;
    }
    m_model->navigation().setSaveBarFocusRequested(false);
    focusAfterDelay();
}

QCoro::Task<void> SaveBarModel::focusAfterDelay()
{
    // A copy in the coroutine's frame, because the bar may be destroyed during the sleep. The mode
    // is read afterwards, as the user may have switched to files meanwhile.
    const auto alive = m_alive;
    co_await m_clock.sleep(kFocusDelayMs, m_going.token());
    if (*alive && m_mode == Mode::url) {
        Q_EMIT focusLinkField();
    }
}

void SaveBarModel::toggleFolderPicker()
{
    m_folderPickerOpen = !m_folderPickerOpen;
    announce();
    if (m_model && m_model->library().folders().isEmpty()) {
        fetchFoldersIntoModel();
    }
}

void SaveBarModel::setFolderPickerOpen(bool open)
{
    if (m_folderPickerOpen != open) {
        m_folderPickerOpen = open;
        announce();
    }
}

void SaveBarModel::chooseNoFolder()
{
    m_targetFolder.reset();
    m_folderPickerOpen = false;
    announce();
}

void SaveBarModel::chooseFolder(const Folder &folder)
{
    m_targetFolder = folder;
    m_folderPickerOpen = false;
    announce();
}

void SaveBarModel::beginNewFolder()
{
    // An engaged but empty name means that a new folder is being entered; submitNewFolder ignores
    // calls while the optional has no value.
    m_newFolderName = QString();
    m_folderError.reset();
    announce();
}

void SaveBarModel::setNewFolderName(const QString &name)
{
    m_newFolderName = name;
    announce();
}

void SaveBarModel::submitNewFolder()
{
    if (!m_newFolderName) {
        return;
    }
    const QString name = m_newFolderName->trimmed();
    if (name.isEmpty() || m_creatingFolder) {
        return;
    }
    // Raised before the coroutine starts, so a second submit during the request cannot create the
    // folder twice.
    m_creatingFolder = true;
    m_folderError.reset();
    announce();
    createFolderFromPicker(name);
}

void SaveBarModel::startSave()
{
    if (saveDisabled()) {
        return;
    }
    // Rows win in either mode, which is why inBulkEntry() is not enough here: a list of files is
    // saved from file mode too.
    if (hasBulkRows() || (m_mode == Mode::url && m_bulkMode)) {
        if (m_mode == Mode::url && !extractURLs(m_url).isEmpty()) {
            addTypedLinks();
        }
        startBulkRun();
        return;
    }
    m_pending = true;
    clearMessages();
    announce();
    save(m_mode);
}

void SaveBarModel::startBulkRun()
{
    if (m_bulkRunning) {
        return;
    }
    // Ids are queued because rows can be added or removed during the run, which would break
    // indexes and pointers. Of three rows that are done, error and pending, the last two are
    // queued.
    QList<QUuid> queue;
    for (const BulkRow &row : std::as_const(m_bulkRows)) {
        if (row.status == BulkStatus::pending || row.status == BulkStatus::error) {
            queue.append(row.id);
        }
    }
    if (queue.isEmpty()) {
        return;
    }
    m_bulkRunning = true;
    m_bulkSummary.reset();
    clearMessages();
    announce();
    // Adapt and the folder are passed as copies, so changes made in the bar during the run do not
    // affect it.
    runBulk(std::move(queue), m_adapt, m_targetFolder);
}

// The pointer holds only until the list changes, so the coroutines call this again after a wait
// instead of keeping it.
SaveBarModel::BulkRow *SaveBarModel::findRow(const QUuid &id)
{
    for (BulkRow &row : m_bulkRows) {
        if (row.id == id) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace quillary
