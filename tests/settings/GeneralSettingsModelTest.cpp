/*
 * Checks the General settings tab: the database size, the storage and version lines, the media
 * download choice, and the removal of downloads behind a confirmation. The model gets at the
 * machine through a struct of functions, which a fake fills with counters and plain values and the
 * last test fills from a real store and its downloads. The model asks for sizes when they are
 * needed, so a changed value shows without the model being told.
 */
#include "settings/GeneralSettingsModel.h"

#include "platform/BundleInfo.h"
#include "media/MediaDownloads.h"
#include "store/LibraryStore.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillary {
namespace {

// An ASSERT returns from this helper only: if the file cannot be opened, the test is marked failed
// but the caller carries on. The folder must already exist. The file is closed on return, so its
// full size is on disk for the caller.
void writeBytes(const QString &path, qsizetype size)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'x'));
}

TEST(GeneralSettingsTest, DatabaseSizeCountsTheFileAndItsLog)
{
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("quillary-library.sqlite"));
    EXPECT_EQ(libraryDatabaseSize(db), 0) << "missing files count 0";
    writeBytes(db, 4096);
    EXPECT_EQ(libraryDatabaseSize(db), 4096) << "no log: the file alone";
    writeBytes(db + QStringLiteral("-wal"), 1000);
    writeBytes(db + QStringLiteral("-shm"), 32768);
    // 4096 + 1000: the write-ahead log holds pages not yet moved into the database file, so it
    // counts. The 32768 bytes of -shm are only SQLite's index into that log and do not.
    EXPECT_EQ(libraryDatabaseSize(db), 5096);
}

