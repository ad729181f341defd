// The local library database is opened by the first work that needs it, not by the start-up
// wiring: a signed-out start leaves no database behind, a sign-in opens it.
#include "app/model/AppServices.h"
#include "app/model/AppModel.h"
#include "devservice/DevService.h"
#include "platform/AppPaths.h"
#include "store/LibraryStore.h"

#include "support/EndWork.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace quillary::test {
namespace {

TEST(StoreOpensOnSignIn, ASignedOutStartOpensNoDatabaseAndSigningInOpensIt)
{
    dev::DevService service;
    ASSERT_TRUE(service.start(0)) << service.errorString().toStdString();
    // Before the process-wide client is made, which reads it once.
    qputenv("QUILLARY_BASE_URL", service.baseUrl().toString().toUtf8());
    const QString database = QDir(AppPaths::appSupportDir()).filePath(QLatin1String(LibraryStore::kDatabaseFileName));
    ASSERT_FALSE(QFile::exists(database));

    // The start as the app makes it: the wiring, the model, its bootstrap without a session.
    installProcessServices();
    AppModel model(processModelServices());
    runTask(model.sessionFlow().bootstrap());
    ASSERT_EQ(model.session().phase(), AppModel::Phase::signedOut);
    EXPECT_FALSE(QFile::exists(database));

    runTask(model.sessionFlow().signIn(service.options().demoEmail, service.options().demoPassword));
    ASSERT_EQ(model.session().phase(), AppModel::Phase::signedIn);
    LibraryStore *store = LibraryStore::shared();
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(QFile::exists(database));
    // The sign-in's sync writes the library it fetched into it.
    EXPECT_TRUE(waitUntil([&] { return !runTask(store->syncedFingerprints()).isEmpty(); }, 15000));
    // Requests in flight end and the store's answers reach the tasks waiting on them, so none is
    // left suspended for ever when the test ends.
    endRequestsAndStoreWork(&APIClient::shared(), store);
}

} // namespace
} // namespace quillary::test
