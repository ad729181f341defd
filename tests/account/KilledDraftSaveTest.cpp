/*
 * Proves that the temporary copies left by draft saves that died half way are cleaned up by the
 * draft stores. A helper process is started on a draft path, holds its named temporary copy,
 * prints "held" and is killed, so a real leftover lies beside the draft. The tests then act
 * through the stores (a later save, a removal, an archive, a refused load) and list the folder to
 * see which files went and which stayed.
 */
#include "app/model/NativeSignupDraftStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace quillary::test {
namespace {

QStringList leftoversIn(const QString &folder)
{
    // Each question mark stands for exactly one character, so a name with seven characters after
    // the last dot is not listed. QDir sorts by name here, which lets a test compare the result
    // with a fixed order.
    return QDir(folder).entryList({QStringLiteral("draft-v2.json.??????")}, QDir::Files | QDir::Hidden | QDir::System);
}

void write(const QString &path, QFileDevice::Permissions mode)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{}");
    file.close();
    // The mode is set on the finished file, so the umask in force when the file was created has no
    // say in it.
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
    // The test never makes the "Signup" folder, so this save has to; the helper needs the folder
    // for its temporary file.
    store.save(draft, now);

    // Two rounds leave two copies with different random endings, so the later save must remove
    // every one and not just the first it meets.
    for (int kill = 0; kill < 2; ++kill) {
        QProcess saver;
        saver.start(QStringLiteral(QUILLARY_HELD_DRAFT_SAVE), {store.fileURL});
        ASSERT_TRUE(saver.waitForStarted(10000));
        QByteArray out;
        // The output can arrive in pieces, so it is gathered until the word is whole. The wait
        // returns false on a timeout or when the helper exits, which ends the loop and lets the
        // next assertion fail with the helper's error output.
        while (!out.contains("held") && saver.waitForReadyRead(30000)) {
            out += saver.readAllStandardOutput();
        }
        ASSERT_TRUE(out.contains("held")) << saver.readAllStandardError().constData();
        saver.kill();
        ASSERT_TRUE(saver.waitForFinished(10000));
        // A crash exit shows that the helper died from the signal, so none of its own clean-up
        // ran.
        EXPECT_EQ(saver.exitStatus(), QProcess::CrashExit);
    }
    ASSERT_EQ(leftoversIn(folder).size(), 2) << leftoversIn(folder).join(QLatin1Char(' ')).toStdString();

    // Not surely ours: open to others, a longer name, another draft's name, a link.
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const QStringList kept{QStringLiteral("draft-v2.json.Shared"), QStringLiteral("draft-v2.json.Longer7"),
                           QStringLiteral("draft.json.ABCDEF"), QStringLiteral("draft-v2.json.Linked"),
                           QStringLiteral("linked-target.json")};
    // The name fits the pattern with its six-character ending; only the read rights for others
    // tell it apart from a real leftover.
    write(folder + QLatin1Char('/') + kept.at(0), owner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    write(folder + QLatin1Char('/') + kept.at(1), owner);
    write(folder + QLatin1Char('/') + kept.at(2), owner);
    write(folder + QLatin1Char('/') + kept.at(4), owner);
    ASSERT_TRUE(QFile::link(folder + QLatin1Char('/') + kept.at(4), folder + QLatin1Char('/') + kept.at(3)));

    draft.progress.name = QStringLiteral("Ada L.");
    store.save(draft, now);
    // "Linked" sorts before "Shared". The two killed copies are gone, and the longer name and the
    // other draft's name never match this pattern, so the loop below looks for them one by one.
    EXPECT_EQ(leftoversIn(folder), (QStringList{kept.at(3), kept.at(0)}));
    for (const QString &name : kept) {
        // isFile follows links, so for "draft-v2.json.Linked" it also needs the target to be there
        // still.
        EXPECT_TRUE(QFileInfo(folder + QLatin1Char('/') + name).isFile()) << name.toStdString();
    }
    const std::optional<NativeSignupDraftV2> loaded = store.load(now);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->progress.name, QStringLiteral("Ada L."));
}

// Kills a save of the draft at path once it holds its temporary copy.
void killSaveOf(const QString &path)
{
    QProcess saver;
    saver.start(QStringLiteral(QUILLARY_HELD_DRAFT_SAVE), {path});
    ASSERT_TRUE(saver.waitForStarted(10000));
    QByteArray out;
    while (!out.contains("held") && saver.waitForReadyRead(30000)) {
        out += saver.readAllStandardOutput();
    }
    // A failed assertion leaves only this function, not the test that called it; the caller
    // notices through its own count of leftovers.
    ASSERT_TRUE(out.contains("held")) << saver.readAllStandardError().constData();
    saver.kill();
    ASSERT_TRUE(saver.waitForFinished(10000));
}

// However a draft ends (the sign-up finished, the user signed out, the file refused when read),
// the copies its killed saves left go with it: none is left holding the user's answers.
TEST(KilledDraftSave, EveryEndOfADraftRemovesTheCopiesOfKilledSaves)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    struct Ending {
        const char *name;
        const char *file;
        std::function<void(const QString &path)> end;
    };
    const std::vector<Ending> endings = {
        {"finished", "draft-v2.json", [](const QString &path) { NativeSignupDraftStoreV2{path}.remove(); }},
        {"finished (first flow)", "draft.json", [](const QString &path) { NativeSignupDraftStore{path}.remove(); }},
        {"signed out", "draft-v2.json", [now](const QString &path) { NativeSignupDraftStoreV2{path}.archiveSignedOut(now); }},
        {"refused when read", "draft-v2.json",
         [now](const QString &path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             file.write("not a draft");
             file.close();
             EXPECT_FALSE(NativeSignupDraftStoreV2{path}.load(now));
         }},
        {"refused when read (first flow)", "draft.json",
         [now](const QString &path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             file.write("not a draft");
             file.close();
             EXPECT_FALSE(NativeSignupDraftStore{path}.load(std::nullopt, now));
         }},
    };
    for (const Ending &ending : endings) {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Signup"));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + QLatin1Char('/') + QLatin1String(ending.file);
        write(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        killSaveOf(path);
        const QStringList pattern{QLatin1String(ending.file) + QStringLiteral(".??????")};
        // Exactly one copy must lie there before the ending runs, or the empty list afterwards
        // would prove nothing.
        ASSERT_EQ(QDir(folder).entryList(pattern, QDir::Files | QDir::Hidden).size(), 1) << ending.name;
        ending.end(path);
        EXPECT_TRUE(QDir(folder).entryList(pattern, QDir::Files | QDir::Hidden).isEmpty()) << ending.name;
        EXPECT_FALSE(QFileInfo::exists(path)) << ending.name;
    }
}

} // namespace
} // namespace quillary::test
