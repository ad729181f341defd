#pragma once

#include <functional>

#include <QtGlobal>

class QThreadPool;

namespace quillary {

// The resident set of a process in kilobytes (VmRSS), this process when pid is 0; -1 when
// it cannot be read.
long residentKilobytes(qint64 pid = 0);

// Asks the kernel to back the pages of [data, data + size) for writing now, in one call, rather
// than one fault at a time as they are first written. False where the kernel cannot (before
// Linux 5.14) or the range is not this process's writable memory; nothing else changes then.
bool populateForWriting(const void *data, qsizetype size);

// As populateForWriting, and then reads one byte of every page: under some hypervisors (those
// that keep page tables of their own) the first access to each page still traps after the kernel
// has backed it, and this takes that cost too. Meant for a thread that readies memory another
// thread is about to draw into; contents are unchanged. False, and nothing read, where
// populateForWriting refuses.
bool prefaultForWriting(const void *data, qsizetype size);

// Has the allocator give memory back to the system once more than a few megabytes lie free at
// the top of one of its heaps. By default it raises that limit (up to 64 MB) each time a large
// block is freed, and the heaps of the worker threads then keep what their last large work
// took: each long note opened left some megabytes more resident for good. Blocks of up to 32 MB
// come from the heaps, so that what one is freed for is reused by the next without fresh pages.
// Called once, first thing in main. False where the allocator does not take the setting.
bool limitFreedMemoryKept();

// The thread that a long text's work away from the window runs on (writing a long note's Markdown
// as loaded): one, for as long as the process runs. Each thread has a heap of its own, whose free
// top the allocator keeps up to the trim limit (4 MB) and no trim pass takes back; work spread
// over the shared pool's threads left that much in each heap it passed through. Here it stays in
// one heap, whose top returnFreedMemoryAside hands back.
QThreadPool *longTextThread();

// Hands the memory the process has freed back to the kernel, where the allocator would keep it
// for later allocations (free blocks amid the heap as well as its free top): for after a large
// piece of work, such as a long note's editor, is gone. Nothing where the allocator cannot.
void returnFreedMemory();

// The same on a thread of the global pool: the kernel takes its time over every range handed
// back (some hundreds of milliseconds for the tens of megabytes a long note's editor frees,
// under a hypervisor). The allocator locks each heap while it hands its ranges back, so a
// thread that allocates from that heap meanwhile (the window's, from the main one) still waits:
// for when the window is likely to have little to do. The free top of longTextThread's heap goes
// back too, on that thread once its work is done.
void returnFreedMemoryAside();

// Other long-lived threads with a heap of their own (a database's worker, which writes a long
// note's text as it opens) whose free top returnFreedMemoryAside's passes hand back too: post
// runs the step it is given on that thread, soon and without blocking. The id removes it; remove
// it before the thread ends.
quint64 addHeapTopOwner(std::function<void(std::function<void()>)> post);
void removeHeapTopOwner(quint64 id);

// Asks for what the process has freed to go back a moment from now (returnFreedMemoryAside,
// started from the main thread's event loop): for after any work that freed megabytes, such as
// a page of a sync, an import batch or a search through long items. Callable from any thread
// and cheap to call often: the requests of a second share one pass. Without an application
// object the pass starts at once.
void returnFreedMemorySoon();

} // namespace quillary
