/*
 * Decodes the follow stream in two stages, line to frame and frame to event, and either stage can
 * give none.
 */
#include "TransformEvent.h"

#include "StreamLineSplitter.h"
#include "platform/JsonReader.h"
#include "platform/QuillaryError.h"

namespace quillary {

std::optional<TransformFrame> TransformFrame::fromLine(QByteArrayView line)
{
    const std::optional<QJsonObject> object = dataLineObject(line);
    if (!object) {
        return std::nullopt;
    }
    try {
        const JsonReader reader(*object);
        TransformFrame frame;
        frame.kind = reader.requireString(QStringLiteral("kind"));
        frame.text = reader.optString(QStringLiteral("text"));
        return frame;
    } catch (const DecodeError &) {
        // A line of an unknown shape is skipped; the stream goes on.
        return std::nullopt;
    }
}

std::optional<TransformEvent> TransformFrame::event() const
{
    if (kind == QLatin1String("start")) {
        return TransformEvent::started();
    }
    // This tests presence, not content: a delta with an empty text still becomes an event, one
    // without a text falls through to none.
    if (kind == QLatin1String("delta") && text) {
        return TransformEvent::delta(*text);
    }
    if (kind == QLatin1String("done")) {
        return TransformEvent::done();
    }
    // The exists and notStarted events match no kind here, so a frame never yields them.
    return std::nullopt;
}

} // namespace quillary
