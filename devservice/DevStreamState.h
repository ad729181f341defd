#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace quillary::dev {

// The source text of one item as the source routes keep it.
struct DevSource {
    QString transcript;
    qint64 revision = 1;
    QJsonArray transcriptBlocks;

    bool operator==(const DevSource &) const = default;
};

// A note image: reserved by signing, filled by the signed PUT, addressed once finalized.
struct DevNoteImage {
    QString accountId;
    QString mime;
    qint64 size = 0;
    QString token; // the signed URL's secret
    QByteArray bytes;
    bool uploaded = false;

    // Bytes of up to 20 MiB: the same shared bytes are equal without reading them.
    bool operator==(const DevNoteImage &other) const
    {
        return accountId == other.accountId && mime == other.mime && size == other.size && token == other.token
            && uploaded == other.uploaded
            && ((bytes.constData() == other.bytes.constData() && bytes.size() == other.bytes.size()) || bytes == other.bytes);
    }
};

// A streamed answer that a test or script sets up for one item's create-doc or
// follow-transform route, in place of the written one: the chunks go out verbatim (so a line
// can be cut anywhere), one every chunkDelayMs of the service's clock, and then the stream
// ends, the connection drops or the answer hangs.
struct DevStreamScript {
    enum class End { finish, drop, hang };
    std::vector<QByteArray> chunks;
    qint64 chunkDelayMs = 5;
    End end = End::finish;
    QByteArray contentType = "text/event-stream";
    // Called right after chunk i was handed to the socket (for measuring).
    std::function<void(std::size_t)> onChunkWritten;
};

// What the adapt, transcription, note image, source and stream routes keep.
struct DevStreamState {
    std::map<QString, DevSource> sources;       // "<account id> <item id>"
    std::map<QString, DevNoteImage> noteImages; // by storage name
    std::set<QString> runningTransforms;        // "<account id> <item id>": a summary being written
    // "<item id> create-doc" or "<item id> follow-transform"; used once, never saved.
    std::map<QString, DevStreamScript> scripts;

    QJsonObject toJson() const;
    // Missing members read as empty; throws DecodeError for mistyped ones.
    static DevStreamState fromJson(const QJsonObject &object);
};

} // namespace quillary::dev
