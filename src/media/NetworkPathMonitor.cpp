/*
 * Turns the state of QNetworkInformation into NetworkPath values. Once start() has found a
 * backend, a change in reachability or metering runs report(), which reads both again and emits
 * one complete value. Equal values are not filtered out, so listeners may hear the same path
 * twice.
 */
#include "NetworkPathMonitor.h"

#include <QNetworkInformation>
#include <QTimer>

namespace quillary {

NetworkPathMonitor::NetworkPathMonitor(QObject *parent)
    : QObject(parent)
{
}

void NetworkPathMonitor::start()
{
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend()) {
        return;
    }
    QNetworkInformation *info = QNetworkInformation::instance();
    connect(info, &QNetworkInformation::reachabilityChanged, this, &NetworkPathMonitor::report);
    connect(info, &QNetworkInformation::isMeteredChanged, this, &NetworkPathMonitor::report);
    QTimer::singleShot(0, this, &NetworkPathMonitor::report);
}

void NetworkPathMonitor::report()
{
    const QNetworkInformation *info = QNetworkInformation::instance();
    if (!info) {
        return;
    }
    // Just full Online reachability counts as satisfied; Unknown, Local and Site come out as
    // false.
    Q_EMIT pathUpdated(NetworkPath{
        .satisfied = info->reachability() == QNetworkInformation::Reachability::Online,
        .expensive = info->isMetered(),
        .constrained = false,
    });
}

} // namespace quillary
