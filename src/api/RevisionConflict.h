#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace quillary {

// The service's answer when a document save was based on an old revision: it kept the
// user's text as a separate copy and holds its own current text.
struct RevisionConflict {
    QString copyId;
    QString markdown;
    qint64 revision = 0;

    bool operator==(const RevisionConflict &) const = default;
};

// The conflict of an error body, or none when any member is missing or mistyped.
std::optional<RevisionConflict> parseRevisionConflict(const std::optional<QJsonObject> &body);

} // namespace quillary
