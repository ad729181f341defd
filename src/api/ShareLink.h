#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace quillary {

// A public link of an item, or of one of its documents.
struct ShareLink {
    QString id;
    // The public part of the link.
    QString slug;

    // The answer {"link": ...}: none when link is missing or null; a present link without id or
    // slug fails the whole answer.
    static std::optional<ShareLink> fromEnvelope(const QJsonObject &object);
    bool operator==(const ShareLink &) const = default;
};

} // namespace quillary
