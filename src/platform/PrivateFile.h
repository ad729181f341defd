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
// The same replacement in one step, without waiting for the disk: for files that can be made
// again (a cache), where a power cut may lose the new bytes (or leave the file empty or torn,
// which its reader treats as missing) but a running program never sees a half-written file.
WriteResult replaceUnsynced(const QString &path, QByteArrayView data);

// Makes dir and its missing parents, each folder it makes 0700 from the start. A folder that
// existed keeps its mode: one the user chose may be shared on purpose. False when it cannot be made.
bool makePrivateDir(const QString &dir);

// The same for a folder that belongs to this app alone: one that existed (made by an older
// version, or by hand) is narrowed to 0700 too.
bool makeOwnDir(const QString &dir);

// Narrows an existing file to 0600; false when it does not exist or cannot be changed.
bool restrictToOwner(const QString &path);

// Makes path an empty 0600 file when it is missing (its folder private, as writeAtomically
// does), or narrows it to 0600 when it exists; for files another library writes afterwards
// (a database, whose journals take the database file's mode). False when neither is possible.
bool createOrRestrict(const QString &path);

} // namespace PrivateFile
} // namespace quillary
