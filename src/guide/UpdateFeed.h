#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace quillary {

// Which feed and page addresses the updater accepts. Production takes https only; the
// development service serves its feed over plain http on loopback, which a development run
// allows explicitly (QUILLARY_UPDATE_FEED_URL with QUILLARY_UPDATE_ALLOW_LOOPBACK_HTTP=1).
struct UpdateSchemeRule {
    bool allowLoopbackHttp = false;

    bool accepts(const QUrl &url) const;
};

// One entry of the update feed: {"version": "1.4.0", "build": "57", "downloadPage": "https://…"}.
struct UpdateFeedEntry {
    QString version;
    QString build; // empty when the feed names none
    QUrl downloadPage;
};

// The feed's entry, or none when the body is not that object, a field has the wrong type, the
// version is not dotted numbers, the build not digits, or the page is one the rule refuses.
std::optional<UpdateFeedEntry> parseUpdateFeed(const QByteArray &body, const UpdateSchemeRule &rule);

// Orders two releases: dotted numeric versions compared part by part (missing parts count as
// 0), then, for equal versions, builds as numbers when both are given. <0, 0 or >0.
int compareReleases(const QString &versionA, const QString &buildA, const QString &versionB, const QString &buildB);

} // namespace quillary
