#pragma once

#include "platform/QuillaryError.h"

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quillary {

// The answer of the upload signing request: where the bytes go and how the service classed them.
struct UploadSign {
    // Storage path, sent back when the upload is finalized.
    QString path;
    // Absolute URL the bytes are PUT to (not on the API host).
    QString signedUrl;
    // The MIME type as the service accepted it: the PUT's Content-Type.
    QString mime;
    // "audio" and "video" finalize as media; anything else as a document.
    QString kind;
};

// Whether live recording is open to the signed-in user.
struct RecordingConfig {
    QString ownerId;
    bool liveEnabled = false;
};

// A live recording session the service admitted, with what the studio needs to reach the relay.
struct RecordingAdmission {
    QString sessionId;
    // ISO 8601, read by the studio as the capture deadline.
    QString captureDeadline;
    QString relayUrl;
    // Presented to the relay in the studio's first message.
    QString ticket;
};

// The answer of the live upload request.
struct LiveUploadSign {
    QString path;
    std::optional<QString> signedUrl;
    // True when the service already holds the session's audio.
    std::optional<bool> uploaded;
};

// What a live recording save made: the library item and the storage path it was made from.
struct LiveRecordingSave {
    QString itemId;
    QString path;
    bool operator==(const LiveRecordingSave &) const = default;
};

// What one upload sends: bytes held in memory, or a device read in chunks while the PUT goes
// out, so a large recording or video never sits in memory whole. Bytes convert implicitly.
struct UploadBody {
    UploadBody(QByteArray data) : bytes(std::move(data)) {} // NOLINT(google-explicit-constructor)

    // The file at path, opened when the upload starts.
    static UploadBody fromFile(QString path)
    {
        return fromDevice([path] {
            auto file = std::make_unique<QFile>(path);
            return file->open(QIODevice::ReadOnly) ? std::unique_ptr<QIODevice>(std::move(file)) : nullptr;
        });
    }
    // The opener returns a random-access device open for reading (its size is the upload's
    // size), or null when the source cannot be opened. A sequential device is refused: the
    // network stack would have to hold all of it before sending.
    static UploadBody fromDevice(std::function<std::unique_ptr<QIODevice>()> opener)
    {
        UploadBody body{QByteArray()};
        body.bytes.reset();
        body.open = std::move(opener);
        return body;
    }

    std::optional<QByteArray> bytes;
    std::function<std::unique_ptr<QIODevice>()> open;
};

// The local file of an upload could not be opened or read; nothing was sent.
class UploadFileError : public QuillaryError {
public:
    QString userText() const override { return QStringLiteral("The file couldn’t be opened."); }
    int diagnosticCode() const override { return 260; }
};

} // namespace quillary
