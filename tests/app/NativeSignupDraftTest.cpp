/*
 * Exercises sign-up drafts of both versions from the record in memory to the file on disk:
 * validity limits, JSON form, saving, loading, archiving and pruning. Times are passed in and
 * nearly always derive from one fixed instant, so ages come out exact to the second. Tests either
 * go through a store's save or place raw bytes at its path, then judge the result by what load
 * returns and which files remain. The two stores share one folder, so what one leaves there can
 * affect the other's checks.
 */
#include "app/model/NativeSignupDraftStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <utime.h>

namespace quillary {
namespace {

const QDateTime kNow(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
const QUuid kAccountA = QUuid::fromString(QStringLiteral("11111111-2222-3333-4444-555555555555"));
const QUuid kAccountB = QUuid::fromString(QStringLiteral("aaaaaaaa-2222-3333-4444-555555555555"));

unsigned fileMode(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Does not create the parent folder, so a test that calls this before any save must make the
// folder first. A failed open ends this helper but not the calling test.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets the file's own times, in whole seconds, and leaves its content alone. Pruning tests need
// this because archived drafts are aged by file time, not by the date inside them.
void backdate(const QString &path, const QDateTime &when)
{
    struct utimbuf times {};
    times.actime = times.modtime = static_cast<time_t>(when.toSecsSinceEpoch());
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

// Sorted by name, without subfolders or hidden files.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// Belongs to account A, so it is valid only when that account is the expected one.
NativeSignupDraft draftV1()
{
    NativeSignupDraft draft = NativeSignupDraft::fresh(kNow);
    draft.accountID = kAccountA;
    draft.email = QStringLiteral("ada@example.com");
    draft.stage = NativeSignupDraft::Stage::questionnaire;
    draft.progress.name = QStringLiteral("Ada");
    draft.progress.revision = 3;
    return draft;
}

// Leaves the account and the import flag unset, which the encoding test relies on to see both keys
// left out.
NativeSignupDraftV2 draftV2()
{
    NativeSignupDraftV2 draft = NativeSignupDraftV2::fresh(kNow);
    draft.progress.name = QStringLiteral("Ada");
    return draft;
}

TEST(NativeSignupDraftLimits, EachRuleAtItsEdges)
{
    // Each emoji is one visible character but five UTF-16 units (two, a joiner, two), so 80 of
    // them make 400 units. A limit counted in units would refuse this name; the rule counts
    // visible characters.
    QString emoji80;
    for (int i = 0; i < 80; ++i) {
        emoji80 += QStringLiteral("👩‍💻");
    }
    struct Case {
        const char *name;
        std::function<void(NativeSignupDraft &, NativeSignupDraftV2 &)> change;
        // The moment at which the drafts are judged. They stay dated kNow, so a row tests age by
        // moving this and not the draft.
        QDateTime now;
        bool valid;
    };
    // A draft's age must be at least 0 and below 604800 seconds, which is 7 × 86400: 604799
    // passes, 604800 and -1 fail. Revisions run from 0 to 2147483646, one below the largest 32-bit
    // signed value, so adding one to a valid revision cannot overflow.
    const Case cases[] = {
        {"fresh", [](auto &, auto &) {}, kNow, true},
        {"one second short of seven days", [](auto &, auto &) {}, kNow.addSecs(604799), true},
        {"seven days", [](auto &, auto &) {}, kNow.addSecs(604800), false},
        {"dated ahead", [](auto &, auto &) {}, kNow.addSecs(-1), false},
        {"80 emoji names", [&](auto &a, auto &b) { a.progress.name = b.progress.name = emoji80; }, kNow, true},
        {"81 characters", [&](auto &a, auto &b) { a.progress.name = b.progress.name = emoji80 + "x"; }, kNow, false},
        {"top revision", [](auto &a, auto &b) { a.progress.revision = b.progress.revision = 2147483646; }, kNow, true},
        {"revision past the top", [](auto &a, auto &b) { a.progress.revision = b.progress.revision = 2147483647; }, kNow, false},
        {"negative revision", [](auto &a, auto &b) { a.progress.revision = b.progress.revision = -1; }, kNow, false},
        {"a role twice",
         [](auto &a, auto &b) {
             a.progress.roles = b.progress.roles = {OnboardingProgress::Role::student, OnboardingProgress::Role::student};
         },
         kNow, false},
        {"a goal twice",
         [](auto &a, auto &b) {
             // The two versions have separate goal types, so the lists cannot be assigned in one
             // chain as the roles are.
             a.progress.goals = {OnboardingProgress::Goal::learn, OnboardingProgress::Goal::learn};
             b.progress.goals = {OnboardingProgressV2::Goal::learn, OnboardingProgressV2::Goal::learn};
         },
         kNow, false},
        {"draft version", [](auto &a, auto &b) { a.version = 2; b.version = 1; }, kNow, false},
        {"progress version", [](auto &a, auto &b) { a.progress.version = 2; b.progress.version = 1; }, kNow, false},
    };
    for (const Case &c : cases) {
        // Built anew for each row, so one row's change cannot reach the next.
        NativeSignupDraft v1 = draftV1();
        NativeSignupDraftV2 v2 = draftV2();
        c.change(v1, v2);
        EXPECT_EQ(v1.isValid(c.now, kAccountA), c.valid) << c.name;
        EXPECT_EQ(v2.isValid(c.now), c.valid) << c.name;
    }

    // Rules of one flow only.
    NativeSignupDraft v1 = draftV1();
    // The expected account must match exactly. No expected account is not a wildcard: it refuses a
    // draft owned by A and accepts one without an owner.
    EXPECT_FALSE(v1.isValid(kNow, kAccountB));
    EXPECT_FALSE(v1.isValid(kNow, std::nullopt));
    v1.accountID.reset();
    EXPECT_TRUE(v1.isValid(kNow, std::nullopt));
    // The limit of 1024 is inclusive, and only length matters here: a run of letters without an @
    // passes.
    v1.email = QString(1024, QLatin1Char('a'));
    EXPECT_TRUE(v1.isValid(kNow, std::nullopt));
    v1.email += QLatin1Char('a');
    EXPECT_FALSE(v1.isValid(kNow, std::nullopt));
    NativeSignupDraftV2 v2 = draftV2();
    v2.progress.timeLoss = {OnboardingProgressV2::TimeLoss::lectures, OnboardingProgressV2::TimeLoss::lectures};
    EXPECT_FALSE(v2.isValid(kNow));
    v2 = draftV2();
    v2.progress.concerns = {OnboardingProgressV2::Concern::trust, OnboardingProgressV2::Concern::trust};
    EXPECT_FALSE(v2.isValid(kNow));
}

TEST(NativeSignupDraftFile, KeysInRecordOrderAndOptionalKeysLeftOut)
{
    NativeSignupDraftV2 v2 = draftV2();
    const QByteArray bare = v2.encode();
    // The flow ID is written in upper case without braces. The date counts seconds from the start
    // of 2001 in UTC: 9190 days to 1 March 2026 give 794016000, and 12 hours add 43200, making
    // 794059200.
    EXPECT_TRUE(bare.startsWith("{\"version\":2,\"flowID\":\"" + v2.flowID.toString(QUuid::WithoutBraces).toUpper().toLatin1()
                                + "\",\"updatedAt\":794059200,\"progress\":{"))
        << bare.constData();
    EXPECT_TRUE(bare.endsWith(",\"introduced\":false}")) << bare.constData();
    EXPECT_FALSE(bare.contains("accountID"));
    // No time losses were chosen in draftV2(), yet their key is written, unlike the unset account
    // and import flag.
    EXPECT_TRUE(bare.contains("\"timeLoss\""));

    v2.accountID = kAccountA;
    // Once set, the flag comes after "introduced", while the account goes ahead of "progress".
    v2.importPending = true;
    const QByteArray full = v2.encode();
    EXPECT_TRUE(full.contains(",\"accountID\":\"11111111-2222-3333-4444-555555555555\",\"progress\":")) << full.constData();
    EXPECT_TRUE(full.endsWith(",\"introduced\":false,\"importPending\":true}")) << full.constData();
    EXPECT_EQ(NativeSignupDraftV2::decode(full), v2);
    // A missing key decodes to no value, not to false, so the two states stay distinct.
    EXPECT_EQ(NativeSignupDraftV2::decode(bare).importPending, std::nullopt);

    const NativeSignupDraft v1 = draftV1();
    const QByteArray first = v1.encode();
    EXPECT_TRUE(first.contains("\"accountID\":\"11111111-2222-3333-4444-555555555555\",\"email\":\"ada@example.com\","
                               "\"stage\":\"questionnaire\",\"progress\":{"))
        << first.constData();
    EXPECT_EQ(NativeSignupDraft::decode(first), v1);

    // "introduced" is required; a version-1 progress inside a version-2 draft is carried over.
    QJsonObject object = QJsonDocument::fromJson(bare).object();
    // QJsonObject sorts its keys and toJson() indents by default, so these decodes also show that
    // key order and whitespace do not matter when reading.
    object.remove(QStringLiteral("introduced"));
    EXPECT_THROW(NativeSignupDraftV2::decode(QJsonDocument(object).toJson()), DecodeError);
    object = QJsonDocument::fromJson(bare).object();
    object.insert(QStringLiteral("progress"), v1.progress.toJson());
    const NativeSignupDraftV2 converted = NativeSignupDraftV2::decode(QJsonDocument(object).toJson());
    EXPECT_EQ(converted.progress.version, 2);
    EXPECT_TRUE(converted.isValid(kNow));
}

// Members are initialised in declaration order, and each path is built from the one before, so dir
// and folder must stay ahead of the stores. The Signup folder does not exist at first: save
// creates it, and tests that write bytes directly make it themselves.
class NativeSignupDraftFiles : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString folder = dir.filePath(QStringLiteral("Signup"));
    NativeSignupDraftStore v1{folder + QStringLiteral("/draft.json")};
    NativeSignupDraftStoreV2 v2{folder + QStringLiteral("/draft-v2.json")};
};

TEST_F(NativeSignupDraftFiles, SaveWritesAStampedOwnerOnlyCopyAndLoadsItBack)
{
    NativeSignupDraftV2 draft = draftV2();
    const QDateTime later = kNow.addSecs(90);
    // The new date goes into the written copy only; the caller's draft keeps kNow, as the next
    // check shows.
    v2.save(draft, later);
    EXPECT_EQ(draft.updatedAt, kNow);
    EXPECT_EQ(fileMode(folder), 0700u);
    EXPECT_EQ(fileMode(v2.fileURL), 0600u);
    // Backup tools that follow the cache directory convention skip a folder holding this file.
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/CACHEDIR.TAG")));
    const std::optional<NativeSignupDraftV2> loaded = v2.load(later);
    ASSERT_TRUE(loaded);
    draft.updatedAt = later;
    EXPECT_EQ(*loaded, draft);

    NativeSignupDraft first = draftV1();
    v1.save(first, later);
    EXPECT_EQ(fileMode(v1.fileURL), 0600u);
    first.updatedAt = later;
    EXPECT_EQ(v1.load(kAccountA, later), first);

    // A draft over the limits writes nothing.
    const QByteArray before = readBytes(v2.fileURL);
    // Validity is checked before the file is touched, so the refused save leaves the earlier draft
    // byte for byte as it was.
    draft.progress.revision = -1;
    EXPECT_THROW(v2.save(draft, later), NativeSignupDraftError);
    EXPECT_EQ(readBytes(v2.fileURL), before);
}

// What each load does with a file refused for what it holds; a refused version-2 draft used to
// stay and fail every attempt, so a newcomer could never sign up on this computer.
TEST_F(NativeSignupDraftFiles, LoadPoliciesForRefusedFiles)
{
    // Encoded directly because save would replace the date with its own. At kNow this draft is
    // exactly 604800 seconds old, the first moment it counts as expired.
    const QByteArray expired = [] {
        NativeSignupDraftV2 draft = draftV2();
        draft.updatedAt = kNow.addSecs(-604800);
        return draft.encode();
    }();
    const QByteArray expiredV1 = [] {
        NativeSignupDraft draft = draftV1();
        draft.updatedAt = kNow.addSecs(-604800);
        return draft.encode();
    }();
    const QByteArray ahead = [] {
        NativeSignupDraftV2 draft = draftV2();
        draft.updatedAt = kNow.addSecs(60);
        return draft.encode();
    }();
    // One byte over the limit of 16384. The spaces are not a JSON document either, so the resume
    // rows show that size is judged first: bad content is deleted there, but this file is set
    // aside.
    const QByteArray oversized(16385, ' ');
    // Setting aside renames the file within the folder to a name starting with "refused-" and
    // keeps its bytes.
    enum class Outcome { deleted, setAside };
    struct Case {
        const char *name;
        int store; // 1: load, 2: loadForResume, 3: version 2
        QByteArray bytes;
        Outcome outcome;
    };
    // The first flow's load deletes whatever it refuses, its resume spares only the oversized
    // file, and version 2 sets aside all four kinds. The version-2 undecodable row is well-formed
    // JSON that lacks required keys.
    const Case cases[] = {
        {"v1 undecodable", 1, "{", Outcome::deleted},
        {"v1 expired", 1, expiredV1, Outcome::deleted},
        {"v1 oversized", 1, oversized, Outcome::deleted},
        {"resume undecodable", 2, "[]", Outcome::deleted},
        {"resume expired", 2, expiredV1, Outcome::deleted},
        {"resume oversized", 2, oversized, Outcome::setAside},
        {"v2 undecodable", 3, "{\"version\":2}", Outcome::setAside},
        {"v2 expired", 3, expired, Outcome::setAside},
        {"v2 dated ahead", 3, ahead, Outcome::setAside},
        {"v2 oversized", 3, oversized, Outcome::setAside},
    };
    for (const Case &c : cases) {
        // The save at the end of each round leaves a draft and CACHEDIR.TAG behind, which would
        // spoil the next round's file count.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        const QString path = c.store == 3 ? v2.fileURL : v1.fileURL;
        writeBytes(path, c.bytes);
        bool empty = false;
        switch (c.store) {
        case 1:
            empty = !v1.load(kAccountA, kNow).has_value();
            break;
        case 2:
            empty = !v1.loadForResume(kNow).has_value();
            break;
        default:
            empty = !v2.load(kNow).has_value();
            break;
        }
        // A refusal is reported as an empty result, not as an exception.
        EXPECT_TRUE(empty) << c.name;
        EXPECT_FALSE(QFileInfo::exists(path)) << c.name;
        const QStringList left = filesIn(folder);
        if (c.outcome == Outcome::deleted) {
            EXPECT_TRUE(left.isEmpty()) << c.name;
        } else {
            ASSERT_EQ(left.size(), 1) << c.name;
            EXPECT_TRUE(left.first().startsWith(QLatin1String("refused-"))) << c.name;
            EXPECT_EQ(readBytes(folder + QLatin1Char('/') + left.first()), c.bytes) << c.name;
        }
        // A new sign-up can start: its first save is accepted.
        EXPECT_NO_THROW(v2.save(draftV2(), kNow)) << c.name;
    }
}

TEST_F(NativeSignupDraftFiles, SizeLimitAndAccountRules)
{
    // Exactly 16384 bytes is read.
    QByteArray bytes = draftV2().encode();
    // Trailing spaces are legal JSON whitespace, so padding reaches the limit without changing the
    // draft.
    bytes.append(QByteArray(16384 - bytes.size(), ' '));
    QDir().mkpath(folder);
    writeBytes(v2.fileURL, bytes);
    EXPECT_TRUE(v2.load(kNow).has_value());

    // The first flow's load wants the expected account; its resume takes any.
    v1.save(draftV1(), kNow);
    // Resuming leaves the file in place, which the mismatched load after it needs. That load
    // refuses the draft and also deletes it.
    EXPECT_EQ(v1.loadForResume(kNow)->accountID, kAccountA);
    EXPECT_FALSE(v1.load(kAccountB, kNow).has_value());
    EXPECT_FALSE(v1.exists());
    NativeSignupDraft anonymous = draftV1();
    anonymous.accountID.reset();
    v1.save(anonymous, kNow);
    // A matching load keeps the file, so the next line really tests an ownerless draft against
    // account A. It is refused and deleted too.
    EXPECT_TRUE(v1.load(std::nullopt, kNow).has_value());
    EXPECT_FALSE(v1.load(kAccountA, kNow).has_value());
    EXPECT_FALSE(v1.exists());
}

TEST_F(NativeSignupDraftFiles, ArchivedDraftsPastTheDraftAgeGoAtEachSaveAndArchive)
{
    // Archiving moves the draft to a fresh unique name, so the second round adds a file instead of
    // replacing the first.
    v2.save(draftV2(), kNow);
    v2.archiveSignedOut(kNow);
    v2.save(draftV2(), kNow);
    v2.archiveSignedOut(kNow);
    QStringList archived = filesIn(folder).filter(QStringLiteral("signed-out-"));
    ASSERT_EQ(archived.size(), 2);
    // The names are random, so which of the two is made older does not matter. At kNow one is
    // 604800 seconds old and goes, the other 604799 and stays, although both hold drafts dated
    // kNow.
    backdate(folder + QLatin1Char('/') + archived.first(), kNow.addSecs(-604800));
    backdate(folder + QLatin1Char('/') + archived.last(), kNow.addSecs(-604799));

    v2.save(draftV2(), kNow);
    archived = filesIn(folder).filter(QStringLiteral("signed-out-"));
    ASSERT_EQ(archived.size(), 1);

    // An archive prunes too, and a set-aside file is pruned like an archived one.
    writeBytes(folder + QStringLiteral("/refused-X.json"), "{");
    backdate(folder + QStringLiteral("/refused-X.json"), kNow.addDays(-8));
    v1.save(draftV1(), kNow);
    v1.archiveSignedOut(kNow);
    const QStringList left = filesIn(folder);
    EXPECT_FALSE(left.contains(QStringLiteral("refused-X.json")));
    // These are the survivor from the first half, still one second short of the limit, and the
    // draft just archived.
    EXPECT_EQ(left.filter(QStringLiteral("signed-out-")).size(), 2);
    // Archiving through the first store moves its own draft.json and leaves the other store's
    // draft in the shared folder.
    EXPECT_TRUE(left.contains(QStringLiteral("draft-v2.json")));
}

TEST(NativeSignupDraftStoreFolder, WipeRemovesTheWholeSignupFolder)
{
    const QString path = NativeSignupDraftStore::defaultFileURL();
    const QString folder = QFileInfo(path).absolutePath();
    // Works on the default location, not a temporary folder, so running this test deletes whatever
    // the Signup folder there holds.
    NativeSignupDraftStoreV2::standard().save(draftV2(), QDateTime::currentDateTimeUtc());
    // Nested folders show that the wipe goes down the whole tree and does not stop at known draft
    // files.
    QDir().mkpath(folder + QStringLiteral("/notes/x"));
    NativeSignupDraftStore::wipeFolder();
    EXPECT_FALSE(QFileInfo::exists(folder));
    // The next save makes it again.
    EXPECT_NO_THROW(NativeSignupDraftStore::standard().save(draftV1(), kNow.addSecs(10)));
}

} // namespace
} // namespace quillary
