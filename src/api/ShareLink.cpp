/*
 * Decodes a share link in two stages: it opens the optional envelope member, then demands both
 * strings inside it.
 */
#include "ShareLink.h"

#include "platform/JsonReader.h"

namespace quillary {

std::optional<ShareLink> ShareLink::fromEnvelope(const QJsonObject &object)
{
    const auto link = JsonReader(object).optObject(QStringLiteral("link"));
    if (!link) {
        return std::nullopt;
    }
    const JsonReader reader(*link);
    return ShareLink{reader.requireString(QStringLiteral("id")), reader.requireString(QStringLiteral("slug"))};
}

} // namespace quillary
