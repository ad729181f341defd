#pragma once

#include <QJsonObject>
#include <QString>

namespace quillary {

// Where to upload one note image and the storage name that finalizing turns into its address.
struct NoteImageSign {
    QString signedUrl;
    QString name;

    // Both members are required; DecodeError otherwise.
    static NoteImageSign fromJson(const QJsonObject &object);
    bool operator==(const NoteImageSign &) const = default;
};

} // namespace quillary
