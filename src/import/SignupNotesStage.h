#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>
#include <QVector>

#include <optional>
#include <stdexcept>
#include <utility>

namespace quillary {

// Apple notes chosen while an account is still being made: kept on this computer, already in
// Markdown, for one account and one sign-up flow, until they are delivered; usable for seven
// days from the first staging.
struct SignupNotesStage {
    struct Note {
        QString externalID;
        QString title;
        std::optional<QString> folder;
        std::optional<QDateTime> createdAt;
        std::optional<QDateTime> modifiedAt;
        QString markdown;
        friend bool operator==(const Note &, const Note &) = default;
    };

    qint64 version = 1;
    QUuid accountID;
    QUuid flowID;
    QDateTime stagedAt;
    bool keepFolders = true;
    bool matchDates = true;
    QVector<Note> notes;
    friend bool operator==(const SignupNotesStage &, const SignupNotesStage &) = default;

    static constexpr qint64 kMaximumAgeSeconds = 604800;

    // Version 1, this account and flow, staged less than seven days before now and not after
    // it, at least one note, every note within its limits, no id twice.
    bool isValid(const QUuid &account, const QUuid &flow, const QDateTime &now) const;

    // The compact JSON form of the stage file; dates as seconds since 2001-01-01 UTC.
    QByteArray toJson() const;
    // Nothing when the bytes are not that form (wrong types, missing members, bad ids).
    static std::optional<SignupNotesStage> fromJson(const QByteArray &json);
};

// Finds, reads and writes the stage file of one account and flow:
// <app data>/Signup/notes/<ACCOUNT>/<FLOW>/staged.json, the folder 0700, the file 0600.
class SignupNotesStageStore {
public:
    struct StageError : std::runtime_error {
        enum class Kind { invalid, tooLarge };
        explicit StageError(Kind kind);
        Kind kind;
        QString text() const;
    };
    // Where the notes of a stage file lie in it, so that a smaller stage can be written by
    // copying the bytes of the notes it keeps instead of encoding them again. Tied to one
    // file (device, inode, size): any other file there makes it unusable.
    struct FileLayout {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 arrayOpen = -1; // the "[" of the notes
        qint64 arrayClose = -1; // its "]"
        QVector<std::pair<qint64, qint64>> notes; // [begin, end) of each note, in stage order
        bool usable() const { return size >= 0 && arrayOpen >= 0 && arrayClose > arrayOpen; }
    };
    // The spans of the notes of a stage file's bytes, or an unusable layout when the bytes are
    // not plainly that form (a key written with escapes, "notes" twice...).
    static FileLayout scanLayout(const QByteArray &json);

    // A failure of the file system, with its reason.
    struct FileError : std::runtime_error {
        explicit FileError(const QString &reason) : std::runtime_error(reason.toStdString()) {}
    };

    // `root` stands in for the application's data folder when given (tests).
    SignupNotesStageStore(const QUuid &account, const QUuid &flow, const QString &root = {});

    QString filePath() const { return m_filePath; }
    qint64 maximumBytes() const { return m_maximumBytes; }
    void setMaximumBytes(qint64 bytes) { m_maximumBytes = bytes; }

    // The stage, or nothing when there is no file; throws StageError or FileError. Never
    // changes the file.
    // `layout`, when given, receives where the notes lie in the file read.
    std::optional<SignupNotesStage> load(const QUuid &account, const QUuid &flow, const QDateTime &now,
                                         FileLayout *layout = nullptr) const;
    // Writes the stage in one step, replacing an earlier one; throws StageError or FileError.
    // `layout`, when given, receives where the notes lie in the file written.
    void save(const SignupNotesStage &stage, const QDateTime &now, FileLayout *layout = nullptr) const;
    // The same for a stage that keeps, in order, the notes of the file at the positions `kept`
    // of `layout`: their bytes are copied from that file into the new one, nothing is encoded
    // again. When the file is not the one `layout` describes, the stage is encoded as by save.
    // `layout` then describes the new file.
    void saveKept(const SignupNotesStage &stage, const QVector<qsizetype> &kept, FileLayout &layout,
                  const QDateTime &now) const;
    // Deletes the stage file; no file is no failure. Throws FileError when it stays.
    void removeFileIfPresent() const;

private:
    QString m_filePath;
    qint64 m_maximumBytes = 200000000;
};

} // namespace quillary
