// Writes a committed state into a library store, then dies in the middle of a large transaction
// (the test kills it with SIGKILL once it printed "ready").
#include "store/LibraryStore.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

using namespace quillary;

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
    store->writeBlocking([](Database &db) {
        for (int i = 0; i < 50; ++i) {
            const QString id = QStringLiteral("committed-%1").arg(i);
            db.prepare("INSERT INTO synced_items (id, payload, fingerprint) VALUES (?, ?, 'fp')")
                .bindAll(id, QByteArray("{\"userItemId\":\"") + id.toUtf8() + "\"}")
                .run();
            db.prepare("INSERT INTO docs (id, itemId, kind, body) VALUES (?, ?, 'note', 'committed text')")
                .bindAll(id + QStringLiteral(":source"), id)
                .run();
        }
    });
    store->writeBlocking([](Database &db) {
        // Far more than the page cache holds, so changed pages reach the database file itself
        // before the commit and only the journal can undo them.
        const QByteArray filler(4000, 'x');
        for (int i = 0; i < 3000; ++i) {
            db.prepare("INSERT INTO synced_items (id, payload) VALUES (?, ?)")
                .bindAll(QStringLiteral("uncommitted-%1").arg(i), filler)
                .run();
        }
        db.exec("UPDATE synced_items SET fingerprint = 'changed' WHERE id LIKE 'committed-%'");
        db.exec("UPDATE docs SET body = 'uncommitted text'");
        db.exec("DELETE FROM docs WHERE itemId = 'committed-0'");
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;) {
            pause();
        }
    });
    return 0;
}
