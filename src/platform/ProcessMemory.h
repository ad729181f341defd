#pragma once

#include <QtGlobal>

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

// Has the allocator keep the memory the process frees, up to some tens of megabytes, for its
// next allocations, where by default it hands large blocks back to the kernel as they are freed
// and takes fresh pages the next time, one fault each (costly under some hypervisors): a long
// note opened after another reuses the memory the last one held. Called once, first thing in
// main. False where the allocator does not take the setting; nothing changes then.
bool keepFreedMemoryForReuse();

} // namespace quillary
