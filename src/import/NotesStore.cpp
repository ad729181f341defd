#include "import/NotesStoreStages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <cmath>
#include <fcntl.h>
#include <sys/file.h>
#include <vector>

namespace quillary::AppleNotesStore {

using namespace stages;

StoreError::StoreError(Kind errorKind, const QString &errorDetail)
    : std::runtime_error(errorDetail.toStdString())
    , kind(errorKind)
    , detail(errorDetail)
{
}

QString StoreError::description() const
{
    switch (kind) {
    case Kind::Schema:
        return QStringLiteral("Unrecognized Notes database layout (%1).").arg(detail);
    case Kind::Sqlite:
        return QStringLiteral("Couldn't read the Notes database: %1").arg(detail);
    case Kind::NoAccess:
        return QStringLiteral("Couldn't open the chosen Notes database for reading. Check the file's permissions and choose it again.");
    case Kind::Missing:
        return QStringLiteral("Couldn't find the Apple Notes database on this computer.");
    case Kind::File:
        return QStringLiteral("Couldn't copy the Notes database: %1").arg(detail);
    case Kind::TooSlow:
        return QStringLiteral("Reading the Notes database took too long, so it was stopped. The file may be damaged.");
    case Kind::Stopped:
        return QStringLiteral("Reading the Notes database was stopped.");
    case Kind::UnreadableName:
        return QStringLiteral("Couldn't open the Notes database: the name of the file or of a folder on its path is not "
                              "valid UTF-8, so the file can't be opened by that name. Rename it or move the file, then "
                              "choose it again.");
    }
    return detail;
}

Result load(const QString &path, const QString &temporaryRoot, Bodies bodies, const Limits &limits,
            const std::atomic<bool> *stop)
{
    const LoadClock clock{std::chrono::steady_clock::now() + limits.duration, stop};
    const QFileInfo info(path);
    // A name whose bytes are not UTF-8 reaches us with U+FFFD in their place (a file dialog,
    // the command line): such a path names nothing, though the file is there. That holds for
    // the file's own name as for its folders'.
    const bool unreadableName = path.contains(QChar::ReplacementCharacter);
    if (!QFileInfo::exists(info.absolutePath()))
        throw StoreError(unreadableName ? StoreError::Kind::UnreadableName : StoreError::Kind::Missing);
    if (!canRead(path))
        throw StoreError(unreadableName && !QFileInfo::exists(path) ? StoreError::Kind::UnreadableName
                                                                     : StoreError::Kind::NoAccess);

    const QString root = temporaryRoot.isEmpty() ? QDir::tempPath() : temporaryRoot;
    removeLeftoverCopies(root);
    // QTemporaryDir makes the folder 0700 and removes it, with the copy, however we leave. A
    // kill leaves it behind; its lock, held while this load runs, tells a later load whether
    // it is a leftover.
    QTemporaryDir folder(root + QLatin1Char('/') + QLatin1String(kCopyFolderPrefix)
                         + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QLatin1String("-XXXXXX"));
    if (!folder.isValid())
        throw StoreError(StoreError::Kind::File, folder.errorString());
    const FileDescriptor lock(::open(QFile::encodeName(folder.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
        throw StoreError(StoreError::Kind::File, QStringLiteral("the private copy's folder cannot be locked"));
    const QString copy = copyIntoFolder(path, folder.path(), limits, clock);
    TemporaryBudget budget{limits.temporaryBytes, 0};
    t_temporaryBudget = &budget;
    struct ForgetBudget {
        ~ForgetBudget() { t_temporaryBudget = nullptr; }
    } forgetBudget;
    Connection connection(clock, limits.statementDuration, limits.onWork);
    // The largest value the reader accepts is a stored body; the schema's own text, read as the
    // file opens, may need more than a small bound leaves.
    connection.open(copy, std::max<qint64>(limits.storedBodyBytes, 1024 * 1024));
    Result result = readNotesStore(connection, bodies, limits, clock);
    // A load that ran out of time or was stopped while its last bodies were read ends here.
    clock.check();
    return result;
}

QString quoteIdentifier(const QString &identifier)
{
    return QLatin1Char('"') + QString(identifier).replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

QString coalesceDateColumns(const QString &prefix, const QSet<QString> &columns)
{
    std::vector<std::pair<qint64, QString>> found;
    for (const QString &column : columns) {
        if (!column.startsWith(prefix))
            continue;
        const QStringView suffix = QStringView(column).sliced(prefix.size());
        // Only plain digits: no sign, no spaces, nothing else a number parser might accept.
        if (!std::all_of(suffix.begin(), suffix.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }))
            continue;
        bool ok = true;
        const qint64 number = suffix.isEmpty() ? 0 : suffix.toLongLong(&ok);
        if (ok)
            found.emplace_back(number, column);
    }
    if (found.empty())
        return QStringLiteral("null");
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QStringList written;
    for (const auto &[number, column] : found)
        written << QLatin1String("n.") + quoteIdentifier(column);
    // SQLite's coalesce wants two arguments or more: one column stands alone.
    if (written.size() == 1)
        return written.first();
    return QLatin1String("coalesce(") + written.join(QLatin1String(", ")) + QLatin1Char(')');
}

std::optional<QDateTime> noteDate(double seconds)
{
    if (!std::isfinite(seconds) || seconds == 0)
        return std::nullopt;
    // 2001-01-01 00:00:00 UTC in milliseconds since the Unix epoch.
    constexpr double referenceMs = 978307200000.0;
    const double ms = referenceMs + seconds * 1000.0;
    // Beyond what QDateTime holds the value is nonsense; treat it as absent.
    if (std::fabs(ms) > 8.0e15)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(ms)), Qt::UTC);
}

} // namespace quillary::AppleNotesStore
