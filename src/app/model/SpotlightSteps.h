#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace quillary {

// The controls the guided tour can point at, in their fixed order.
enum class SpotlightTarget {
    saveBar,
    record,
    newNote,
    welcomeNote,
    library,
    chat,
    map,
    itemTitle,
    itemBody,
    itemTabs,
    itemAdd,
    itemChat,
    libraryList,
    folders,
};

// The pages the tour's steps live on.
enum class SpotlightPage { home, note, library };

// The client that runs the tour; it names us to the service and in the local record.
enum class SpotlightSurface { mac, ios };

// Which step table follows the three common home steps.
enum class SpotlightFlow { welcomeNote, fallback };

inline size_t qHash(SpotlightTarget target, size_t seed = 0)
{
    return ::qHash(static_cast<int>(target), seed);
}

QString rawValue(SpotlightTarget target);
QString rawValue(SpotlightPage page);
QString rawValue(SpotlightSurface surface);
// Exact, case-sensitive matches of the raw values; anything else gives none.
std::optional<SpotlightTarget> spotlightTargetFromRaw(const QString &raw);
std::optional<SpotlightPage> spotlightPageFromRaw(const QString &raw);
std::optional<SpotlightSurface> spotlightSurfaceFromRaw(const QString &raw);
// Every target in its fixed order.
QList<SpotlightTarget> allSpotlightTargets();

// One card of the tour.
struct SpotlightStep {
    QString id;
    // In order of preference: the overlay points at the first one on screen.
    QList<SpotlightTarget> targets;
    QString title;
    QString body;
    // Prefer the card beside the target rather than under or over it.
    bool side = false;
    SpotlightPage page = SpotlightPage::home;
    // When set, only this many points from the target's top are highlighted.
    std::optional<double> maxHeight;

    bool operator==(const SpotlightStep &) const = default;

    // The three common home steps, then the welcome note's steps or the fallback ones.
    static QList<SpotlightStep> catalog(SpotlightSurface surface, SpotlightFlow flow);
};

// The id of the item the service makes as the user's welcome note: a version-5 style UUID
// filled from SHA-256 of "quillary:welcome-note:<lower-cased id>:note".
QString welcomeNoteID(const QString &userId);

// The steps of all that are shown: those of page with a target in present, and those of other
// pages that current still lists, in the order of all.
QList<SpotlightStep> visibleSteps(const QList<SpotlightStep> &all, const QList<SpotlightStep> &current,
                                  SpotlightPage page, const QSet<SpotlightTarget> &present);
// Where the step at index of old stands in new, or the next later step of all that new holds;
// -1 for none.
int remapIndex(const QList<SpotlightStep> &all, const QList<SpotlightStep> &old, int index,
               const QList<SpotlightStep> &updated);
// The position of the step with this id, -1 when absent.
int spotlightPosition(const QString &id, const QList<SpotlightStep> &steps);

} // namespace quillary
