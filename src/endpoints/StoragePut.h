#pragma once

#include "platform/CancelToken.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace quillary {
class Clock;
}

// The hand-built transfers of uploads: the PUT to a signed storage URL and the checks that a
// URL handed back by the service may be used at all.
namespace quillary::endpoints {

// True for "localhost" and loopback addresses (127.0.0.0/8, ::1).
bool isLoopbackHost(const QString &host);

// The text as an absolute URL with a host whose scheme is secureScheme, or plainScheme on a
// loopback host (the development service); none otherwise. A storage or relay address from
// the service must not send a user's file or audio in clear text to another machine, nor
// point anywhere but a network host.
std::optional<QUrl> serviceTransferURL(const QString &text, const char *secureScheme, const char *plainScheme);

// One PUT of an upload body: exactly one of bytes or device. The device is read in chunks while
// the request goes out; it must be open and random access.
struct StoragePutBody {
    QByteArray bytes;
    std::unique_ptr<QIODevice> device;
};

// PUTs the body to url with only Content-Type set (none of the API's own headers) and no
// redirect followed. The timeout counts idle time: any progress of the transfer restarts it,
// so a large file on a slow link is not cut off while it still moves. Returns the answer's
// HTTP status, or 0 for an answer that is not HTTP. Throws TransportError when there was no
// answer (timedOut after the idle timeout) and CancelledError when cancelled.
QCoro::Task<int> putToStorage(QNetworkAccessManager *manager, Clock *clock, QUrl url, QByteArray contentType,
                              StoragePutBody body, qint64 timeoutMs, CancelToken cancel);

} // namespace quillary::endpoints
