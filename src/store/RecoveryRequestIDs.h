#pragma once

#include <QMap>
#include <QString>

#include <optional>

namespace quillary {

// Stable "Idempotency-Key" values: one lower-case UUID per operation key ("trash:<id>",
// "restore:<id>", ...), kept in "quillary-recovery-request-ids.json" (one JSON object of
// strings) and handed out again until released, across launches. Every change is on disk
// before the id is handed out. A file that could not be read at launch makes every request
// for an id fail for the rest of the run rather than invent ids for writes that may already
// have been sent. Main thread only; file access is synchronous.
class RecoveryRequestIDs {
public:
    static constexpr auto kFileName = "quillary-recovery-request-ids.json";

    // The instance of this process, on the file in the application data folder.
    static RecoveryRequestIDs &shared();

    // A store on the given file, or on the default one; the folder is not created here.
    explicit RecoveryRequestIDs(std::optional<QString> filePath = std::nullopt);

    // The id for the key, made and written to disk when there is none. Throws FileError
    // (fileReadCorruptFile) when the file was unreadable at launch or the stored value is no
    // UUID, and FileError (fileWriteUnknown) when the folder or the file cannot be written.
    QString requestID(const QString &key);
    // Forgets the key when its stored id is exactly id; throws FileError when the write fails
    // (the key is then kept).
    void release(const QString &key, const QString &id);
    // Forgets every key and writes "{}"; a write error is ignored. An unreadable store stays
    // unreadable until the next launch.
    void clear();

    const QString &filePath() const { return m_filePath; }
    bool isUnreadable() const { return m_unreadable; }

private:
    void write(const QMap<QString, QString> &values) const;

    QString m_filePath;
    QMap<QString, QString> m_values;
    bool m_unreadable = false;
};

} // namespace quillary
