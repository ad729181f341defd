/*
 * Generates a short tone and a short video in memory and serves them, or an uploaded object in
 * their place, with byte ranges; it also streams filler bodies of a requested size and returns
 * small HTML and script pages. The routes are public, so storedMedia and mapPage work out the
 * account themselves. signedMediaLocation writes the account, expiry and signature that
 * mediaItemFor later checks before storedMedia picks any bytes. generatedBody leaves the normal
 * response path: it takes the socket over and hands it to a GeneratedBody that lives as long as
 * the socket.
 */
#include "MediaRoutes.h"

#include "DevService.h"
#include "HttpExchange.h"
#include "RouteSupport.h"
#include "platform/Clock.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QtEndian>

#include <cmath>
#include <memory>

namespace quillary::dev {

namespace {

// Has to divide evenly by VideoFramesPerSecond: 22050 / 10 gives 2205 samples for each frame, and
// a remainder would leave the sound shorter than the picture.
constexpr int MediaSampleRate = 22050;
constexpr double MediaSeconds = 3.0;
// Keep this a multiple of 4. Bitmap rows must fill whole 4-byte units, and videoFrame writes no
// padding: 64 * 3 is 192 bytes.
constexpr int VideoWidth = 64;
constexpr int VideoHeight = 36;
constexpr int VideoFramesPerSecond = 10;
// The shift is done in 64 bits because 2 << 30 does not fit a 32-bit int. The limit itself is
// still accepted.
constexpr qint64 GeneratedBodyLimit = qint64(2) << 30;
constexpr qint64 GeneratedChunkBytes = 256 * 1024;

void putLe32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void putLe16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

// A riff chunk: id, little-endian size, data, padded to even length.
QByteArray riffChunk(const char *id, const QByteArray &data)
{
    // Copies exactly four bytes, so id must have at least that many; no terminator is written.
    QByteArray out(id, 4);
    putLe32(out, quint32(data.size()));
    out.append(data);
    // The pad byte is not part of the size field: 3 bytes of data are stored with size 3 but take
    // 12 bytes in all.
    if (data.size() % 2) {
        out.append('\0');
    }
    return out;
}

QByteArray riffList(const char *type, const QByteArray &body)
{
    // The type counts as data, so the list's size includes its four bytes.
    return riffChunk("LIST", QByteArray(type, 4) + body);
}

// 16-bit mono samples of a 440 Hz tone, identical on every run.
QByteArray toneSamples(int count)
{
    QByteArray samples;
    samples.reserve(count * 2);
    for (int i = 0; i < count; ++i) {
        // The factor 0.3 keeps the peak near 9830 of 32767. Three seconds hold exactly 1320
        // cycles, so the tone loops without a jump.
        const double value = std::sin(2.0 * M_PI * 440.0 * i / MediaSampleRate) * 0.3;
        // Goes through qint16 first so that negative samples keep their two's complement bits.
        putLe16(samples, quint16(qint16(std::lround(value * 32767))));
    }
    return samples;
}

QByteArray waveFormat()
{
    QByteArray fmt;
    putLe16(fmt, 1); // PCM
    putLe16(fmt, 1); // mono
    putLe32(fmt, MediaSampleRate);
    // Bytes per second: 22050 samples of 2 bytes make 44100.
    putLe32(fmt, MediaSampleRate * 2);
    // Bytes per sample, then bits per sample; both must agree with the 16-bit mono output of
    // toneSamples.
    putLe16(fmt, 2);
    putLe16(fmt, 16);
    return fmt;
}

// One uncompressed bottom-up BGR frame: a bar that moves across a dark ground.
QByteArray videoFrame(int index)
{
    const int rowBytes = VideoWidth * 3;
    QByteArray frame(rowBytes * VideoHeight, '\0');
    // The bar moves 4 pixels a frame and starts again after 16 frames. Near the right edge it is
    // cut off, not wrapped: frame 15 shows only columns 60 to 63.
    const int barX = (index * 4) % VideoWidth;
    for (int y = 0; y < VideoHeight; ++y) {
        for (int x = 0; x < VideoWidth; ++x) {
            char *pixel = frame.data() + y * rowBytes + x * 3;
            const bool bar = x >= barX && x < barX + 6;
            pixel[0] = char(bar ? 0x40 : 0x0E);
            pixel[1] = char(bar ? 0xC0 : 0x10);
            pixel[2] = char(bar ? 0xF0 : 0x10);
        }
    }
    return frame;
}

// Fills the 56-byte AVI stream header. rate / scale is units per second and length counts those
// units, so 30 frames at 10 and 66150 samples at 22050 both last 3 seconds. type and handler must
// each supply four bytes.
QByteArray streamHeader(const char *type, const char *handler, quint32 scale, quint32 rate, quint32 length,
                        quint32 sampleSize)
{
    QByteArray strh(type, 4);
    strh.append(handler, 4);
    putLe32(strh, 0); // flags
    putLe16(strh, 0); // priority
    putLe16(strh, 0); // language
    putLe32(strh, 0); // initial frames
    putLe32(strh, scale);
    putLe32(strh, rate);
    putLe32(strh, 0); // start
    putLe32(strh, length);
    putLe32(strh, 0); // suggested buffer
    // All bits set asks for the default quality.
    putLe32(strh, 0xFFFFFFFF);
    putLe32(strh, sampleSize);
    // The frame rectangle as left, top, right and bottom; the audio stream carries it too.
    putLe16(strh, 0);
    putLe16(strh, 0);
    putLe16(strh, VideoWidth);
    putLe16(strh, VideoHeight);
    return strh;
}

QByteArray buildVideoFile()
{
    const int frames = int(MediaSeconds * VideoFramesPerSecond);
    const int samplesPerFrame = MediaSampleRate / VideoFramesPerSecond;
    const quint32 frameBytes = VideoWidth * VideoHeight * 3;

    QByteArray avih;
    // Microseconds per frame, here 100000.
    putLe32(avih, 1'000'000 / VideoFramesPerSecond);
    putLe32(avih, 0);
    putLe32(avih, 0);
    putLe32(avih, 0x10); // has index
    putLe32(avih, quint32(frames));
    putLe32(avih, 0);
    putLe32(avih, 2); // streams
    putLe32(avih, 0);
    putLe32(avih, VideoWidth);
    putLe32(avih, VideoHeight);
    // Four reserved words complete the 56-byte main header.
    for (int i = 0; i < 4; ++i) {
        putLe32(avih, 0);
    }

    QByteArray bitmap;
    // The size of this bitmap header itself, closed by the four zero words at its end.
    putLe32(bitmap, 40);
    putLe32(bitmap, VideoWidth);
    // A positive height declares the rows bottom-up.
    putLe32(bitmap, VideoHeight);
    putLe16(bitmap, 1);
    putLe16(bitmap, 24);
    putLe32(bitmap, 0); // BI_RGB
    putLe32(bitmap, frameBytes);
    for (int i = 0; i < 4; ++i) {
        putLe32(bitmap, 0);
    }
    // The order of the two stream lists numbers them: video comes first and is stream 0, audio is
    // stream 1. The chunk ids "00db" and "01wb" below rely on that.
    const QByteArray videoList = riffList(
        "strl", riffChunk("strh", streamHeader("vids", "DIB ", 1, VideoFramesPerSecond, quint32(frames), 0)) + riffChunk("strf", bitmap));
    const QByteArray audioList = riffList(
        "strl", riffChunk("strh", streamHeader("auds", "\0\0\0\0", 1, MediaSampleRate, quint32(frames * samplesPerFrame), 2))
                    + riffChunk("strf", waveFormat()));
    const QByteArray header = riffList("hdrl", riffChunk("avih", avih) + videoList + audioList);

    // The type goes in before any chunk because index offsets count from its first byte. The first
    // frame is at 4, its sound at 4 + 8 + 6912 = 6924, and the second frame at 11342.
    QByteArray movie("movi", 4);
    QByteArray index;
    const QByteArray tone = toneSamples(frames * samplesPerFrame);
    for (int i = 0; i < frames; ++i) {
        // Has to be read before the append, while the size is still the position of the new chunk.
        const quint32 videoOffset = quint32(movie.size());
        movie.append(riffChunk("00db", videoFrame(i)));
        index.append("00db", 4);
        putLe32(index, 0x10);
        putLe32(index, videoOffset);
        // Index sizes leave out the 8-byte chunk header.
        putLe32(index, frameBytes);
        const quint32 audioOffset = quint32(movie.size());
        // The tenth of a second of sound that belongs to this frame, 4410 bytes. Alternating the
        // streams lets a player read both without seeking.
        const QByteArray samples = tone.mid(i * samplesPerFrame * 2, samplesPerFrame * 2);
        movie.append(riffChunk("01wb", samples));
        index.append("01wb", 4);
        putLe32(index, 0x10);
        putLe32(index, audioOffset);
        putLe32(index, quint32(samples.size()));
    }
    // movie already starts with its list type, so it is wrapped with riffChunk; riffList would
    // need the type apart.
    const QByteArray body = QByteArray("AVI ", 4) + header + riffChunk("LIST", movie) + riffChunk("idx1", index);
    return riffChunk("RIFF", body);
}

QByteArray buildAudioFile()
{
    // 66150 samples, or 132300 bytes of data.
    const QByteArray samples = toneSamples(int(MediaSeconds * MediaSampleRate));
    return riffChunk("RIFF", QByteArray("WAVE", 4) + riffChunk("fmt ", waveFormat()) + riffChunk("data", samples));
}

// The item whose media the request may read: the one a valid signed location names, or the
// signed-in account's own. Items in the Trash have no media to serve.
const DevItem *mediaItemFor(DevCall &call, HttpResponse *refusal)
{
    // On a null result refusal has been filled in, and callers return it as it is.
    const QString itemId = call.request.param(QStringLiteral("itemId"));
    const std::optional<QString> account = call.request.query(QStringLiteral("account"));
    const std::optional<QString> expires = call.request.query(QStringLiteral("expires"));
    const std::optional<QString> signature = call.request.query(QStringLiteral("signature"));
    const DevItem *item = nullptr;
    // One of the three values is enough to choose the signed path, so an incomplete signed
    // location gets 403 even when a valid session cookie comes with it.
    if (account || expires || signature) {
        bool ok = false;
        const qint64 expiresAt = expires.value_or(QString()).toLongLong(&ok);
        const qint64 now = call.service.clock().now().toSecsSinceEpoch();
        // A missing expires fails the number conversion and ends up here too. The location still
        // works during the second it expires.
        if (!account || !signature || !ok || expiresAt < now
            || !call.state.endpoints.uploads.checkMediaSignature(*account, itemId, expiresAt, *signature)) {
            *refusal = HttpResponse::error(403, QStringLiteral("forbidden"), QStringLiteral("The signature does not match or has expired."));
            return nullptr;
        }
        item = call.state.findItem(*account, itemId);
    } else {
        const std::optional<QByteArray> token = call.request.cookie(DevService::SessionCookieName);
        const DevAccount *owner = token ? call.state.accountForSession(*token, call.service.clock().now()) : nullptr;
        if (!owner) {
            *refusal = HttpResponse::error(401, QStringLiteral("unauthorized"));
            return nullptr;
        }
        item = call.state.findItem(owner->id, itemId);
    }
    // All three cases give the same 404. An item that passes has a mediaKind, which storedMedia
    // dereferences without a test.
    if (!item || !item->mediaKind || item->isInTrash()) {
        *refusal = HttpResponse::error(404, QStringLiteral("not_found"), QStringLiteral("No media file."));
        return nullptr;
    }
    return item;
}

HttpResponse storedMedia(DevCall &call)
{
    HttpResponse refusal;
    const DevItem *item = mediaItemFor(call, &refusal);
    if (!item) {
        return refusal;
    }
    // Every kind other than "video" is served as audio.
    const bool video = *item->mediaKind == QLatin1String("video");
    QByteArray file = video ? demoVideoFile() : demoAudioFile();
    QByteArray type = video ? "video/x-msvideo" : "audio/wav";
    // An uploaded file plays as itself.
    const QString objects = call.service.baseUrl().toString() + QStringLiteral("/storage/objects/");
    // The rest of the URL after this prefix is the object's name. If no such object is stored, the
    // generated file stays in place.
    if (item->url.startsWith(objects)) {
        if (const DevStoredObject *object = call.state.endpoints.uploads.storedObject(item->accountId, item->url.mid(objects.size()))) {
            file = object->bytes;
            type = object->mime.toUtf8();
        }
    }
    // Players seek (and loop) with byte ranges, as storage services allow.
    const std::optional<QByteArray> range = call.request.header("Range");
    // Accepts a single range with an explicit start. Suffix ranges such as "bytes=-500" and lists
    // of ranges do not match and get the whole file with 200.
    static const QRegularExpression rangePattern(QStringLiteral("^bytes=(\\d+)-(\\d*)$"));
    const QRegularExpressionMatch match = range ? rangePattern.match(QString::fromLatin1(*range)) : QRegularExpressionMatch();
    if (!match.hasMatch()) {
        return HttpResponse{200, {}, file}.addHeader("Content-Type", type).addHeader("Accept-Ranges", "bytes");
    }
    const qint64 first = match.captured(1).toLongLong();
    // The end is inclusive and cut to the file: for 1000 bytes, "bytes=900-2000" sends bytes 900
    // to 999, 100 in all.
    const qint64 last = match.captured(2).isEmpty() ? file.size() - 1 : qMin<qint64>(match.captured(2).toLongLong(), file.size() - 1);
    // Any matching range on an empty file lands here as well, since first is at least 0.
    if (first >= file.size() || first > last) {
        return HttpResponse{416, {}, {}}.addHeader("Content-Range", "bytes */" + QByteArray::number(file.size()));
    }
    return HttpResponse{206, {}, file.mid(first, last - first + 1)}
        .addHeader("Content-Type", type)
        .addHeader("Accept-Ranges", "bytes")
        .addHeader("Content-Range", "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/'
                                        + QByteArray::number(file.size()));
}

// Feeds a socket with a generated body as fast as the client reads it, so neither side holds
// more than a few chunks.
class GeneratedBody : public QObject {
public:
    // Being a child of the socket, this object needs no other owner: when the client disconnects
    // the socket is deleted and takes it along.
    GeneratedBody(QTcpSocket *socket, qint64 total)
        : QObject(socket)
        , m_socket(socket)
        , m_remaining(total)
    {
        // Written by hand because the exchange no longer answers once its socket is taken.
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
            + QByteArray::number(total) + "\r\nConnection: close\r\n\r\n";
        m_socket->write(head);
        m_chunk.resize(GeneratedChunkBytes);
        // Filled once and sent repeatedly. The letters start again at 'a' with each chunk, as
        // 262144 is not a multiple of 26.
        for (qsizetype i = 0; i < m_chunk.size(); ++i) {
            m_chunk[i] = char('a' + i % 26);
        }
        connect(m_socket, &QTcpSocket::bytesWritten, this, &GeneratedBody::feed);
        connect(m_socket, &QTcpSocket::disconnected, m_socket, &QObject::deleteLater);
        // Queues the first chunks; after that bytesWritten drives the feeding. For a total of 0
        // only the head goes out, and its bytesWritten leads to the close.
        feed();
    }

private:
    void feed()
    {
        // Tops up while less than 512 KiB is waiting, so the queue stays below 768 KiB even with a
        // client that stops reading.
        while (m_remaining > 0 && m_socket->bytesToWrite() < 2 * GeneratedChunkBytes) {
            const qint64 size = qMin<qint64>(m_remaining, GeneratedChunkBytes);
            m_socket->write(m_chunk.constData(), size);
            m_remaining -= size;
        }
        if (m_remaining == 0 && m_socket->bytesToWrite() == 0) {
            m_socket->disconnectFromHost();
        }
    }

