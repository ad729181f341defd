#include "app/model/NativeSignupDraftStore.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillary::test {
namespace {

QStringList leftoversIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("draft-v2.json.??????")}, QDir::Files | QDir::Hidden | QDir::System);
}

void write(const QString &path, QFileDevice::Permissions mode)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{}");
    file.close();
    ASSERT_TRUE(file.setPermissions(mode));
}

// A draft save killed half way leaves its temporary copy of the answers (where the file system
// gives it a name); the next save removes every such copy that is surely its own, and nothing
// else.
TEST(KilledDraftSave, TheNextSaveRemovesTheCopiesOfKilledSaves)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Signup"));
    const NativeSignupDraftStoreV2 store{folder + QStringLiteral("/draft-v2.json")};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    NativeSignupDraftV2 draft = NativeSignupDraftV2::fresh(now);
    draft.progress.name = QStringLiteral("Ada");
    store.save(draft, now);

    for (int kill = 0; kill < 2; ++kill) {
        QProcess saver;
        saver.start(QStringLiteral(QUILLARY_HELD_DRAFT_SAVE), {store.fileURL});
        ASSERT_TRUE(saver.waitForStarted(10000));
        QByteArray out;
        while (!out.contains("held") && saver.waitForReadyRead(30000)) {
            out += saver.readAllStandardOutput();
        }
        ASSERT_TRUE(out.contains("held")) << saver.readAllStandardError().constData();
        saver.kill();
        ASSERT_TRUE(saver.waitForFinished(10000));
        EXPECT_EQ(saver.exitStatus(), QProcess::CrashExit);
    }
    ASSERT_EQ(leftoversIn(folder).size(), 2) << leftoversIn(folder).join(QLatin1Char(' ')).toStdString();

    // Not surely ours: open to others, a longer name, another draft's name, a link.
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const QStringList kept{QStringLiteral("draft-v2.json.Shared"), QStringLiteral("draft-v2.json.Longer7"),
                           QStringLiteral("draft.json.ABCDEF"), QStringLiteral("draft-v2.json.Linked"),
                           QStringLiteral("linked-target.json")};
    write(folder + QLatin1Char('/') + kept.at(0), owner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    write(folder + QLatin1Char('/') + kept.at(1), owner);
    write(folder + QLatin1Char('/') + kept.at(2), owner);
    write(folder + QLatin1Char('/') + kept.at(4), owner);
    ASSERT_TRUE(QFile::link(folder + QLatin1Char('/') + kept.at(4), folder + QLatin1Char('/') + kept.at(3)));

    draft.progress.name = QStringLiteral("Ada L.");
    store.save(draft, now);
    EXPECT_EQ(leftoversIn(folder), (QStringList{kept.at(3), kept.at(0)}));
    for (const QString &name : kept) {
        EXPECT_TRUE(QFileInfo(folder + QLatin1Char('/') + name).isFile()) << name.toStdString();
    }
    const std::optional<NativeSignupDraftV2> loaded = store.load(now);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->progress.name, QStringLiteral("Ada L."));
}

} // namespace
} // namespace quillary::test
