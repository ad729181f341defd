#pragma once

// The library benchmark program run as a memory probe: it builds the list page alone, prints
// one sample of resident memory and ends (see BM_LibraryListView_ResidentMemory_10000).
inline constexpr char kLibraryMemoryProbeArg[] = "--library-memory-probe";
int libraryMemoryProbe();
