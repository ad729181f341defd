/*
 * Recognises a save conflict in an error body by checking the JSON type of each member before
 * converting it. The first mismatch returns none, so nothing is thrown and no half-filled conflict
 * gets out.
 */
#include "RevisionConflict.h"

#include <cmath>

namespace quillary {

std::optional<RevisionConflict> parseRevisionConflict(const std::optional<QJsonObject> &body)
{
    if (!body) {
        return std::nullopt;
    }
    const QJsonValue copyId = body->value(QLatin1String("copy_id"));
    const QJsonValue current = body->value(QLatin1String("current"));
    if (!copyId.isString() || !current.isObject()) {
        return std::nullopt;
    }
    const QJsonValue markdown = current.toObject().value(QLatin1String("markdown"));
    const QJsonValue revision = current.toObject().value(QLatin1String("revision"));
    if (!markdown.isString() || !revision.isDouble()) {
        return std::nullopt;
    }
    const double r = revision.toDouble();
    // The cast below is undefined outside the range of qint64, which ends near 9.22e18, so larger
    // values are refused first. 41.7 passes and becomes 41.
    if (!std::isfinite(r) || std::fabs(r) >= 9.2e18) {
        return std::nullopt;
    }
    // A fractional revision is cut to its integer part.
    return RevisionConflict{copyId.toString(), markdown.toString(), static_cast<qint64>(std::trunc(r))};
}

} // namespace quillary
