#pragma once

#include "platform/CancelToken.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace quillary {

// One picture to store: prepared bytes, or a file that goes as it is and is read while it is
// sent.
struct NoteImageUpload {
    QByteArray bytes;
    QString path;
    QString mime;
};

// Where the editor's pictures are stored. The item area gives the one over the service's
// note-image storage; the editor knows only that a picture goes in and an address comes back.
class NoteImageUploader {
public:
    virtual ~NoteImageUploader() = default;

    // Stores the picture and answers the address it can be fetched from; none when it could
    // not be stored (a failure the user only hears as a beep).
    virtual QCoro::Task<std::optional<QString>> upload(NoteImageUpload picture, CancelToken cancel) = 0;
};

} // namespace quillary
