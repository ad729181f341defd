// A run of the application's own services in this process's empty XDG home, then a look at
// every file and folder the run left in the application's folders.
#include "api/APIClient.h"
#include "api/ResponseCache.h"
#include "app/model/AppServices.h"
#include "app/model/AppModel.h"
#include "devservice/DevService.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "store/LibraryStore.h"
#include "store/OpQueue.h"

#include "support/EndWork.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quillary::test {
namespace {

unsigned modeOf(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Every folder under root (root included) that is not 0700 and every file that is not 0600.
QStringList openToOthers(const QString &root)
{
    QStringList found;
    if (modeOf(root) != 0700) {
        found << root + QStringLiteral(" (folder)");
    }
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const bool folder = QFileInfo(path).isDir();
        if (modeOf(path) != (folder ? 0700u : 0600u)) {
            found << QStringLiteral("%1 %2").arg(path).arg(modeOf(path), 0, 8);
        }
    }
    return found;
}

int fileCount(const QString &root)
{
    int count = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

TEST(PrivateFilesAfterARun, EveryFileIsTheUsersAloneInFoldersOnlyTheyCanEnter)
{
    dev::DevService service;
    ASSERT_TRUE(service.start(0)) << service.errorString().toStdString();
    // Before the process-wide client is made, which reads it once.
    qputenv("QUILLARY_BASE_URL", service.baseUrl().toString().toUtf8());
    installProcessServices();
    APIClient &api = APIClient::shared();
    LibraryStore *store = LibraryStore::shared();
    ASSERT_NE(store, nullptr);

    // Sign-in through the model: the owner recorded, the first page and the usage answered
    // (and cached), the sync written to the database.
    AppModel model(processModelServices());
    runTask(model.sessionFlow().signIn(service.options().demoEmail, service.options().demoPassword));
    ASSERT_EQ(model.session().phase(), AppModel::Phase::signedIn);
    ASSERT_TRUE(waitUntil([&] { return model.session().account().has_value(); }, 15000));
    ASSERT_FALSE(model.library().items().isEmpty() && model.library().pinned().isEmpty());
    const QString itemId = model.library().items().isEmpty() ? model.library().pinned().first().userItemId
                                                             : model.library().items().first().userItemId;

    // A note saved: its text goes to the database first, then to the service.
    const QString noteId = runTask(api.createNote(std::nullopt, std::nullopt));
    runTask(api.saveNote(noteId, QStringLiteral("A private thought"), true, false, QDateTime::currentDateTimeUtc()));

    // Offline: a pin is queued for later.
    service.stopListening();
    try {
        runTask(api.setItemPinned(itemId, true, false));
    } catch (...) {
        // Whether the endpoint reports the queued write or not, the queue holds it.
    }
    service.resumeListening();
    EXPECT_FALSE(OpQueue::shared().ops().isEmpty());

    ASSERT_TRUE(store->finishPendingWork(std::chrono::seconds(10)));
    ASSERT_TRUE(ResponseCache::finishWrites(std::chrono::seconds(10)));
    UserDefaults::shared().sync();
    // The first save made the writer id, which a worker of the process's pool writes into the
    // settings with a lock file beside them while it writes: the run has written once it ended.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(scaledWait(10000)));

    const QString data = AppPaths::appSupportDir();
    const QString config = QFileInfo(AppPaths::userDefaultsFile()).absolutePath();
    ASSERT_TRUE(QFile::exists(store->databasePath()));
    ASSERT_TRUE(QFile::exists(AppPaths::userDefaultsFile()));
    ASSERT_GT(fileCount(ResponseCache::diskCacheDirectory()), 0);
    // The run wrote what it should have: the database, the queue, the cache, the cookies.
    EXPECT_GE(fileCount(data), 4);
    const QStringList open = openToOthers(data) + openToOthers(config);
    EXPECT_TRUE(open.isEmpty()) << open.join(QLatin1Char('\n')).toStdString();

    // The sync the sign-in started may still be fetching or writing: it ends before the model.
    endRequestsAndStoreWork(&api, store);
}

} // namespace
} // namespace quillary::test
