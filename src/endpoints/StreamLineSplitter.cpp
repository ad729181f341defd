/*
 * Decodes one line of a streamed answer in two steps, cutting off its prefix and then parsing the
 * rest; failure at either step gives none.
 */
#include "StreamLineSplitter.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QString>

namespace quillary {

std::optional<QByteArrayView> dataPayload(QByteArrayView line)
{
    static constexpr QByteArrayView prefix("data: ");
    if (!line.startsWith(prefix)) {
        return std::nullopt;
    }
    // The view points into the caller's bytes without copying them, so it must not outlive them.
    return line.sliced(prefix.size());
}

std::optional<QJsonObject> payloadObject(QByteArrayView payload)
{
    // The JSON parser rejects malformed UTF-8; the stream's text reading replaces it instead.
    const QByteArray bytes = payload.isValidUtf8() ? payload.toByteArray() : QString::fromUtf8(payload).toUtf8();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // An array such as [1] parses without error, hence the second test.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

std::optional<QJsonObject> dataLineObject(QByteArrayView line)
{
    const std::optional<QByteArrayView> payload = dataPayload(line);
    return payload ? payloadObject(*payload) : std::nullopt;
}

} // namespace quillary
