/*
 * Places a thin wrapper in front of each file SQLite opens and passes the calls on to the default
 * VFS's own file. install() registers the VFS once; from then on open() sets up each wrapper and
 * gives it a method table whose entries forward to the real file, with xSync also raising a count.
 * The totals are shared by the whole process and are not reset, so a measurement takes the
 * difference of two readings.
 */
#pragma once

// Counts what SQLite asks of the disk: a VFS over the default one, registered as the default,
// that counts the files it opens and every xSync on them. Install before the first database
// opens. The offline queue's own file syncs outside SQLite; count those with strace.
#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace quillary::bench {

class SyncCounter {
public:
    // The first call registers the VFS; later ones return the same counter. Connections opened
    // earlier keep the VFS they had.
    static SyncCounter &install()
    {
        static SyncCounter counter;
        return counter;
    }
    long syncs() const { return s_syncs.load(); }
    // Successful opens of any kind of file, so a database and its WAL file count as two.
    long opens() const { return s_opens.load(); }

private:
    // SQLite sees only the base, which must stay the first member for the casts in self() to hold.
    // The real file's structure lies directly behind this one, in the same block.
    struct File {
        sqlite3_file base;
        sqlite3_file *real;
    };

    SyncCounter()
    {
        // Looked up before registering: afterwards the default would be this VFS, and open() would
        // call itself.
        s_real = sqlite3_vfs_find(nullptr);
        s_vfs = *s_real;
        s_vfs.zName = "quillary-counting";
        // SQLite allocates this many bytes per file, so there must be room for both structures: 16
        // for File on a 64-bit system plus what the real VFS asks for.
        s_vfs.szOsFile = static_cast<int>(sizeof(File)) + s_real->szOsFile;
        s_vfs.xOpen = &open;
        sqlite3_vfs_register(&s_vfs, 1);
    }

    static File *self(sqlite3_file *f) { return reinterpret_cast<File *>(f); }
    static sqlite3_file *real(sqlite3_file *f) { return self(f)->real; }

    static int open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
    {
        File *wrapped = self(file);
        wrapped->real = reinterpret_cast<sqlite3_file *>(wrapped + 1);
        const int rc = s_real->xOpen(s_real, name, wrapped->real, flags, outFlags);
        // With a null method table SQLite does not call xClose on the file. Such an open is not
        // counted.
        if (rc != SQLITE_OK || wrapped->real->pMethods == nullptr) {
            wrapped->base.pMethods = nullptr;
            return rc;
        }
        ++s_opens;
        const sqlite3_io_methods *m = wrapped->real->pMethods;
        static sqlite3_io_methods methods;
        static bool made = false;
        if (!made) {
            // Copying first keeps iVersion, which tells SQLite which of the later methods it may
            // call.
            methods = *m;
            methods.xClose = [](sqlite3_file *f) { return real(f)->pMethods->xClose(real(f)); };
            methods.xRead = [](sqlite3_file *f, void *b, int n, sqlite3_int64 o) { return real(f)->pMethods->xRead(real(f), b, n, o); };
            methods.xWrite = [](sqlite3_file *f, const void *b, int n, sqlite3_int64 o) { return real(f)->pMethods->xWrite(real(f), b, n, o); };
            methods.xTruncate = [](sqlite3_file *f, sqlite3_int64 s) { return real(f)->pMethods->xTruncate(real(f), s); };
            methods.xSync = [](sqlite3_file *f, int flags) {
                // Counted before the call is passed on, so a sync that fails counts as well.
                ++s_syncs;
                return real(f)->pMethods->xSync(real(f), flags);
            };
            methods.xFileSize = [](sqlite3_file *f, sqlite3_int64 *s) { return real(f)->pMethods->xFileSize(real(f), s); };
            methods.xLock = [](sqlite3_file *f, int l) { return real(f)->pMethods->xLock(real(f), l); };
            methods.xUnlock = [](sqlite3_file *f, int l) { return real(f)->pMethods->xUnlock(real(f), l); };
            methods.xCheckReservedLock = [](sqlite3_file *f, int *r) { return real(f)->pMethods->xCheckReservedLock(real(f), r); };
            methods.xFileControl = [](sqlite3_file *f, int op, void *a) { return real(f)->pMethods->xFileControl(real(f), op, a); };
            methods.xSectorSize = [](sqlite3_file *f) { return real(f)->pMethods->xSectorSize(real(f)); };
            methods.xDeviceCharacteristics = [](sqlite3_file *f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); };
            // The xShm methods serve WAL mode. Like the others they must hand over the real file,
            // since the default VFS expects its own structure behind the pointer.
            methods.xShmMap = [](sqlite3_file *f, int i, int s, int e, void volatile **p) { return real(f)->pMethods->xShmMap(real(f), i, s, e, p); };
            methods.xShmLock = [](sqlite3_file *f, int o, int n, int fl) { return real(f)->pMethods->xShmLock(real(f), o, n, fl); };
            methods.xShmBarrier = [](sqlite3_file *f) { real(f)->pMethods->xShmBarrier(real(f)); };
            methods.xShmUnmap = [](sqlite3_file *f, int d) { return real(f)->pMethods->xShmUnmap(real(f), d); };
            methods.xFetch = [](sqlite3_file *f, sqlite3_int64 o, int n, void **p) { return real(f)->pMethods->xFetch(real(f), o, n, p); };
            methods.xUnfetch = [](sqlite3_file *f, sqlite3_int64 o, void *p) { return real(f)->pMethods->xUnfetch(real(f), o, p); };
            made = true;
        }
        // The file keeps this pointer after open() returns, which is why the table is static.
        wrapped->base.pMethods = &methods;
        return rc;
    }

    static inline sqlite3_vfs *s_real = nullptr;
    static inline sqlite3_vfs s_vfs{};
    // Atomic because SQLite may sync on one thread, such as a store's worker, while another reads
    // the count.
    static inline std::atomic<long> s_syncs{0};
    static inline std::atomic<long> s_opens{0};
};

} // namespace quillary::bench
