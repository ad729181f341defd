#include "platform/ProcessMemory.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <sys/mman.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>

namespace quillary {

namespace {

// What a heap may keep free at its top before the allocator hands it back on its own.
constexpr std::size_t kTrimLimit = std::size_t(4) << 20;

// The allocator shrinks a thread's heap (any but the main one) only when a block freed into it
// leaves its free top past the trim limit; malloc_trim hands back the free blocks amid it but not
// its top. A block of twice the limit, taken on the heap's own thread, comes from that top (unless
// a free block that large lies amid the heap, whose pages malloc_trim hands back anyway), and
// freed at once it joins the top again, which is then past the limit and goes back whole. The
// block's pages are never written.
void returnThisThreadsHeapTop()
{
#if defined(__GLIBC__)
    // Called through a volatile pointer: a block taken and freed unused may be dropped otherwise.
    void *(*volatile take)(std::size_t) = std::malloc;
    std::free(take(2 * kTrimLimit));
#endif
}

struct HeapTopOwners {
    std::mutex mutex;
    quint64 next = 0;
    std::map<quint64, std::function<void(std::function<void()>)>> posts;
};

HeapTopOwners &heapTopOwners()
{
    static HeapTopOwners *const owners = new HeapTopOwners;
    return *owners;
}

} // namespace

quint64 addHeapTopOwner(std::function<void(std::function<void()>)> post)
{
    HeapTopOwners &owners = heapTopOwners();
    std::lock_guard lock(owners.mutex);
    const quint64 id = ++owners.next;
    owners.posts.emplace(id, std::move(post));
    return id;
}

void removeHeapTopOwner(quint64 id)
{
    HeapTopOwners &owners = heapTopOwners();
    // Waits out a pass posting to it: once this returns, nothing more is posted.
    std::lock_guard lock(owners.mutex);
    owners.posts.erase(id);
}

long residentKilobytes(qint64 pid)
{
    QFile status(pid == 0 ? QStringLiteral("/proc/self/status") : QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            bool ok = false;
            const long kilobytes = line.mid(6).trimmed().split(' ').value(0).toLong(&ok);
            return ok ? kilobytes : -1;
        }
    }
    return -1;
}

bool populateForWriting(const void *data, qsizetype size)
{
#ifdef MADV_POPULATE_WRITE
    if (!data || size <= 0) {
        return false;
    }
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(data) + static_cast<std::uintptr_t>(size);
    return madvise(reinterpret_cast<void *>(start), end - start, MADV_POPULATE_WRITE) == 0;
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
    return false;
#endif
}

bool prefaultForWriting(const void *data, qsizetype size)
{
    if (!populateForWriting(data, size)) {
        return false;
    }
    const auto page = static_cast<qsizetype>(sysconf(_SC_PAGESIZE));
    const auto *bytes = static_cast<const volatile unsigned char *>(data);
    unsigned char seen = 0;
    for (qsizetype offset = 0; offset < size; offset += page) {
        seen ^= bytes[offset];
    }
    // A range that starts inside a page may end in one more page than the loop reaches.
    seen ^= bytes[size - 1];
    Q_UNUSED(seen);
    return true;
}

bool limitFreedMemoryKept()
{
#if defined(__GLIBC__)
    // A fixed trim limit also fixes the size from which a block gets a mapping of its own at
    // 128 KB: every multi-megabyte buffer (a long note's Markdown, written on each keystroke)
    // then took fresh pages from the kernel, one fault each, and gave them back when freed.
    // Blocks up to 32 MB (the most glibc's own adaptive limit reaches) come from the heaps, where
    // the next one reuses what the last one freed.
    const bool heap = mallopt(M_MMAP_THRESHOLD, 32 << 20) == 1;
    const bool trim = mallopt(M_TRIM_THRESHOLD, int(kTrimLimit)) == 1;
    return heap && trim;
#else
    return false;
#endif
}

QThreadPool *longTextThread()
{
    static QThreadPool *const pool = [] {
        auto *thread = new QThreadPool;
        thread->setObjectName(QStringLiteral("quillary.longtext"));
        thread->setMaxThreadCount(1);
        // A thread that ended would leave its heap, top and all, to whichever thread starts next.
        thread->setExpiryTimeout(-1);
        return thread;
    }();
    return pool;
}

void returnFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void returnFreedMemoryAside()
{
#if defined(__GLIBC__)
    // Requests not yet taken by a pass. One pass at a time: those made while one runs are all
    // taken by a single pass after it.
    static std::atomic<int> asked{0};
    if (asked.fetch_add(1) > 0) {
        return;
    }
    QThreadPool::globalInstance()->start([] {
        int taken = 0;
        do {
            taken = asked.load();
            malloc_trim(0);
            // After what the window freed: a long text's Markdown, written there, is freed with
            // its editor.
            longTextThread()->start(returnThisThreadsHeapTop);
            HeapTopOwners &owners = heapTopOwners();
            std::lock_guard lock(owners.mutex);
            for (const auto &[id, post] : owners.posts) {
                post(returnThisThreadsHeapTop);
            }
        } while (asked.fetch_sub(taken) != taken);
    });
#endif
}

void returnFreedMemorySoon()
{
#if defined(__GLIBC__)
    // Work that frees a lot usually frees it over a while (a sync writes page after page): one
    // pass a second keeps up with it without handing the same ranges back again and again.
    static constexpr int kGatherMs = 1000;
    static std::atomic<bool> scheduled{false};
    if (scheduled.exchange(true)) {
        return;
    }
    const auto pass = [] {
        scheduled.store(false);
        returnFreedMemoryAside();
    };
    QCoreApplication *application = QCoreApplication::instance();
    if (application == nullptr) {
        pass();
        return;
    }
    QMetaObject::invokeMethod(
        application, [pass] { QTimer::singleShot(kGatherMs, QCoreApplication::instance(), pass); }, Qt::QueuedConnection);
#endif
}

} // namespace quillary
