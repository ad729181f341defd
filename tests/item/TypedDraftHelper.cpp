// Types into a note's canvas while the store writes sync batches back to back, prints
// "typed", and runs until the test kills it with SIGKILL.
#include "item/NoteCanvasSaving.h"
#include "store/LibraryStore.h"

#include <QCoreApplication>

#include <atomic>
#include <cstdio>
#include <thread>

using namespace quillary;

namespace {

// The round is part of the id (synced-0-24 is followed by synced-1-0), so no batch repeats the ids
// of another.
QList<LibraryStore::SyncedItemWrite> syncBatch(int round)
{
    QList<LibraryStore::SyncedItemWrite> batch;
    const QString source = QStringLiteral("Words of a synced source text go on. ").repeated(60);
    for (int i = 0; i < 25; ++i) {
        const QString id = QStringLiteral("synced-%1-%2").arg(round).arg(i);
        LibraryStore::SyncedItemWrite write;
        write.itemId = id;
        write.sourceMarkdown = source;
        write.sourceRevision = 1;
        write.payload = QByteArray("{\"userItemId\":\"") + id.toUtf8() + "\"}";
        batch.append(write);
    }
    return batch;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        return 2;
    }
    std::unique_ptr<LibraryStore> store = LibraryStore::open(QString::fromLocal8Bit(argv[1]));
    if (!store) {
        return 3;
    }
    LibraryStore *opened = store.get();
    std::thread syncing([opened] {
        for (int round = 0;; ++round) {
            opened->writeSyncedItemsBlocking(std::nullopt, syncBatch(round));
        }
    });
    // The loop never ends, so the thread cannot be joined. Its raw pointer stays valid while main,
    // which owns the store, waits in the event loop.
    syncing.detach();

    LibraryItem item;
    item.userItemId = QStringLiteral("typed-note");
    NoteCanvasSaving::Services services;
    services.store = [opened] { return opened; };
    // Reports success at once and stores nothing itself.
    services.saveMainNote = [](QString, QString) -> QCoro::Task<bool> { co_return true; };
    NoteCanvasSaving canvas(item, services);
    canvas.mainLocalChange(QStringLiteral("Typed a second before the kill"));
    std::printf("typed\n");
    // Output to a pipe is buffered, and SIGKILL would discard the buffer, so the line is pushed
    // out now.
    std::fflush(stdout);
    // Work that the canvas posts to this thread's event loop can run only from here on.
    return app.exec();
}
