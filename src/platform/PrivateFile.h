#pragma once

#include <QByteArrayView>
#include <QString>

namespace quillary {

// Every file this app writes holds the user's data or credentials, so it is created readable
// by the user alone (0600) inside folders only the user can enter (0700).
namespace PrivateFile {

struct WriteResult {
    bool ok = false;
    // Why the write failed (for diagnostics; never contains the data).
    QString error;
    explicit operator bool() const { return ok; }
};

// Replaces path with data in one step: the bytes go to a temporary file beside it (mode 0600
// before the first byte), are flushed to disk and renamed over the old file. A failure (a full
// disk, a read-only folder) leaves the old file as it was. Missing parent folders are made 0700.
WriteResult writeAtomically(const QString &path, QByteArrayView data);

// Makes dir (and missing parents) and sets the last one to 0700. False when it cannot be made.
bool makePrivateDir(const QString &dir);

// Narrows an existing file to 0600; false when it does not exist or cannot be changed.
bool restrictToOwner(const QString &path);

} // namespace PrivateFile
} // namespace quillary
