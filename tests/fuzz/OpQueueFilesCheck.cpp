// The offline queue's files (the queue, a run's batch, the elements set aside): the first load
// is a fixed point, so a second load reads the same operations and leaves every file as it
// was; a load keeps every element it cannot read, and whatever was set aside before.

#include "FuzzChecks.h"

#include "store/OpQueue.h"
#include "store/OpQueueFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <algorithm>

namespace quillary::fuzz {

namespace {

// The input holds the three files in this order, each ended by this byte; a missing part is a
// missing file.
constexpr char kFileSeparator = '\x1e';

QByteArray queueFileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::optional<QJsonArray> jsonArrayIn(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        return std::nullopt;
    }
    return document.array();
}

struct QueueFiles {
    QList<QueuedOp> ops;
    QByteArray queue;
    QByteArray undecodable;
    bool inFlightLeft = false;
};

QueueFiles loadQueue(const QString &path)
{
    QueueFiles files;
    {
        OpQueue queue(path);
        files.ops = queue.ops();
        files.inFlightLeft = QFile::exists(queue.inFlightFilePath());
    }
    const OpQueueFile file(path);
    files.queue = queueFileBytes(path);
    files.undecodable = queueFileBytes(file.undecodablePath());
    return files;
}

} // namespace

std::optional<QString> checkOpQueueFiles(const QByteArray &bytes)
{
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("ops.json"));
    const OpQueueFile names(path);
    const QList<QByteArray> parts = bytes.split(kFileSeparator);
    const QString paths[] = {path, names.inFlightPath(), names.undecodablePath()};
    for (qsizetype i = 0; i < 3; ++i) {
        QFile::remove(paths[i]);
        if (i < parts.size() - 1 || (i == parts.size() - 1 && !parts[i].isEmpty())) {
            QFile file(paths[i]);
            if (file.open(QIODevice::WriteOnly)) {
                file.write(parts[i]);
            }
        }
    }
    const QByteArray undecodableBefore = queueFileBytes(names.undecodablePath());
    // Elements of the queue and of the batch that no operation reads from must be set aside.
    qsizetype unreadable = 0;
    bool countable = true;
    for (qsizetype i = 0; i < 2 && i < parts.size(); ++i) {
        if (parts[i].trimmed().isEmpty()) {
            continue;
        }
        if (const auto elements = jsonArrayIn(parts[i])) {
            unreadable += std::count_if(elements->begin(), elements->end(), [](const QJsonValue &v) { return !decodeOp(v); });
        } else {
            countable = false; // torn or no array: its text is kept whole or in part
        }
    }

    const QueueFiles first = loadQueue(path);
    if (first.inFlightLeft) {
        return QStringLiteral("the batch's file is left after the load");
    }
    // What was set aside before stays, in front of what this load set aside.
    if (!undecodableBefore.trimmed().isEmpty() && first.undecodable != undecodableBefore) {
        const auto before = jsonArrayIn(undecodableBefore);
        const auto after = jsonArrayIn(first.undecodable);
        const bool kept = after && (before ? after->size() >= before->size() && std::equal(before->begin(), before->end(), after->begin())
                                           : !after->isEmpty() && after->first() == QJsonValue(QString::fromUtf8(undecodableBefore)));
        if (!kept) {
            return QStringLiteral("elements set aside before are lost:\n%1\n%2").arg(printable(undecodableBefore), printable(first.undecodable));
        }
    }
    if (countable && unreadable > 0) {
        const auto before = jsonArrayIn(undecodableBefore);
        const auto after = jsonArrayIn(first.undecodable);
        const qsizetype kept = before ? before->size() : (undecodableBefore.trimmed().isEmpty() ? 0 : 1);
        if (!after || after->size() != kept + unreadable) {
            return QStringLiteral("%1 elements no operation reads from are not all set aside:\n%2").arg(unreadable).arg(printable(first.undecodable));
        }
    }
    const QueueFiles second = loadQueue(path);
    if (second.ops != first.ops) {
        return QStringLiteral("a second load reads other operations:\n%1\n%2").arg(printable(first.queue), printable(second.queue));
    }
    if (second.queue != first.queue || second.undecodable != first.undecodable) {
        return QStringLiteral("a second load changes the files:\n%1\n%2\n%3\n%4")
            .arg(printable(first.queue), printable(second.queue), printable(first.undecodable), printable(second.undecodable));
    }
    return std::nullopt;
}

} // namespace quillary::fuzz
