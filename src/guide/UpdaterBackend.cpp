/*
 * Runs an update check as a single network request for a small JSON feed. Silent and user-started
 * checks share start() and finish(); m_kind tells them apart, and m_reply marks a check as
 * running, so two cannot overlap. A user-started check also keeps its progress in m_userCheck,
 * which userCheckChanged tells listeners to read again. Each started request ends in finish(),
 * whether it succeeded, failed, timed out or was aborted, and finish() reports the end of the
 * cycle.
 */
#include "UpdaterBackend.h"

#include "platform/BundleInfo.h"
#include "platform/DesktopLinks.h"
#include "platform/DevelopmentKnobs.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace quillary {

namespace {

// A feed is a few hundred bytes; anything much larger is not one.
constexpr qint64 kMaxFeedBytes = 64 * 1024;

} // namespace

// The network manager is borrowed, not owned, and has to outlive this object. A null one is
// accepted and keeps checks from starting.
FeedUpdaterBackend::FeedUpdaterBackend(Settings settings, QNetworkAccessManager *network, QObject *parent)
    : UpdaterBackend(parent)
    , m_settings(std::move(settings))
    , m_network(network)
    , m_openUrl([](const QUrl &url) { return DesktopLinks::open(url); })
{
}

FeedUpdaterBackend::Settings FeedUpdaterBackend::processSettings()
{
    BundleInfo &bundle = BundleInfo::shared();
    Settings settings;
    // Without a configured feed this is an empty URL, which the scheme rule refuses, so
    // canCheckForUpdates() stays false.
    settings.feed = QUrl(bundle.string(QString::fromLatin1(BundleInfo::kUpdateFeed)).value_or(QString()));
    settings.version = bundle.string(QString::fromLatin1(BundleInfo::kShortVersion)).value_or(QString());
    settings.build = bundle.string(QString::fromLatin1(BundleInfo::kBuild)).value_or(QString());
    // The loopback permission is read only together with a feed override; set alone it has no
    // effect.
    if (const std::optional<QByteArray> feed = DevelopmentKnobs::value("QUILLARY_UPDATE_FEED_URL")) {
        settings.feed = QUrl(QString::fromUtf8(*feed));
        settings.rule.allowLoopbackHttp = DevelopmentKnobs::value("QUILLARY_UPDATE_ALLOW_LOOPBACK_HTTP") == QByteArray("1");
    }
    return settings;
}

bool FeedUpdaterBackend::canCheckForUpdates() const
{
    return m_network && !sessionInProgress() && m_settings.rule.accepts(m_settings.feed);
}

void FeedUpdaterBackend::checkForUpdateInformation()
{
    start(UpdateCycleKind::updateInformation);
}

void FeedUpdaterBackend::checkForUpdates()
{
    if (!canCheckForUpdates()) {
        return;
    }
    // The checking state is published before the request starts, so a listener can show progress
    // before any result arrives.
    m_userCheck = UserUpdateCheck{};
    Q_EMIT userCheckChanged();
    start(UpdateCycleKind::userInitiated);
}

void FeedUpdaterBackend::start(UpdateCycleKind kind)
{
    if (!canCheckForUpdates()) {
        return;
    }
    m_kind = kind;
    QNetworkRequest request(m_settings.feed);
    // A redirect could lead anywhere; the feed is read where it is configured or not at all.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(m_settings.timeoutMs);
    QNetworkReply *reply = m_network->get(request);
    // From here sessionInProgress() is true, which must hold before listeners hear below that no
    // check can start.
    m_reply = reply;
    // Stops an oversized body while it arrives: the first report above 65536 bytes aborts the
    // transfer, and the check ends as a failed one.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxFeedBytes) {
            reply->abort();
        }
    });
    // The transfer timeout starts again with every byte, so a feed dripped slowly would hold
    // the check (and its dialog) for as long as the server likes.
    QTimer::singleShot(m_settings.deadlineMs, reply, [reply] {
        if (reply->isRunning()) {
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
    Q_EMIT canCheckForUpdatesChanged(false);
}

void FeedUpdaterBackend::finish(QNetworkReply *reply)
{
    // This runs inside the reply's own finished signal, so the reply may not be deleted directly.
    reply->deleteLater();
    // Cleared before any signal goes out, so canCheckForUpdates() already gives the new answer to
    // the slots called below.
    m_reply = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    std::optional<UpdateFeedEntry> entry;
    QString error;
    // Under the manual policy a redirect finishes without a network error, so the status test is
    // what turns away a 302.
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        error = QStringLiteral("feed unavailable");
    } else {
        entry = parseUpdateFeed(reply->read(kMaxFeedBytes + 1), m_settings.rule);
        if (!entry) {
            error = QStringLiteral("feed unusable");
        }
    }
    // Only a strictly higher release counts. With 1.4.0 build 57 installed, a feed with 1.4.0
    // build 58 is newer, while 1.4.0 without a build is not.
    const bool newer =
        entry && compareReleases(entry->version, entry->build, m_settings.version, m_settings.build) > 0;
    // Copied because a slot of the signals below may start another check, which overwrites m_kind.
    const UpdateCycleKind kind = m_kind;
    // A cancelled check has already emptied m_userCheck, so it publishes no result, though the
    // cycle still ends below.
    if (kind == UpdateCycleKind::userInitiated && m_userCheck) {
        UserUpdateCheck check;
        if (!entry) {
            check.state = UserUpdateCheck::State::failed;
        } else if (newer) {
            check = {UserUpdateCheck::State::available, entry->version, entry->downloadPage};
        } else {
            check.state = UserUpdateCheck::State::upToDate;
        }
        m_userCheck = check;
        Q_EMIT userCheckChanged();
    }
    Q_EMIT canCheckForUpdatesChanged(canCheckForUpdates());
    // The version has to go out before the end of the cycle: Updater stores it on this signal and
    // hands it over on the next.
    if (newer) {
        Q_EMIT foundValidUpdate(entry->version);
    }
    Q_EMIT didFinishUpdateCycle(kind, error);
}

void FeedUpdaterBackend::cancelUserCheck()
{
    if (!m_userCheck || m_userCheck->state != UserUpdateCheck::State::checking) {
        return;
    }
    // Must come before abort(), which emits finished at once and so runs finish() inside this
    // call. With m_userCheck still set, finish() would publish a failure and the dialog would open
    // again.
    m_userCheck.reset();
    if (m_reply && m_kind == UpdateCycleKind::userInitiated) {
        m_reply->abort();
    }
}

void FeedUpdaterBackend::openDownloadPage()
{
    if (!m_userCheck || m_userCheck->state != UserUpdateCheck::State::available) {
        return;
    }
    if (m_settings.rule.accepts(m_userCheck->downloadPage)) {
        m_openUrl(m_userCheck->downloadPage);
    }
}

} // namespace quillary
