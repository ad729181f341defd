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
    // Below U+0300 every character is its own normal form and none combines with another, and
    // no surrogates occur, so code units order as the normalised code points do.
    const auto plain = [](const QString &text) {
        for (const QChar c : text) {
            if (c.unicode() >= 0x0300) {
                return false;
            }
        }
        return true;
    };
    if (plain(a) && plain(b)) {
        return a.compare(b) < 0 ? -1 : 1;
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

// The section boundaries of one moment, worked out once for a whole list rather than for
// every item.
class DateBuckets {
public:
    DateBuckets(const QDateTime &now, const LibraryCalendar &calendar)
        : m_calendar(calendar)
        , m_today(now.toTimeZone(calendar.timeZone).date())
        , m_startOfToday(m_today.startOfDay(calendar.timeZone))
        , m_startOfYesterday(m_today.addDays(-1).startOfDay(calendar.timeZone))
        , m_weekAgo(m_today.addDays(-7).startOfDay(calendar.timeZone))
        , m_monthAgo(m_today.addDays(-30).startOfDay(calendar.timeZone))
        , m_thisYear(m_today.year(calendar.calendar))
    {
    }

    QString title(const std::optional<QDateTime> &date) const
    {
        if (!date) {
            return QStringLiteral("Earlier");
        }
        const QDate day = date->toTimeZone(m_calendar.timeZone).date();
        if (day == m_today) {
            return QStringLiteral("Today");
        }
        if (m_startOfToday.isValid() && m_startOfYesterday.isValid() && *date >= m_startOfYesterday && *date < m_startOfToday) {
            return QStringLiteral("Yesterday");
        }
        if (m_weekAgo.isValid() && *date >= m_weekAgo) {
            return QStringLiteral("Previous 7 Days");
        }
        if (m_monthAgo.isValid() && *date >= m_monthAgo) {
            return QStringLiteral("Previous 30 Days");
        }
        const int year = day.year(m_calendar.calendar);
        if (year != m_thisYear) {
            return QString::number(year);
        }
        const int month = day.month(m_calendar.calendar);
        auto name = m_monthNames.constFind(month);
        if (name == m_monthNames.constEnd()) {
            name = m_monthNames.insert(
                month, m_calendar.calendar.standaloneMonthName(m_calendar.locale, month, year, QLocale::LongFormat));
        }
        return name.value();
    }

private:
    const LibraryCalendar &m_calendar;
    QDate m_today;
    QDateTime m_startOfToday;
    QDateTime m_startOfYesterday;
    QDateTime m_weekAgo;
    QDateTime m_monthAgo;
    int m_thisYear;
    mutable QHash<int, QString> m_monthNames;
};

QList<LibraryDateSection> grouped(const QList<LibraryItem> &items, const QDateTime &now,
                                  const LibraryCalendar &calendar, bool byActivity)
{
    const DateBuckets buckets(now, calendar);
    QList<LibraryDateSection> sections;
    for (const LibraryItem &item : items) {
        const QString title = buckets.title(byActivity ? item.activityDate() : item.createdDate());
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

namespace {

bool isAsciiAlphanumeric(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

// titleSortKey without building it, for ASCII titles: the text it starts from, past the
// characters that the key drops. None when the text is not plain ASCII.
std::optional<QStringView> asciiTitleKey(const LibraryItem &item)
{
    QStringView base = item.customTitle ? QStringView(*item.customTitle).trimmed() : QStringView();
    if (base.isEmpty()) {
        base = item.title;
    }
    qsizetype start = 0;
    while (start < base.size() && !isAsciiAlphanumeric(base[start])) {
        ++start;
    }
    for (const QChar c : base) {
        if (c.unicode() >= 0x80) {
            return std::nullopt;
        }
    }
    return base.mid(start);
}

bool isAscii(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80) {
            return false;
        }
    }
    return true;
}

// compareStrings of two ASCII keys, each lower-cased first when asked, lowering as it goes.
int compareAsciiLowered(QStringView a, QStringView b, bool lowerA = true, bool lowerB = true)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t ca = a[i].unicode();
        char16_t cb = b[i].unicode();
        ca = (lowerA && ca >= u'A' && ca <= u'Z') ? char16_t(ca + 32) : ca;
        cb = (lowerB && cb >= u'A' && cb <= u'Z') ? char16_t(cb + 32) : cb;
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// typeKey before lower-casing, and whether it is lower-cased: the kind labels are fixed
// texts, so comparing them needs no new string.
QString typeKeySource(const LibraryItem &item, bool &lowered)
{
    lowered = item.url != kManualNoteUrl && item.platform == QLatin1String("manual");
    return lowered ? kindLabel(item) : typeKey(item);
}

int compareTypeKeys(const LibraryItem &a, const LibraryItem &b)
{
    bool lowerA = false;
    bool lowerB = false;
    const QString ka = typeKeySource(a, lowerA);
    const QString kb = typeKeySource(b, lowerB);
    if (isAscii(ka) && isAscii(kb)) {
        return compareAsciiLowered(ka, kb, lowerA, lowerB);
    }
    return compareStrings(typeKey(a), typeKey(b));
}

int compareTitleKeys(const LibraryItem &a, const LibraryItem &b)
{
    const auto ka = asciiTitleKey(a);
    const auto kb = asciiTitleKey(b);
    if (ka && kb) {
        return compareAsciiLowered(*ka, *kb);
    }
    return compareStrings(titleSortKey(a), titleSortKey(b));
}

} // namespace

bool sortsBefore(const LibraryItem &a, const LibraryItem &b, const QString &sort)
{
    const bool byActivity = sort == QLatin1String("activity");
    if (byActivity || sort == QLatin1String("created")) {
        // The service's usual timestamps compare as text, which spares parsing two dates for
        // every comparison of a sort.
        const QString &ta = byActivity && a.activityAt ? *a.activityAt : a.createdAt;
        const QString &tb = byActivity && b.activityAt ? *b.activityAt : b.createdAt;
        if (ta.size() == tb.size() && Iso8601::isCanonicalUtc(ta) && Iso8601::isCanonicalUtc(tb)) {
            const int order = ta.compare(tb);
            if (order == 0) {
                return compareStrings(b.userItemId, a.userItemId) < 0;
            }
            return order > 0;
        }
        const QDateTime da = (byActivity ? a.activityDate() : a.createdDate()).value_or(distantPast());
        const QDateTime db = (byActivity ? b.activityDate() : b.createdDate()).value_or(distantPast());
        if (da == db) {
            return compareStrings(b.userItemId, a.userItemId) < 0;
        }
        return da > db;
    }
    if (sort == QLatin1String("type")) {
        const int byType = compareTypeKeys(a, b);
        if (byType != 0) {
            return byType < 0;
        }
    }
    const int byTitle = compareTitleKeys(a, b);
    if (byTitle != 0) {
        return byTitle < 0;
    }
    return compareStrings(a.userItemId, b.userItemId) < 0;
}

namespace {

// One item's place in a sort, with the keys it is compared by worked out beforehand. Text keys
// that are plain ASCII are kept lower-cased in one shared buffer, where code-unit order is the
// order of compareStrings; other keys are rebuilt on demand, as sortsBefore does.
struct SortEntry {
    // The timestamp a date sort reads, or the lower-cased type key.
    QStringView first;
    // The lower-cased title key.
    QStringView title;
    qsizetype index = 0;
    bool firstUsable = false;
    bool titleUsable = false;
};

class LibrarySorter {
public:
    LibrarySorter(const QList<LibraryItem> &items, const QString &sort)
        : m_items(items)
        , m_byActivity(sort == QLatin1String("activity"))
        , m_byDate(m_byActivity || sort == QLatin1String("created"))
        , m_byType(sort == QLatin1String("type"))
    {
    }

    QList<qsizetype> order()
    {
        std::vector<SortEntry> entries(static_cast<size_t>(m_items.size()));
        if (m_byDate) {
            for (qsizetype i = 0; i < m_items.size(); ++i) {
                const LibraryItem &item = m_items[i];
                SortEntry &entry = entries[static_cast<size_t>(i)];
                entry.index = i;
                const QString &time = m_byActivity && item.activityAt ? *item.activityAt : item.createdAt;
                entry.first = time;
                entry.firstUsable = Iso8601::isCanonicalUtc(time);
            }
            m_dates.resize(entries.size());
            std::sort(entries.begin(), entries.end(),
                      [this](const SortEntry &a, const SortEntry &b) { return dateBefore(a, b); });
        } else {
            fillTextKeys(entries);
            std::sort(entries.begin(), entries.end(),
                      [this](const SortEntry &a, const SortEntry &b) { return textBefore(a, b); });
        }
        QList<qsizetype> result;
        result.reserve(m_items.size());
        for (const SortEntry &entry : entries) {
            result.append(entry.index);
        }
        return result;
    }

private:
    const LibraryItem &item(const SortEntry &entry) const { return m_items[entry.index]; }

    bool dateBefore(const SortEntry &a, const SortEntry &b)
    {
        if (a.firstUsable && b.firstUsable && a.first.size() == b.first.size()) {
            const int order = a.first.compare(b.first);
            if (order == 0) {
                return compareStrings(item(b).userItemId, item(a).userItemId) < 0;
            }
            return order > 0;
        }
        const QDateTime &da = date(a);
        const QDateTime &db = date(b);
        if (da == db) {
            return compareStrings(item(b).userItemId, item(a).userItemId) < 0;
        }
        return da > db;
    }

    const QDateTime &date(const SortEntry &entry)
    {
        std::optional<QDateTime> &date = m_dates[static_cast<size_t>(entry.index)];
        if (!date) {
            const LibraryItem &it = item(entry);
            date = (m_byActivity ? it.activityDate() : it.createdDate()).value_or(distantPast());
        }
        return *date;
    }

    bool textBefore(const SortEntry &a, const SortEntry &b) const
    {
        if (m_byType) {
            const int byType = a.firstUsable && b.firstUsable ? a.first.compare(b.first)
                                                              : compareStrings(typeKey(item(a)), typeKey(item(b)));
            if (byType != 0) {
                return byType < 0;
            }
        }
        const int byTitle = a.titleUsable && b.titleUsable ? a.title.compare(b.title)
                                                           : compareStrings(titleSortKey(item(a)), titleSortKey(item(b)));
        if (byTitle != 0) {
            return byTitle < 0;
        }
        return compareStrings(item(a).userItemId, item(b).userItemId) < 0;
    }

    // Lower-cases the ASCII type and title keys into one buffer and points the entries at it.
    void fillTextKeys(std::vector<SortEntry> &entries)
    {
        struct Span {
            qsizetype typeAt = -1;
            qsizetype typeSize = 0;
            qsizetype titleAt = -1;
            qsizetype titleSize = 0;
        };
        std::vector<Span> spans(entries.size());
        m_keys.reserve(m_items.size() * 48);
        const auto append = [this](QStringView text, bool lower, qsizetype &at, qsizetype &size) {
            at = m_keys.size();
            size = text.size();
            m_keys.resize(at + size);
            QChar *out = m_keys.data() + at;
            for (const QChar c : text) {
                const char16_t u = c.unicode();
                *out++ = QChar(lower && u >= u'A' && u <= u'Z' ? char16_t(u + 32) : u);
            }
        };
        for (qsizetype i = 0; i < m_items.size(); ++i) {
            const LibraryItem &it = m_items[i];
            Span &span = spans[static_cast<size_t>(i)];
            entries[static_cast<size_t>(i)].index = i;
            if (m_byType) {
                bool lowered = false;
                const QString source = typeKeySource(it, lowered);
                if (isAscii(source)) {
                    append(source, lowered, span.typeAt, span.typeSize);
                }
            }
            if (const auto title = asciiTitleKey(it)) {
                append(*title, true, span.titleAt, span.titleSize);
            }
        }
        const QStringView keys(m_keys);
        for (size_t i = 0; i < entries.size(); ++i) {
            const Span &span = spans[i];
            SortEntry &entry = entries[i];
            entry.firstUsable = span.typeAt >= 0;
            entry.first = entry.firstUsable ? keys.mid(span.typeAt, span.typeSize) : QStringView();
            entry.titleUsable = span.titleAt >= 0;
            entry.title = entry.titleUsable ? keys.mid(span.titleAt, span.titleSize) : QStringView();
        }
    }

    const QList<LibraryItem> &m_items;
    const bool m_byActivity;
    const bool m_byDate;
    const bool m_byType;
    // Dates parsed so far, for timestamps that do not compare as text.
    std::vector<std::optional<QDateTime>> m_dates;
    QString m_keys;
};

} // namespace

void sortLibraryItems(QList<LibraryItem> &items, const QString &sort)
{
    const QList<qsizetype> order = LibrarySorter(items, sort).order();
    QList<LibraryItem> sorted;
    sorted.reserve(items.size());
    if (items.isDetached()) {
        for (const qsizetype i : order) {
            sorted.append(std::move(items[i]));
        }
    } else {
        // Shared with another list: each item is copied once rather than the whole list.
        const QList<LibraryItem> &shared = items;
        for (const qsizetype i : order) {
            sorted.append(shared[i]);
        }
    }
    items = std::move(sorted);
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
    return DateBuckets(now, calendar).title(date);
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
