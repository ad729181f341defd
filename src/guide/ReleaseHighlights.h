#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillary {

class UserDefaults;

// One release of the notes shipped in the "whats-new.json" resource.
struct ReleaseHighlights {
    struct Highlight {
        QString title;
        QString body;
        QStringList platforms;
        bool operator==(const Highlight &) const = default;
    };

    QString id;
    QString date; // "yyyy-MM-dd" as written; kept as text
    QString title;
    QString intro;
    QList<Highlight> highlights;

    bool operator==(const ReleaseHighlights &) const = default;

    // The catalogue: every release of the shipped file, newest first; read once per process,
    // empty when the file is missing or not in the format.
    static const QList<ReleaseHighlights> &all();

    // The release's highlights whose platforms hold exactly the tag, in order.
    static QList<Highlight> highlightsFor(const ReleaseHighlights &release, const QString &platform);
    // The release date as shown: written out in US English ("March 5, 2025"), or the raw text
    // when it is not a "yyyy-MM-dd" date.
    static QString displayDate(const ReleaseHighlights &release);
    // The releases after the latest that have a highlight for the platform, in catalogue order.
    static QList<ReleaseHighlights> pastReleases(const QList<ReleaseHighlights> &catalog, const QString &platform);
};

// The platform tag of this application's highlights.
inline constexpr auto kWhatsNewPlatform = "mac";
// The user-defaults key of the seen marker: the id of the release last marked seen.
inline constexpr auto kWhatsNewSeenKey = "quillary.whats-new.seen";

// Decodes the file strictly (any missing key, wrong type or null anywhere empties the whole
// list) and orders the releases newest first, keeping file order for equal dates.
QList<ReleaseHighlights> decodeReleaseHighlights(const QByteArray &json);
// Reads and decodes the shipped resource; never fails.
QList<ReleaseHighlights> loadReleaseHighlights();

// What the home page does with the panel when its content appears.
enum class WhatsNewOpening { none, open, keepClosed };

// The seen marker over a catalogue and a defaults store (the process's by default).
class WhatsNewSeen {
public:
    WhatsNewSeen(const QList<ReleaseHighlights> &catalog, UserDefaults &defaults);
    // The process's catalogue and defaults.
    static WhatsNewSeen shared();

    // Stores the latest release's id; nothing when the catalogue is empty.
    void markSeen();
    void storeSeen(const QString &id);
    // The automatic opening rule: no marker stores the latest id and opens nothing; the latest
    // id keeps the panel closed; any other marker opens it.
    WhatsNewOpening applyOpeningRule();

private:
    const QList<ReleaseHighlights> &m_catalog;
    UserDefaults &m_defaults;
};

} // namespace quillary
