#pragma once

namespace quillary {

// The scheduling priority of the threads that do the app's background work (the store's
// writer and its checkpoints, the shared pool's decodes and encodes). On a loaded machine they
// would otherwise take the processor from the window's thread as often as it takes it from
// them, and a keystroke would wait behind a sync's batch; ten steps down the nice scale is about
// a tenth of the weight, so the window's thread wins nearly every time it wakes.
// On an idle machine nothing changes: the threads still have cores of their own.
namespace ThreadPriority {

// The nice value background threads run at (the window's thread keeps the process's own).
inline constexpr int kBackgroundNice = 10;

// Lowers the calling thread to kBackgroundNice, once: a thread cannot raise itself back
// without privileges, so a thread already at or below it stays as it is. Threads it starts
// afterwards inherit the value.
void lowerForBackgroundWork();

// The calling thread's nice value.
int currentNice();

} // namespace ThreadPriority
} // namespace quillary
