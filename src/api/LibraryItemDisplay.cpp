#include "LibraryItemDisplay.h"

#include "platform/Clock.h"
#include "platform/Iso8601.h"

#include <QRegularExpression>
#include <QSet>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace quillary {

namespace {

const QLatin1String kManualNoteUrl("urn:manual:note");
const QLatin1String kPendingPrefix("urn:local:pending");
// The length of "urn:local:pending:", in characters.
constexpr int kPendingPrefixCharacters = 18;

// Grapheme cluster boundaries of text, including 0 and its length.
QList<qsizetype> graphemeBoundaries(const QString &text)
{
    QList<qsizetype> bounds{0};
    if (text.isEmpty()) {
        return bounds;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() >= 0) {
        bounds.append(finder.position());
    }
    return bounds;
}

bool isBlankOrTab(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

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

// The ordinary string order of the original platform: code points after canonical
// normalisation, so canonically equivalent strings are equal.
int compareStrings(const QString &a, const QString &b)
{
    if (a == b) {
        return 0;
    }
    const QList<uint> ua = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> ub = b.normalized(QString::NormalizationForm_C).toUcs4();
    if (ua == ub) {
        return 0;
    }
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end()) ? -1 : 1;
}

bool isNonEmpty(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

const QDateTime &distantPast()
{
    static const QDateTime past(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    return past;
}

QString typeKey(const LibraryItem &item)
{
    if (item.url == kManualNoteUrl) {
        return QStringLiteral("note");
    }
    if (item.platform != QLatin1String("manual")) {
        return item.platform;
    }
    return kindLabel(item).toLower();
}

QDateTime noteTime(const ItemNote &note)
{
    if (const auto edited = LibraryItem::parsedDate(note.editedAt)) {
        return *edited;
    }
    if (const auto created = LibraryItem::parsedDate(note.createdAt)) {
        return *created;
    }
    return distantPast();
}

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
            expanded.insert(folder.id);
            flattenFrom(folder.id, depth + 1, children, rows, expanded);
        }
    }
}

QList<LibraryDateSection> grouped(const QList<LibraryItem> &items, const QDateTime &now,
                                  const LibraryCalendar &calendar, bool byActivity)
{
    QList<LibraryDateSection> sections;
    for (const LibraryItem &item : items) {
        const QString title = libraryDateBucket(byActivity ? item.activityDate() : item.createdDate(), now, calendar);
        if (sections.isEmpty() || sections.last().title != title) {
            sections.append({title, {}});
        }
        sections.last().items.append(item);
    }
    return sections;
}

} // namespace

LibraryCalendar LibraryCalendar::current()
{
    return {QCalendar(), QTimeZone::systemTimeZone(), QLocale()};
}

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

bool isPlaceholderTitle(const QString &title)
{
    const QString trimmed = trimBlanksAndTabs(title);
    const QList<qsizetype> bounds = graphemeBoundaries(trimmed);
    if (bounds.size() <= 2) {
        return true;
    }
    if (trimmed.startsWith(QLatin1String("http://")) || trimmed.startsWith(QLatin1String("https://"))) {
        return true;
    }
    // A character is a number when its first code point is one.
    for (qsizetype i = 0; i + 1 < bounds.size(); ++i) {
        const QString cluster = trimmed.mid(bounds[i], bounds[i + 1] - bounds[i]);
        const char32_t first = cluster.toUcs4().value(0);
        if (!QChar::isNumber(first)) {
            return false;
        }
    }
    return true;
}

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

std::optional<ItemProcessingState> processingState(const LibraryItem &item, const QDateTime &now)
{
    if (!item.transcriptionStatus) {
        return std::nullopt;
    }
    const QString &status = *item.transcriptionStatus;
    const bool hasSummary = isNonEmpty(item.defaultOutputMd);
    if (status == QLatin1String("failed")) {
        if (item.transcriptionError == QStringLiteral("deferred")) {
            return std::nullopt;
        }
        return ItemProcessingState::transcriptionFailed;
    }
    if (status != QLatin1String("done")) {
        return hasSummary ? std::nullopt : std::optional(ItemProcessingState::transcribing);
    }
    if (item.autoTransform != true || hasSummary || item.transformSkippedReason || item.transformFailedAt
        || kindLabel(item) == QLatin1String("Note") || item.url.startsWith(kPendingPrefix)) {
        return std::nullopt;
    }
    const auto created = item.createdDate();
    // A summary that has not appeared within a day is not being written any more. A creation
    // time later than now counts as recent.
    if (!created || created->msecsTo(now) >= qint64(86400) * 1000) {
        return std::nullopt;
    }
    return ItemProcessingState::writingSummary;
}

