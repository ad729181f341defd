/*
 * Helpers for tests that wait on Qt's event loop or a thread pool, or measure allocator memory,
 * and printers that make Qt values readable in GoogleTest failures.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QSemaphore>
#include <QThreadPool>

namespace quillary::test {

bool waitUntil(const std::function<bool()> &pred, int timeoutMs)
{
    QDeadlineTimer deadline(scaledWait(timeoutMs));
    while (!pred()) {
        if (deadline.hasExpired()) {
            // One last look, since the condition may have come true after the check above.
            return pred();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

long threadHeapsResidentKilobytes(const void *block)
{
    QFile maps(QStringLiteral("/proc/self/smaps"));
    if (!maps.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // The C library reserves each such heap at its largest size (64 MB on 64-bit systems),
    // aligned to it, so that a block finds its heap from its own address.
    constexpr quint64 kHeapSpan = quint64(64) << 20;
    // Clearing the low 26 bits gives the heap's start: a block at 0x7f3a45678910 lies in the heap
    // at 0x7f3a44000000. For a null block this is 0 and goes unused.
    const quint64 only = reinterpret_cast<quintptr>(block) & ~(kHeapSpan - 1);
    long total = 0;
    bool inHeap = false;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // A mapping's header starts with its address range, as in "7f3a44000000-7f3a44021000 rw-p
        // 00000000 00:00 0"; the lines after it start with a name and a colon, and count towards
        // that mapping until the next header.
        if (fields.size() >= 5 && fields[0].contains('-') && !fields[0].endsWith(':')) {
            bool ok = false;
            const quint64 start = fields[0].left(fields[0].indexOf('-')).toULongLong(&ok, 16);
            // Anonymous (no file, inode 0) and writable.
            inHeap = ok && start % kHeapSpan == 0 && (!block || start == only) && fields[1].startsWith("rw")
                && fields[4] == "0" && fields.size() == 5;
        } else if (inHeap && line.startsWith("Rss:")) {
            total += fields.value(1).toLong();
        }
    }
    return total;
}

void finishStartedWork(QThreadPool *thread)
{
    QSemaphore done;
    // Queued behind the earlier work, so on a single thread it runs only after that; with more
    // threads it could overtake work still running.
    thread->start([&done] { done.release(); });
    done.acquire();
}

QString testHome()
{
    return qEnvironmentVariable("QUILLARY_TEST_HOME");
}

} // namespace quillary::test

void PrintTo(const QString &value, std::ostream *os)
{
    *os << '"' << value.toStdString() << '"';
}

void PrintTo(const QByteArray &value, std::ostream *os)
{
    *os << '"' << value.toStdString() << '"';
}

void PrintTo(const QStringList &value, std::ostream *os)
{
    *os << '[' << value.join(QStringLiteral(", ")).toStdString() << ']';
}
