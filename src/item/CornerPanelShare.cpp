/*
 * Runs a share link's create, copy and disable steps and signals the changes of state. createLink
 * and disableLink start a coroutine of CornerPanelShareAccess and return; the coroutine waits for
 * the service and hands the outcome to finishCreate or finishDisable, unless the object is gone by
 * then. After construction the link changes only in setLink, which emits shareLinkChanged; the
 * other state is announced by changed.
 */
#include "CornerPanelShare.h"

#include "api/APIClient.h"
#include "api/APIError.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"

#include <QApplication>
#include <QPointer>

#include <QCoroTask>

namespace quillary {

namespace {

constexpr auto kShareCreateFailed = "item.share.create_failed";

} // namespace

struct CornerPanelShareAccess {
    // The ids are taken by value because the coroutine runs on after its caller has returned; the
    // API client is a plain pointer and must live until the request ends.
    static QCoro::Task<void> create(APIClient *api, QString itemId, std::optional<QString> outputId, QPointer<CornerPanelShare> panel)
    {
        std::optional<ShareLink> link;
        try {
            QCoro::Task<ShareLink> creating = api->createShareLink(itemId, outputId);
            link = co_await std::move(creating);
        } catch (...) {
            // The user hears the beep; the cause is kept for diagnosis.
            captureDiagnostic(QLatin1String(kShareCreateFailed), {}, std::current_exception());
        }
        if (panel) {
            panel->finishCreate(std::move(link));
        }
    }

    static QCoro::Task<void> disable(APIClient *api, QString shareId, QPointer<CornerPanelShare> panel)
    {
        bool cleared = false;
        try {
            QCoro::Task<void> deleting = api->deleteShareLink(shareId);
            co_await std::move(deleting);
            cleared = true;
        } catch (const APIError &error) {
            // A link the service no longer knows is off all the same.
            cleared = error.kind() == APIError::Kind::http && error.status() == 404;
        } catch (...) {
            // Shown to the user as the disable failure line; the link stays for a retry.
        }
        if (panel) {
            panel->finishDisable(shareId, cleared);
        }
    }
};

QString shareLinkAddress(const QUrl &apiBase, const QString &slug)
{
    QUrl url = apiBase;
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    // The slug is one path component: anything that would add a segment or a query is encoded.
    QString encoded = QString::fromUtf8(QUrl::toPercentEncoding(slug));
    // A base path of /api and the slug a/b give /api/s/a%2Fb. The tolerant mode takes %2F as
    // already encoded; the default mode would encode its percent sign again, as %252F.
    url.setPath(path + QStringLiteral("s/") + encoded, QUrl::TolerantMode);
    return url.toString(QUrl::FullyEncoded);
}

CornerPanelShare::CornerPanelShare(QString itemId, std::optional<QString> shareOutputId, std::optional<ShareLink> link,
                                   Services services, QObject *parent)
    : QObject(parent), m_itemId(std::move(itemId)), m_outputId(std::move(shareOutputId)), m_link(std::move(link)),
      m_services(std::move(services))
{
    // Missing services get their defaults here, so the other methods use clock, API client and
    // beep unchecked; copyShare has no default and is tested before use.
    if (!m_services.clock) {
        m_services.clock = &Clock::shared();
    }
    if (!m_services.api) {
        m_services.api = &APIClient::shared();
    }
    if (!m_services.beep) {
        m_services.beep = []() { QApplication::beep(); };
    }
}

CornerPanelShare::~CornerPanelShare()
{
    // The timers' callbacks hold a plain pointer to this object, so none may fire after it is
    // gone.
    for (int id : std::as_const(m_copyTimerIds)) {
        m_services.clock->cancel(id);
    }
}

QString CornerPanelShare::address() const
{
    return m_link ? shareLinkAddress(m_services.api->apiBaseURL(), m_link->slug) : QString();
}

void CornerPanelShare::toggleExport()
{
    m_exportOpen = !m_exportOpen;
    Q_EMIT changed();
}

void CornerPanelShare::toggleShare()
{
    m_shareOpen = !m_shareOpen;
    Q_EMIT changed();
}

void CornerPanelShare::setLink(std::optional<ShareLink> link)
{
    if (link == m_link) {
        return;
    }
    m_link = std::move(link);
    Q_EMIT shareLinkChanged(m_link);
}

void CornerPanelShare::createLink()
{
    if (m_creating) {
        return;
    }
    m_creating = true;
    Q_EMIT changed();
    QCoro::Task<void> creating = CornerPanelShareAccess::create(m_services.api, m_itemId, m_outputId, QPointer<CornerPanelShare>(this));
    Q_UNUSED(creating);
}

void CornerPanelShare::finishCreate(std::optional<ShareLink> link)
{
    setLink(std::move(link));
    if (!m_link) {
        m_services.beep();
    }
    // Cleared only now, so a createLink called while the link's signal or the beep is handled
    // still returns at once.
    m_creating = false;
    Q_EMIT changed();
    Q_EMIT requestFinished();
}

void CornerPanelShare::copyLink()
{
    if (!m_link) {
        return;
    }
    if (m_services.copyShare) {
        m_services.copyShare(*m_link);
    }
    m_copied = true;
    // The first timer to end clears the confirmation, also of later presses.
    const int timer = m_services.clock->schedule(kCopiedMs, [this]() {
        m_copied = false;
        if (!m_copyTimerIds.isEmpty()) {
            // The timers run equally long and their ids are added in press order, so the oldest id
            // is the one that ended. Presses at 0 and 500 ms end at 1200 and 1700; the first
            // already resets the label.
            m_copyTimerIds.removeFirst();
        }
        Q_EMIT changed();
    });
    m_copyTimerIds.append(timer);
    Q_EMIT changed();
}

void CornerPanelShare::disableLink()
{
    if (!m_link) {
        return;
    }
    // A retry takes the old failure line away before its request starts, so a line seen later
    // belongs to a newer attempt.
    if (!m_disableFailed.isEmpty()) {
        m_disableFailed.clear();
        Q_EMIT changed();
    }
    QCoro::Task<void> disabling = CornerPanelShareAccess::disable(m_services.api, m_link->id, QPointer<CornerPanelShare>(this));
    Q_UNUSED(disabling);
}

void CornerPanelShare::finishDisable(const QString &shareId, bool cleared)
{
    if (cleared) {
        // A link made meanwhile is another one and stays.
        if (m_link && m_link->id == shareId) {
            setLink(std::nullopt);
        }
    } else if (m_link && m_link->id == shareId) {
        // A late failure for a link that has since been replaced leaves no message, as it says
        // nothing about the one now shown.
        m_disableFailed = disableFailedText();
    }
    Q_EMIT changed();
    Q_EMIT requestFinished();
}

} // namespace quillary
