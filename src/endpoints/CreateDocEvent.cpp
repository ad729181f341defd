/*
 * Turns one line of the create-document stream into what its reader should do. fromLine decodes
 * the line into a frame, and interpretFrame maps the frame's kind to an optional event and a flag
 * that ends reading.
 */
#include "CreateDocEvent.h"

#include "StreamLineSplitter.h"
#include "platform/JsonReader.h"
#include "platform/QuillaryError.h"

namespace quillary {

std::optional<CreateDocFrame> CreateDocFrame::fromLine(QByteArrayView line)
{
    const std::optional<QJsonObject> object = dataLineObject(line);
    if (!object) {
        return std::nullopt;
    }
    try {
        const JsonReader reader(*object);
        CreateDocFrame frame;
        // The one required member: without it the reader throws DecodeError and the line is
        // skipped.
        frame.kind = reader.requireString(QStringLiteral("kind"));
        frame.text = reader.optString(QStringLiteral("text"));
        frame.message = reader.optString(QStringLiteral("message"));
        frame.outputId = reader.optString(QStringLiteral("outputId"));
        return frame;
    } catch (const DecodeError &) {
        // A line of an unknown shape is skipped; the stream goes on.
        return std::nullopt;
    }
}

CreateDocStep interpretFrame(const CreateDocFrame &frame)
{
    CreateDocStep step;
    if (frame.kind == QLatin1String("delta")) {
        // A delta without text gives a step with no event, and reading goes on, as it does for an
        // unknown kind.
        if (frame.text) {
            step.event = CreateDocEvent::delta(*frame.text);
        }
    } else if (frame.kind == QLatin1String("refused")) {
        step.event = CreateDocEvent::refused(frame.message.value_or(QStringLiteral("Not enough grounding for that.")));
    } else if (frame.kind == QLatin1String("error")) {
        step.event = CreateDocEvent::errorMessage(frame.message.value_or(QStringLiteral("Create failed.")));
    } else if (frame.kind == QLatin1String("done")) {
        if (frame.outputId) {
            step.event = CreateDocEvent::done(*frame.outputId);
        }
        // Set even when outputId is missing, so "done" ends the stream with or without an event.
        // "refused" and "error" leave it false.
        step.ends = true;
    }
    return step;
}

} // namespace quillary
