/*
 * Reads the release notes built into the program and decides whether to show them. The JSON is
 * decoded all or nothing into a list sorted newest first, and the rest relies on that order: the
 * first entry counts as the current release, those after it as past ones. The catalog is loaded
 * once and shared, while the id of the release last seen is kept in the user's defaults and
 * compared with the first entry.
 */
#include "guide/ReleaseHighlights.h"

#include "platform/UserDefaults.h"

#include <QDate>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>

// Stands outside the namespace because Q_INIT_RESOURCE declares a function that must be found in
// the global one; inside quillary it would not link.
static void initWhatsNewResource()
{
    Q_INIT_RESOURCE(whatsnew);
}

namespace quillary {

namespace {

struct NotesDecodeError {};

// A missing key yields an undefined value, which is not a string, so it throws just as a wrong
// type does.
QString notesString(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString()) {
        throw NotesDecodeError{};
    }
    return value.toString();
}

QJsonArray notesArray(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isArray()) {
        throw NotesDecodeError{};
    }
    return value.toArray();
}

QJsonObject notesObject(const QJsonValue &value)
{
    if (!value.isObject()) {
        throw NotesDecodeError{};
    }
    return value.toObject();
}

ReleaseHighlights::Highlight decodeNotesHighlight(const QJsonObject &object)
{
    ReleaseHighlights::Highlight highlight;
    highlight.title = notesString(object, "title");
    highlight.body = notesString(object, "body");
    for (const QJsonValue &platform : notesArray(object, "platforms")) {
        if (!platform.isString()) {
            throw NotesDecodeError{};
        }
        highlight.platforms.append(platform.toString());
    }
    return highlight;
}

ReleaseHighlights decodeNotesRelease(const QJsonObject &object)
{
    ReleaseHighlights release;
    release.id = notesString(object, "id");
    release.date = notesString(object, "date");
    release.title = notesString(object, "title");
    release.intro = notesString(object, "intro");
    for (const QJsonValue &highlight : notesArray(object, "highlights")) {
        release.highlights.append(decodeNotesHighlight(notesObject(highlight)));
    }
    return release;
}

} // namespace

QList<ReleaseHighlights> decodeReleaseHighlights(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return {};
    }
    QList<ReleaseHighlights> releases;
    // One bad entry at any depth throws out to here and drops the whole list, so callers see a
    // full catalog or an empty one.
    try {
        for (const QJsonValue &release : notesArray(document.object(), "releases")) {
            releases.append(decodeNotesRelease(notesObject(release)));
        }
    } catch (const NotesDecodeError &) {
        return {};
    }
    // Newest first by the date text; equal dates keep their order in the file.
    std::stable_sort(releases.begin(), releases.end(),
                     [](const ReleaseHighlights &a, const ReleaseHighlights &b) { return a.date > b.date; });
    return releases;
}

QList<ReleaseHighlights> loadReleaseHighlights()
{
    initWhatsNewResource();
    QFile file(QStringLiteral(":/quillary/whats-new.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return decodeReleaseHighlights(file.readAll());
}

const QList<ReleaseHighlights> &ReleaseHighlights::all()
{
    // Loaded at the first call and kept for the whole run; a failed load stays an empty list and
    // is not tried again.
    static const QList<ReleaseHighlights> catalog = loadReleaseHighlights();
    return catalog;
}

QList<ReleaseHighlights::Highlight> ReleaseHighlights::highlightsFor(const ReleaseHighlights &release,
                                                                  const QString &platform)
{
    QList<Highlight> kept;
    for (const Highlight &highlight : release.highlights) {
        // The name must match exactly, case included, and a highlight that lists no platforms is
        // kept for none.
        if (highlight.platforms.contains(platform, Qt::CaseSensitive)) {
            kept.append(highlight);
        }
    }
    return kept;
}

QString ReleaseHighlights::displayDate(const ReleaseHighlights &release)
{
    // Strict "yyyy-MM-dd": QDate's own parser would also take one-digit months and days.
    static const QLocale posix(QLocale::C);
    // The length rules out short forms: 2001-2-3 has 8 characters and comes back as it is.
    // 2001-02-30 has 10 but is no real day, so it is also returned unchanged, while 2001-02-03
    // becomes February 3, 2001.
    if (release.date.size() != 10) {
        return release.date;
    }
    const QDate date = posix.toDate(release.date, QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid()) {
        return release.date;
    }
    // US English long style, whatever the user's own locale.
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(date, QStringLiteral("MMMM d, yyyy"));
}

QList<ReleaseHighlights> ReleaseHighlights::pastReleases(const QList<ReleaseHighlights> &catalog,
                                                         const QString &platform)
{
    QList<ReleaseHighlights> past;
    // Starts at 1 because entry 0 is the newest release; a catalog of none or one gives an empty
    // result.
    for (qsizetype i = 1; i < catalog.size(); ++i) {
        if (!highlightsFor(catalog[i], platform).isEmpty()) {
            past.append(catalog[i]);
        }
    }
    return past;
}

WhatsNewSeen::WhatsNewSeen(const QList<ReleaseHighlights> &catalog, UserDefaults &defaults)
    : m_catalog(catalog)
    , m_defaults(defaults)
{
}

WhatsNewSeen WhatsNewSeen::shared()
{
    return WhatsNewSeen(ReleaseHighlights::all(), UserDefaults::shared());
}

void WhatsNewSeen::markSeen()
{
    if (!m_catalog.isEmpty()) {
        storeSeen(m_catalog.first().id);
    }
}

void WhatsNewSeen::storeSeen(const QString &id)
{
    m_defaults.setValue(QString::fromLatin1(kWhatsNewSeenKey), id);
}

// With no marker stored, the newest id is recorded and nothing opens. Otherwise only equality
// counts: marker r1 with newest r2 gives open, r2 with r2 gives keepClosed. The open case stores
// nothing, so the answer stays open until markSeen runs.
WhatsNewOpening WhatsNewSeen::applyOpeningRule()
{
    if (m_catalog.isEmpty()) {
        return WhatsNewOpening::none;
    }
    const std::optional<QString> marker = m_defaults.string(QString::fromLatin1(kWhatsNewSeenKey));
    if (!marker) {
        markSeen();
        return WhatsNewOpening::none;
    }
    return *marker == m_catalog.first().id ? WhatsNewOpening::keepClosed : WhatsNewOpening::open;
}

} // namespace quillary