    QTcpSocket *m_socket;
    // Bytes not yet queued, which is why the end test also looks at bytesToWrite.
    qint64 m_remaining;
    QByteArray m_chunk;
};

void generatedBody(DevCall &call, const std::shared_ptr<HttpExchange> &exchange)
{
    bool ok = false;
    const qint64 total = call.request.param(QStringLiteral("bytes")).toLongLong(&ok);
    if (!ok || total < 0 || total > GeneratedBodyLimit) {
        exchange->respond(badRequest(QStringLiteral("bytes must be 0 to 2 GiB")));
        return;
    }
    QTcpSocket *socket = exchange->takeSocketForUpgrade();
    if (!socket) {
        return;
    }
    // Drops request bytes still in the buffer; nothing reads this socket from here on.
    socket->readAll();
    new GeneratedBody(socket, total);
}

QString htmlEscaped(const QString &text)
{
    // Double quotes are escaped too, so the result can stand inside the quoted attributes that
    // mapPage writes.
    return text.toHtmlEscaped();
}

// The signed-in account's own map: a cookie that names no live session shows a signed-out page
// with no items, and no account sees another's.
HttpResponse mapPage(DevCall &call)
{
    const std::optional<QByteArray> token = call.request.cookie(DevService::SessionCookieName);
    const DevAccount *account = token ? call.state.accountForSession(*token, call.service.clock().now()) : nullptr;
    const bool signedIn = account != nullptr;
    QString links;
    for (const DevItem &item : call.state.items) {
        // Without an account every item is skipped, and the page still answers 200 with an empty
        // list.
        if (!account || item.accountId != account->id || item.deletedAt) {
            continue;
        }
        const QString id = htmlEscaped(item.userItemId);
        const QString title = htmlEscaped(item.customTitle.value_or(item.title));
        // Both values go into one arg call. Chained calls would replace a "%2" that happens to
        // occur in the first value.
        links += QStringLiteral("<li><a href=\"/item/%1\">%2</a> <button data-id=\"%1\">Open</button></li>\n").arg(id, title);
    }
    // A percent sign followed by a digit in this text would be taken as a place marker. The
    // buttons work only in a WebKit view that registers the quillaryOpenItem handler.
    const QString page = QStringLiteral(
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Library map</title>"
        "<style>body{font-family:sans-serif;color:#E8E4D8;margin:24px}a{color:#E0B84A}"
        "li{margin:6px 0}</style></head><body>\n"
        "<h1>Library map</h1><p id=\"session\">%1</p>\n"
        "<ul id=\"items\">\n%2</ul>\n"
        "<p><a href=\"/library/new\">New item</a> · <a href=\"/kb/embed/cluster/1\">A cluster</a></p>\n"
        "<script>\n"
        "document.querySelectorAll('button[data-id]').forEach(function (b) {\n"
        "  b.addEventListener('click', function () {\n"
        "    window.webkit.messageHandlers.quillaryOpenItem.postMessage(b.dataset.id);\n"
        "  });\n"
        "});\n"
        "</script></body></html>\n")
                             .arg(signedIn ? QStringLiteral("Signed in") : QStringLiteral("Signed out"), links);
    return HttpResponse{200, {}, page.toUtf8()}.addHeader("Content-Type", "text/html; charset=utf-8");
}

// A stand-in for the video service's iframe API: a player whose state follows play and pause,
// so the embedded player page can be exercised without the network.
HttpResponse iframeApiStandIn(DevCall &)
{
    // The states -1, 1 and 2 are that API's codes for unstarted, playing and paused. The page must
    // supply events.onStateChange and define onYouTubeIframeAPIReady, which is called once this
    // script has finished.
    const QByteArray script =
        "window.YT = { Player: function (id, options) {\n"
        "  var self = this; self.state = -1;\n"
        "  function report(s) { self.state = s; options.events.onStateChange({ data: s }); }\n"
        "  self.getPlayerState = function () { return self.state; };\n"
        "  self.playVideo = function () { report(1); };\n"
        "  self.pauseVideo = function () { report(2); };\n"
        "} };\n"
        "setTimeout(function () { onYouTubeIframeAPIReady(); }, 0);\n";
    return HttpResponse{200, {}, script}.addHeader("Content-Type", "text/javascript");
}

HttpResponse embedStandIn(DevCall &)
{
    // The same blank dark page for every video id.
    return HttpResponse{200, {}, "<!doctype html><html><body style=\"background:#222\"></body></html>"}.addHeader(
        "Content-Type", "text/html");
}

} // namespace

QByteArray demoAudioFile()
{
    // Built on the first call and then shared; QByteArray copies its bytes only when a holder
    // changes them.
    static const QByteArray file = buildAudioFile();
    return file;
}

QByteArray demoVideoFile()
{
    static const QByteArray file = buildVideoFile();
    return file;
}

QString signedMediaLocation(DevCall &call, const DevItem &item)
{
    // Goes into both the signature and the query, and the two must match. Made at second 1000, the
    // location is accepted up to and including second 4600.
    const qint64 expiresAt = call.service.clock().now().toSecsSinceEpoch() + MediaLocationLifetimeSeconds;
    // Signs the ids as they are; percent-encoding is applied only when they go into the URL.
    const QString signature = call.state.endpoints.uploads.mediaSignature(item.accountId, item.userItemId, expiresAt);
    const auto encoded = [](const QString &value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); };
    return call.service.baseUrl().toString() + QStringLiteral("/storage/media/") + encoded(item.userItemId)
        + QStringLiteral("?account=") + encoded(item.accountId) + QStringLiteral("&expires=") + QString::number(expiresAt)
        + QStringLiteral("&signature=") + signature;
}

void registerMediaRoutes(DevService &service)
{
    using Access = DevService::Access;
    service.addRoute("GET", QStringLiteral("/storage/media/{itemId}"), Access::Public, storedMedia);
    // An exchange route, because generatedBody needs the socket rather than a returned response.
    service.addExchangeRoute("GET", QStringLiteral("/storage/generated/{bytes}"), Access::Public, generatedBody);
    service.addRoute("GET", QStringLiteral("/kb/embed"), Access::Public, mapPage);
    // mapPage does not read rest, so this gives the same page as the route above.
    service.addRoute("GET", QStringLiteral("/kb/embed/{rest}"), Access::Public, mapPage);
    service.addRoute("GET", QStringLiteral("/storage/video-player/iframe_api"), Access::Public, iframeApiStandIn);
    service.addRoute("GET", QStringLiteral("/storage/video-player/embed/{videoId}"), Access::Public, embedStandIn);
}

} // namespace quillary::dev
