/*
 * Decodes an image's signed upload URL and storage name from JSON; a missing member ends the
 * decoding by exception.
 */
#include "NoteImageSign.h"

#include "platform/JsonReader.h"

namespace quillary {

NoteImageSign NoteImageSign::fromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    NoteImageSign sign;
    sign.signedUrl = reader.requireString(QStringLiteral("signedUrl"));
    sign.name = reader.requireString(QStringLiteral("name"));
    return sign;
}

} // namespace quillary
