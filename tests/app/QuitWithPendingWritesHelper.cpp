// Hands many writes to a library store, then quits the way the application does. The store is
// never destroyed, as the process-wide one is not, so only the quit path can finish the writes
// before the process ends.
#include "app/model/AppModel.h"
#include "window/QuillaryApp.h"
#include "platform/NotificationBus.h"
#include "store/LibraryStore.h"

#include <QApplication>
#include <QTimer>

using namespace quillary;

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    if (argc != 3) {
        return 2;
    }
    // Held by a static, as the process-wide store is, so a leak checker sees it is kept on purpose.
    static LibraryStore *store = LibraryStore::open(QString::fromLocal8Bit(argv[1])).release();
    if (!store) {
        return 3;
    }
    const int count = QByteArray(argv[2]).toInt();
    NotificationBus bus;
    QuillaryApp app([] { return std::unique_ptr<AppModel>(); }, bus);
    app.setStore([] { return store; });
    for (int i = 0; i < count; ++i) {
        LibraryItem item;
        item.userItemId = QStringLiteral("late-%1").arg(i);
        item.contentId = item.userItemId;
        item.createdAt = QStringLiteral("2026-01-01T00:00:00Z");
        item.title = item.userItemId;
        item.url = QStringLiteral("https://example.com/") + item.userItemId;
        item.platform = QStringLiteral("web");
        // Each in its own transaction, as saves come one by one; nobody awaits them.
        QCoro::Task<void> save = store->saveLocalRow(item);
    }
    QTimer::singleShot(0, &application, &QCoreApplication::quit);
    return application.exec();
}
