// The Apple Notes import's reader of a picked Notes database: the bytes as a NoteStore.sqlite,
// read as the scan reads it (bodies kept as stored) and as a load that converts at once. Either
// both refuse the file or both read it; the notes whose kept bodies convert are exactly the
// notes the converting load keeps, with the same fields and Markdown (its Markdown made, or its
// body kept where the load's bound cannot hold the Markdown); every note holds to the
// reader's bounds; a conversion given up at a smaller bound agrees with the whole one; and no
// private copy is left behind.

#include "FuzzChecks.h"

#include "import/NotesStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

namespace quillary::fuzz {

namespace {

using namespace AppleNotesStore;

struct Read {
    std::optional<Result> result;
    std::optional<StoreError::Kind> refused;
};

Read readAs(const QString &path, const QString &root, Bodies bodies, const Limits &limits)
{
    Read read;
    try {
        read.result = load(path, root, bodies, limits);
    } catch (const StoreError &error) {
        read.refused = error.kind;
    }
    return read;
}

// A note as text, for comparing the two loads' notes whatever order equal plans give them.
QString describe(const Note &note, const QString &markdown)
{
    const auto date = [](const std::optional<QDateTime> &moment) {
        return moment ? QString::number(moment->toMSecsSinceEpoch()) : QStringLiteral("-");
    };
    return QStringList({note.externalId, note.title, note.folder.value_or(QStringLiteral("\x01")), date(note.createdAt),
                        date(note.modifiedAt), markdown})
        .join(QChar(0));
}

} // namespace

std::optional<QString> checkNotesDatabase(const QByteArray &bytes)
{
    static QTemporaryDir home;
    static QTemporaryDir scratch;
    const QString path = home.filePath(QStringLiteral("NoteStore.sqlite"));
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return std::nullopt;
    file.close();

    Limits limits;
    limits.storedBodyBytes = 64 * 1024;
    limits.titleLength = 100;
    limits.keptBytes = 4 * 1024 * 1024;
    limits.temporaryBytes = 16 * 1024 * 1024;
    limits.duration = std::chrono::seconds(20);
    const Read deferred = readAs(path, scratch.path(), Bodies::deferred, limits);
    const Read converted = readAs(path, scratch.path(), Bodies::markdown, limits);
    if (!QDir(scratch.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        return QStringLiteral("a private copy stayed behind");
    if (deferred.refused == StoreError::Kind::TooSlow || converted.refused == StoreError::Kind::TooSlow)
        return QStringLiteral("a file of %1 bytes took longer than %2 s to read").arg(bytes.size()).arg(20);
    if (deferred.refused != converted.refused)
        return QStringLiteral("one load refuses the file and the other does not, or another way");
    if (!deferred.result || !converted.result)
        return std::nullopt;
    const Result &scan = *deferred.result;
    const Result &now = *converted.result;
    if (scan.empty != now.empty || scan.passwordProtected != now.passwordProtected || scan.folders != now.folders)
        return QStringLiteral("the two loads count or list differently");
    QStringList kept;
    qint64 notConverted = 0;
    for (const Note &note : scan.notes) {
        if (note.title.isEmpty() || note.title.size() > limits.titleLength)
            return QStringLiteral("a title of %1 code units").arg(note.title.size());
        if (!note.markdown.isEmpty() || note.body.isEmpty())
            return QStringLiteral("the scan holds a note's Markdown rather than its stored body");
        const std::optional<QString> markdown = markdownOf(note);
        // Given up at a bound of its caller's: never another Markdown than the whole conversion's,
        // and for a note longer than the bound, too long rather than unreadable.
        bool tooLong = false;
        const qsizetype bound = markdown ? markdown->size() / 2 : 1000;
        const std::optional<QString> bounded = markdownOf(note, bound, &tooLong);
        if (bounded && bounded != markdown)
            return QStringLiteral("a conversion given up at %1 code units gives other Markdown").arg(bound);
        if (markdown && markdown->size() > bound && (bounded || !tooLong))
            return QStringLiteral("a note of %1 code units is not too long for %2").arg(markdown->size()).arg(bound);
        if (!markdown) {
            ++notConverted;
            continue;
        }
        if (!markdown->endsWith(QLatin1Char('\n')))
            return QStringLiteral("Markdown that does not end with a line feed");
        kept << describe(note, *markdown);
    }
    // What the converting load holds; a note of it keeps its stored body only where its Markdown
    // would have passed the bound, with every body and Markdown it holds, and at most a stored
    // body's bound for each note that did not read (taken before it was found unreadable).
    // Both loads read the same notes (checked below), so the scan's bodies are the stored bodies
    // the converting load held.
    qint64 held = qint64(now.undecodable) * limits.storedBodyBytes;
    for (const Note &note : scan.notes)
        held += note.body.bytes().size();
    for (const Note &note : now.notes)
        held += qint64(note.markdown.size()) * 2;
    QStringList made;
    for (const Note &note : now.notes) {
        if (note.markdown.isEmpty() == note.body.isEmpty())
            return QStringLiteral("a converting load keeps neither or both of a note's Markdown and body");
        const std::optional<QString> markdown = markdownOf(note);
        if (!markdown)
            return QStringLiteral("a converting load keeps a body that does not convert");
        if (!note.body.isEmpty() && held + qint64(markdown->size()) * 2 <= limits.keptBytes)
            return QStringLiteral("a converting load keeps a stored body whose Markdown its bound holds");
        made << describe(note, *markdown);
    }
    if (now.undecodable != scan.undecodable + notConverted)
        return QStringLiteral("the converting load counts %1 unreadable, the scan %2 and %3 that do not convert")
            .arg(now.undecodable)
            .arg(scan.undecodable)
            .arg(notConverted);
    std::sort(kept.begin(), kept.end());
    std::sort(made.begin(), made.end());
    if (kept != made)
        return QStringLiteral("the notes the scan keeps convert to other notes than the converting load's");
    return std::nullopt;
}

} // namespace quillary::fuzz
