#include "ThreadPriority.h"

#include <cerrno>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace quillary::ThreadPriority {

namespace {

#ifdef __linux__
// PRIO_PROCESS with a thread's id sets that thread alone on Linux, whose nice value is per
// thread (POSIX would make it the whole process's).
id_t currentThreadId()
{
    return static_cast<id_t>(::syscall(SYS_gettid));
}
#endif

} // namespace

void lowerForBackgroundWork()
{
#ifdef __linux__
    // Asked once per thread: the pool runs many short jobs on the same few threads.
    thread_local bool lowered = false;
    if (lowered) {
        return;
    }
    lowered = true;
    if (currentNice() < kBackgroundNice) {
        // A failure leaves the thread where it was, which is only slower for the window.
        ::setpriority(PRIO_PROCESS, currentThreadId(), kBackgroundNice);
    }
#endif
}

int currentNice()
{
#ifdef __linux__
    // -1 is a valid answer: only errno tells a failure from it.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, currentThreadId());
    return errno == 0 ? nice : 0;
#else
    return 0;
#endif
}

} // namespace quillary::ThreadPriority
