// What a library item is called and shows (titles, kind labels, states), and the folder tree.
#include "LibraryItemDisplay.h"

#include "LibraryItemDisplayParts.h"
#include "platform/Graphemes.h"

#include "platform/Clock.h"
#include "platform/Iso8601.h"

#include <QSet>

namespace quillary {

namespace {

// Held without the closing colon, so it is 17 characters long, one fewer than the count below.
const QLatin1String kPendingPrefix("urn:local:pending");
// The length of "urn:local:pending:", in characters.
constexpr int kPendingPrefixCharacters = 18;

// The space category includes the no-break space but not line breaks, which are control
// characters, so a newline at either end of a title survives the trimming.
bool isBlankOrTab(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// Text made only of blanks moves start up to end and gives an empty string. For a tab, "ab" and a
// space, start stops at 1 and end at 3, leaving "ab".
QString trimBlanksAndTabs(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlankOrTab(text[start])) {
        ++start;
    }
    while (end > start && isBlankOrTab(text[end - 1])) {
        --end;
    }
    return text.mid(start, end - start);
}

// Absent and empty count alike, but nothing is trimmed: a single space is non-empty.
bool isNonEmpty(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

// Walks depth first, so each folder's row is followed at once by the rows below it, and siblings
// keep their order in the group. The expanded set is shared by the whole walk, not kept per
// branch.
void flattenFrom(const QString &parent, int depth, const QHash<QString, QList<Folder>> &children,
                 QList<FolderTreeRow> &rows, QSet<QString> &expanded)
{
    const auto group = children.constFind(parent);
    if (group == children.constEnd()) {
        return;
    }
    for (const Folder &folder : *group) {
        rows.append({folder, depth});
        // A folder whose id was already expanded (a cycle of parent links, or a repeated id)
        // is placed but not descended into again; otherwise the walk would never end.
        if (!expanded.contains(folder.id)) {
            // Recorded before the descent, so that a link back to this folder from further down
            // already finds it.
            expanded.insert(folder.id);
            flattenFrom(folder.id, depth + 1, children, rows, expanded);
        }
    }
}

} // namespace

// A custom title wins, even one that looks like a placeholder. A generated title replaces only a
// placeholder; without one, an address or a number is shown as it stands, and an empty title
// becomes "Untitled".
QString displayTitle(const LibraryItem &item)
{
    if (isNonEmpty(item.customTitle)) {
        return *item.customTitle;
    }
    if (isPlaceholderTitle(item.title) && isNonEmpty(item.defaultOutputTitle)) {
        return *item.defaultOutputTitle;
    }
    if (item.title.isEmpty()) {
        return isNonEmpty(item.defaultOutputTitle) ? *item.defaultOutputTitle : QStringLiteral("Untitled");
    }
    return item.title;
}

// True for titles that say nothing about the content: at most one character, a web address, or
// numbers throughout. "2024" is a placeholder; "2024-05" is not, because of the hyphen.
bool isPlaceholderTitle(const QString &title)
{
    const QString trimmed = trimBlanksAndTabs(title);
    const QList<qsizetype> ends = Graphemes::ends(trimmed);
    // Counts characters as a reader sees them, so an emoji built from several code units is still
    // one.
    if (ends.size() <= 1) {
        return true;
    }
    if (trimmed.startsWith(QLatin1String("http://")) || trimmed.startsWith(QLatin1String("https://"))) {
        return true;
    }
    // A character is a number when its first code point is one.
    qsizetype start = 0;
    for (const qsizetype end : ends) {
        // Converting to UCS-4 joins surrogate pairs, so digits outside the basic plane are
        // recognised as well.
        const char32_t first = trimmed.mid(start, end - start).toUcs4().value(0);
        if (!QChar::isNumber(first)) {
            return false;
        }
        start = end;
    }
    return true;
}

// The order of the tests matters: a voice recording whose mediaKind is audio is a "Memo", not
// "Audio". An unknown platform is returned unchanged as its own label. processingState compares
// the result with "Note", so rewording that label affects it too.
QString kindLabel(const LibraryItem &item)
{
    if (item.url == kManualNoteUrl) {
        return QStringLiteral("Note");
    }
    const QString &platform = item.platform;
    if (platform == QLatin1String("youtube")) {
        return QStringLiteral("YouTube");
    }
    if (platform == QLatin1String("podcast")) {
        return QStringLiteral("Podcast");
    }
    if (platform == QLatin1String("substack")) {
        return QStringLiteral("Substack");
    }
    if (platform == QLatin1String("webpage")) {
        return QStringLiteral("Web");
    }
    if (platform != QLatin1String("manual")) {
        return platform;
    }
    if (item.ingestSource == QStringLiteral("voice_recording")) {
        return QStringLiteral("Memo");
    }
    if (item.mediaKind == QStringLiteral("audio")) {
        return QStringLiteral("Audio");
    }
    if (item.mediaKind == QStringLiteral("video")) {
        return QStringLiteral("Video");
    }
    if (!item.ingestSource) {
        return QStringLiteral("File");
    }
    const QString &source = *item.ingestSource;
    if (source == QLatin1String("image_upload")) {
        return QStringLiteral("Image");
    }
    if (source == QLatin1String("apple_notes_import") || source == QLatin1String("note_editor")) {
        return QStringLiteral("Note");
    }
    if (source == QLatin1String("pasted_transcript")) {
        return QStringLiteral("Text");
    }
    return QStringLiteral("File");
}

// Uploads count only with an audio or video mediaKind; an absent kind equals neither and gives
// false.
bool isMedia(const std::optional<QString> &platform, const std::optional<QString> &mediaKind)
{
    if (!platform) {
        return false;
    }
    if (*platform == QLatin1String("youtube") || *platform == QLatin1String("podcast")) {
        return true;
    }
    return *platform == QLatin1String("manual")
        && (mediaKind == QStringLiteral("audio") || mediaKind == QStringLiteral("video"));
}

bool transcriptionState(const std::optional<QString> &status, const std::optional<QString> &error)
{
    return status == QStringLiteral("failed")
        && (error == QStringLiteral("deferred") || error == QStringLiteral("quota_exhausted"));
}

// Nothing is returned when there is no progress or failure to show. The status decides first; the
// summary conditions matter only once transcription is done.
std::optional<ItemProcessingState> processingState(const LibraryItem &item, const QDateTime &now)
{
    if (!item.transcriptionStatus) {
        return std::nullopt;
    }
    const QString &status = *item.transcriptionStatus;
    const bool hasSummary = isNonEmpty(item.defaultOutputMd);
    if (status == QLatin1String("failed")) {
        // Only "deferred" is passed over here; "quota_exhausted", which transcriptionState also
        // accepts, is still reported as a failure.
        if (item.transcriptionError == QStringLiteral("deferred")) {
            return std::nullopt;
        }
        return ItemProcessingState::transcriptionFailed;
    }
    // Any status besides "failed" and "done" counts as under way, including one this code does not
    // know, unless a summary already exists.
    if (status != QLatin1String("done")) {
        return hasSummary ? std::nullopt : std::optional(ItemProcessingState::transcribing);
    }
    // An absent autoTransform is treated like false. Testing the label excludes notes whether they
    // are known by their address or by their ingest source.
    if (item.autoTransform != true || hasSummary || item.transformSkippedReason || item.transformFailedAt
        || kindLabel(item) == QLatin1String("Note") || item.url.startsWith(kPendingPrefix)) {
        return std::nullopt;
    }
    // An unreadable creation time also ends the wait. The limit is 86,400,000 milliseconds, and an
    // age of exactly that is already too old.
    const auto created = item.createdDate();
    // A summary that has not appeared within a day is not being written any more. A creation
    // time later than now counts as recent.
    if (!created || created->msecsTo(now) >= qint64(86400) * 1000) {
        return std::nullopt;
    }
    return ItemProcessingState::writingSummary;
}

// "urn:local:pending:a.mp3" gives "a.mp3"; the bare prefix, with or without its colon, gives
// nothing.
std::optional<QString> pendingLocalId(const LibraryItem &item)
{
    if (!item.url.startsWith(kPendingPrefix)) {
        return std::nullopt;
    }
    if (Graphemes::count(item.url) <= kPendingPrefixCharacters) {
        return std::nullopt;
    }
    // The prefix length is in characters while mid counts UTF-16 units, so the prefix is cut out
    // first and its size used as the offset.
    return item.url.mid(Graphemes::left(item.url, kPendingPrefixCharacters).size());
}

// Passing no title clears the custom one, and displayTitle falls back to the other titles.
LibraryItem withCustomTitle(const LibraryItem &item, const std::optional<QString> &customTitle)
{
    LibraryItem copy = item;
    copy.customTitle = customTitle;
    return copy;
}

// The one id serves as both item and content id. The "done" status with autoTransform off keeps
// processingState empty, so a new note never appears to be waiting for a summary.
LibraryItem manualNote(const QString &id, const std::optional<QString> &folderName, const QDateTime &now)
{
    LibraryItem item;
    item.userItemId = id;
    item.contentId = id;
    item.createdAt = Iso8601::format(now);
    item.title = QStringLiteral("Untitled");
    item.url = kManualNoteUrl;
    item.platform = QStringLiteral("manual");
    item.transcriptionStatus = QStringLiteral("done");
    item.autoTransform = false;
    item.ingestSource = QStringLiteral("note_editor");
    item.folderName = folderName;
    return item;
}

LibraryItem manualNote(const QString &id, const std::optional<QString> &folderName)
{
    return manualNote(id, folderName, Clock::shared().now());
}

// Top-level folders are filed under the empty string, as is a folder whose parentId is itself
// empty. A folder naming an unlisted parent is still grouped, but a walk from the top does not
// reach it.
QHash<QString, QList<Folder>> foldersByParent(const QList<Folder> &folders)
{
    QHash<QString, QList<Folder>> children;
    for (const Folder &folder : folders) {
        children[folder.parentId.value_or(QString())].append(folder);
    }
    return children;
}

void flattenFolderTree(const QString &parent, int depth, const QHash<QString, QList<Folder>> &children,
                       QList<FolderTreeRow> &rows)
{
    // The starting parent counts as expanded from the outset. If a and b are each other's parent,
    // a walk from a at depth 0 gives b at 0 and a at 1, then stops.
    QSet<QString> expanded{parent};
    flattenFrom(parent, depth, children, rows, expanded);
}

} // namespace quillary
