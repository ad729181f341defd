#pragma once

#include <QObject>

namespace quillary {

// What the media downloads need to know of the network: usable at all, paid by the byte
// (metered), and a low-data mode, which the desktop does not have.
struct NetworkPath {
    bool satisfied = false;
    bool expensive = false;
    bool constrained = false;
    bool operator==(const NetworkPath &) const = default;
};

// Reports the network path through QNetworkInformation. Without a backend nothing is ever
// reported, so no pass that waits for a usable network starts.
class NetworkPathMonitor : public QObject {
    Q_OBJECT
public:
    explicit NetworkPathMonitor(QObject *parent = nullptr);
    // Loads the backend and reports the first path on the next turn of the event loop.
    void start();

Q_SIGNALS:
    void pathUpdated(NetworkPath path);

private:
    void report();
};

} // namespace quillary