std::optional<QString> pendingLocalId(const LibraryItem &item)
{
    if (!item.url.startsWith(kPendingPrefix)) {
        return std::nullopt;
    }
    const QList<qsizetype> bounds = graphemeBoundaries(item.url);
    if (bounds.size() <= kPendingPrefixCharacters + 1) {
        return std::nullopt;
    }
    return item.url.mid(bounds[kPendingPrefixCharacters]);
}

LibraryItem withCustomTitle(const LibraryItem &item, const std::optional<QString> &customTitle)
{
    LibraryItem copy = item;
    copy.customTitle = customTitle;
    return copy;
}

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

QString titleSortKey(const LibraryItem &item)
{
    static const QRegularExpression leadingNonAlphanumerics(QStringLiteral("^[^a-zA-Z0-9]+"));
    QString key;
    const QString custom = item.customTitle ? item.customTitle->trimmed() : QString();
    key = custom.isEmpty() ? item.title : custom;
    key.remove(leadingNonAlphanumerics);
    return key.toLower();
}

bool sortsBefore(const LibraryItem &a, const LibraryItem &b, const QString &sort)
{
    const bool byActivity = sort == QLatin1String("activity");
    if (byActivity || sort == QLatin1String("created")) {
        const QDateTime da = (byActivity ? a.activityDate() : a.createdDate()).value_or(distantPast());
        const QDateTime db = (byActivity ? b.activityDate() : b.createdDate()).value_or(distantPast());
        if (da == db) {
            return compareStrings(b.userItemId, a.userItemId) < 0;
        }
        return da > db;
    }
    if (sort == QLatin1String("type")) {
        const int byType = compareStrings(typeKey(a), typeKey(b));
        if (byType != 0) {
            return byType < 0;
        }
    }
    const int byTitle = compareStrings(titleSortKey(a), titleSortKey(b));
    if (byTitle != 0) {
        return byTitle < 0;
    }
    return compareStrings(a.userItemId, b.userItemId) < 0;
}

bool newestFirst(const ItemNote &a, const ItemNote &b)
{
    const QDateTime ta = noteTime(a);
    const QDateTime tb = noteTime(b);
    if (ta == tb) {
        return compareStrings(a.id, b.id) < 0;
    }
    return ta > tb;
}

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
    QSet<QString> expanded{parent};
    flattenFrom(parent, depth, children, rows, expanded);
}

QString libraryDateBucket(const std::optional<QDateTime> &date, const QDateTime &now, const LibraryCalendar &calendar)
{
    if (!date) {
        return QStringLiteral("Earlier");
    }
    const QTimeZone &zone = calendar.timeZone;
    const QDate today = now.toTimeZone(zone).date();
    const QDate day = date->toTimeZone(zone).date();
    if (day == today) {
        return QStringLiteral("Today");
    }
    const QDateTime startOfToday = today.startOfDay(zone);
    const auto startOfDaysBefore = [&](int days) { return today.addDays(-days).startOfDay(zone); };

    const QDateTime startOfYesterday = startOfDaysBefore(1);
    if (startOfToday.isValid() && startOfYesterday.isValid() && *date >= startOfYesterday && *date < startOfToday) {
        return QStringLiteral("Yesterday");
    }
    const QDateTime weekAgo = startOfDaysBefore(7);
    if (weekAgo.isValid() && *date >= weekAgo) {
        return QStringLiteral("Previous 7 Days");
    }
    const QDateTime monthAgo = startOfDaysBefore(30);
    if (monthAgo.isValid() && *date >= monthAgo) {
        return QStringLiteral("Previous 30 Days");
    }
    const int year = day.year(calendar.calendar);
    if (year != today.year(calendar.calendar)) {
        return QString::number(year);
    }
    return calendar.calendar.standaloneMonthName(calendar.locale, day.month(calendar.calendar), year,
                                                 QLocale::LongFormat);
}

QList<LibraryDateSection> groupedByCreatedDate(const QList<LibraryItem> &items, const QDateTime &now,
                                               const LibraryCalendar &calendar)
{
    return grouped(items, now, calendar, false);
}

QList<LibraryDateSection> groupedByActivityDate(const QList<LibraryItem> &items, const QDateTime &now,
                                                const LibraryCalendar &calendar)
{
    return grouped(items, now, calendar, true);
}

} // namespace quillary