TEST(GeneralSettingsTest, StorageAndVersionLines)
{
    // The default locale belongs to the whole process, so it is changed for these lines and set to
    // C before the test goes on.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(storageLine(0, 0), QStringLiteral("On this computer: 0 bytes text \u00B7 0 bytes media"));
    // Units are powers of 1024: 1536 bytes are 1.50 KiB.
    EXPECT_EQ(storageLine(2 * 1024 * 1024, 1536), QStringLiteral("On this computer: 2.00 MiB text \u00B7 1.50 KiB media"));
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(storageLine(1536, 0), QStringLiteral("On this computer: 1,50 KiB text \u00B7 0 Bytes media"))
        << "the locale's data-size format";
    QLocale::setDefault(QLocale::c());

    // In the last case both keys are present, but as a number and a bool. Only strings are taken;
    // anything else gives the same line as a missing value.
    const struct {
        QVariantMap values;
        const char *line;
    } cases[] = {
        {{{BundleInfo::kShortVersion, "1.4.0"}, {BundleInfo::kBuild, "812"}}, "Version 1.4.0 (812)"},
        {{}, "Version dev (0)"},
        {{{BundleInfo::kShortVersion, 14}, {BundleInfo::kBuild, true}}, "Version dev (0)"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(versionLine(BundleInfo(c.values)), QString::fromUtf8(c.line));
    }
}

using Policy = MediaDownloadPolicy;

struct FakeMachine {
    qint64 media = 0;
    // Empty until a policy is stored, and read as never until then.
    std::optional<Policy> stored;
    int passes = 0;
    int removals = 0;

    // The functions hold a pointer to this object, so the machine must outlive the model built
    // from them and must not move.
    GeneralSettingsServices services()
    {
        GeneralSettingsServices s;
        s.databaseSize = [] { return qint64(2048); };
        s.keptMediaBytes = [this]() -> std::optional<qint64> { return media; };
        s.removeAllDownloads = [this] {
            ++removals;
            // Removal has to lower the total as well, because the model reads it again to decide
            // whether the button shows.
            media = 0;
        };
        s.runMediaDownloads = [this] { ++passes; };
        s.storedMediaPolicy = [this] { return stored.value_or(Policy::never); };
        s.storeMediaPolicy = [this](Policy policy) { stored = policy; };
        return s;
    }
};

TEST(GeneralSettingsTest, DownloadMediaChoiceStoresAndStartsAPass)
{
    FakeMachine machine;
    machine.stored = Policy::anyNetwork;
    GeneralSettingsModel tab(machine.services());
    // The policy is reported as stored, not mapped to one of the choices on offer.
    EXPECT_EQ(tab.mediaPolicy(), Policy::anyNetwork) << "neither segment selected";
    tab.chooseMediaPolicy(Policy::wifiOnly);
    EXPECT_EQ(machine.stored, Policy::wifiOnly);
    EXPECT_EQ(machine.passes, 1);
    tab.chooseMediaPolicy(Policy::wifiOnly);
    EXPECT_EQ(machine.passes, 1) << "the selected segment again does nothing";
    tab.chooseMediaPolicy(Policy::never);
    EXPECT_EQ(machine.stored, Policy::never);
    EXPECT_EQ(machine.passes, 2) << "Never starts a pass too, which ends at once";
}

TEST(GeneralSettingsTest, RemoveAllDownloadsOnlyAfterConfirming)
{
    FakeMachine machine;
    machine.media = 0;
    GeneralSettingsModel tab(machine.services());
    EXPECT_FALSE(tab.showsRemoveDownloads());
    machine.media = 3 * 1024 * 1024;
    // The same model now answers differently, with no call in between to refresh it.
    EXPECT_TRUE(tab.showsRemoveDownloads());
    // Only the media half is compared, formatted with the current default locale so that the test
    // does not depend on which one is set.
    EXPECT_TRUE(tab.storageLine().endsWith(QLocale().formattedDataSize(3 * 1024 * 1024) + QStringLiteral(" media")));

    tab.requestRemoveDownloads();
    EXPECT_TRUE(tab.confirmingRemoveDownloads());
    tab.cancelRemoveDownloads();
    EXPECT_FALSE(tab.confirmingRemoveDownloads());
    EXPECT_EQ(machine.removals, 0);

    tab.requestRemoveDownloads();
    tab.removeDownloads();
    EXPECT_EQ(machine.removals, 1);
    // The count rises with a completed removal; the cancelled request before it left it at 0.
    EXPECT_EQ(tab.storageRefresh(), 1);
    EXPECT_FALSE(tab.showsRemoveDownloads());
    EXPECT_TRUE(tab.storageLine().endsWith(QLocale().formattedDataSize(0) + QStringLiteral(" media")));
}

TEST(GeneralSettingsTest, KeptMediaTotalFromTheStore)
{
    QTemporaryDir dir;
    std::unique_ptr<LibraryStore> store = LibraryStore::open(dir.filePath(QStringLiteral("store")));
    ASSERT_NE(store, nullptr);
    // No store gives no value, which is distinct from the 0 of an empty store.
    EXPECT_EQ(keptMediaBytesOf(nullptr), std::nullopt);
    EXPECT_EQ(keptMediaBytesOf(store.get()), 0);
    LibraryItem item;
    item.userItemId = QStringLiteral("item-1");
    item.contentId = QStringLiteral("content-1");
    // The call returns once the write is done, so the total can be read on the next line. No media
    // file is created here: the 5000 comes from the size recorded in the store, not from the disk.
    store->writeBlocking([&](Database &db) {
        store->keepItem(db, item, std::nullopt);
        store->setKeptMedia(db, QStringLiteral("item-1.m4a"), 5000, item.userItemId);
    });
    EXPECT_EQ(keptMediaBytesOf(store.get()), 5000);
    EXPECT_GT(libraryDatabaseSize(store->databasePath()), 0);
}

TEST(GeneralSettingsTest, RemoveAllDownloadsEmptiesTheKeptMediaOfTheStore)
{
    QTemporaryDir dir;
    std::unique_ptr<LibraryStore> store = LibraryStore::open(dir.filePath(QStringLiteral("store")));
    ASSERT_NE(store, nullptr);
    for (const char *id : {"item-1", "item-2"}) {
        LibraryItem item;
        item.userItemId = QString::fromLatin1(id);
        item.contentId = QStringLiteral("content-") + item.userItemId;
        const QString name = item.userItemId + QStringLiteral(".m4a");
        // The file is created as well as recorded, because removal has to clear both: the total
        // drops to zero and the files are gone.
        writeBytes(store->keptMediaPath(name), 3000);
        store->writeBlocking([&](Database &db) {
            store->keepItem(db, item, std::nullopt);
            store->setKeptMedia(db, name, 3000, item.userItemId);
        });
    }
    MediaDownloads::Services media;
    media.store = [&store] { return store.get(); };
    MediaDownloads downloads(media);
    GeneralSettingsModel tab(GeneralSettingsServices::over(downloads, [&store] { return store.get(); }));

    EXPECT_TRUE(tab.showsRemoveDownloads());
    // The database size is measured here and not written as a number, since it depends on what
    // SQLite has put on disk. The media part is two items of 3000 bytes.
    EXPECT_EQ(tab.storageLine(), storageLine(libraryDatabaseSize(store->databasePath()), 6000));
    tab.requestRemoveDownloads();
    tab.removeDownloads();
    EXPECT_FALSE(tab.showsRemoveDownloads());
    EXPECT_TRUE(tab.storageLine().endsWith(QLocale().formattedDataSize(0) + QStringLiteral(" media")));
    EXPECT_FALSE(QFile::exists(store->keptMediaPath(QStringLiteral("item-1.m4a"))));
    EXPECT_FALSE(QFile::exists(store->keptMediaPath(QStringLiteral("item-2.m4a"))));

    // Without a store: nothing to remove, zero media, no button.
    GeneralSettingsModel none(GeneralSettingsServices::over(downloads, [] { return static_cast<LibraryStore *>(nullptr); }));
    // A missing total counts as zero, both for the button and in the line.
    EXPECT_FALSE(none.showsRemoveDownloads());
    EXPECT_EQ(none.storageLine(), storageLine(0, 0));
}

} // namespace
} // namespace quillary
