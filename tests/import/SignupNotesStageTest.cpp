// The sign-up stage of Apple notes: its validity, its JSON form, and the store's file.

#include "import/SignupNotesStage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "KillWhileWriting.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using namespace quillary;

namespace {

// Checks a staged set of notes at three levels: the rules that make it valid, the JSON it is
// written as, and the file a store keeps for one account and flow. The tests start from the
// stage() helper's known good value and change it, so a refusal can be traced to that change. The
// clock is passed in as kNow, which makes the age limits exact. The store tests each get a
// temporary folder of their own and go through save, load and saveKept. A FileLayout filled by
// load is handed on to saveKept, which keeps it in step with the file it writes.
const QUuid kAccount = QUuid::fromString(QStringLiteral("ABCDEF01-2345-4678-89AB-CDEF01234567"));
const QUuid kFlow = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555"));
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-03-05T12:00:00.250Z"), Qt::ISODateWithMs);

// Note 0 carries a folder and both dates, later notes carry none, so the default of two covers
// optional members both present and absent. Ids are numbered and therefore distinct. stage(0)
// gives a stage that is invalid only for having no notes.
SignupNotesStage stage(int notes = 2)
{
    SignupNotesStage made;
    made.accountID = kAccount;
    made.flowID = kFlow;
    // A minute before kNow keeps the stage inside the accepted window, which refuses times ahead
    // of the clock as well as old ones.
    made.stagedAt = kNow.addSecs(-60);
    made.keepFolders = false;
    for (int index = 0; index < notes; ++index)
        made.notes.append({QStringLiteral("id-%1").arg(index), QStringLiteral("Title %1").arg(index),
                           index == 0 ? std::optional<QString>(QStringLiteral("Work")) : std::nullopt,
                           index == 0 ? std::optional<QDateTime>(kNow.addDays(-400)) : std::nullopt,
                           index == 0 ? std::optional<QDateTime>(kNow.addDays(-3)) : std::nullopt,
                           QStringLiteral("# Body\n")});
    return made;
}

TEST(SignupNotesStageRules, Validity)
{
    using Change = std::function<void(SignupNotesStage &)>;
    // Limits are tested in pairs, the last accepted value and the first refused one. Lengths are
    // inclusive (200 characters pass, 201 do not), but age is exclusive: a stage of exactly seven
    // days, 604,800 seconds, is already expired.
    const struct {
        const char *what;
        Change change;
        bool valid;
    } cases[] = {
        {"as made", [](SignupNotesStage &) {}, true},
        {"version 2", [](SignupNotesStage &s) { s.version = 2; }, false},
        {"another account", [](SignupNotesStage &s) { s.accountID = QUuid::createUuid(); }, false},
        {"another flow", [](SignupNotesStage &s) { s.flowID = QUuid::createUuid(); }, false},
        {"604,799 s old", [](SignupNotesStage &s) { s.stagedAt = kNow.addSecs(-604799); }, true},
        {"604,800 s old", [](SignupNotesStage &s) { s.stagedAt = kNow.addSecs(-604800); }, false},
        {"a second ahead", [](SignupNotesStage &s) { s.stagedAt = kNow.addSecs(1); }, false},
        {"no notes", [](SignupNotesStage &s) { s.notes.clear(); }, false},
        {"id of spaces", [](SignupNotesStage &s) { s.notes[0].externalID = QStringLiteral(" \n "); }, false},
        {"id of 200", [](SignupNotesStage &s) { s.notes[0].externalID = QString(200, 'x'); }, true},
        {"id of 201", [](SignupNotesStage &s) { s.notes[0].externalID = QString(201, 'x'); }, false},
        {"title of 1,000", [](SignupNotesStage &s) { s.notes[0].title = QString(1000, 't'); }, true},
        {"title of 1,001", [](SignupNotesStage &s) { s.notes[0].title = QString(1001, 't'); }, false},
        {"folder of 100", [](SignupNotesStage &s) { s.notes[0].folder = QString(100, 'f'); }, true},
        {"folder of 101", [](SignupNotesStage &s) { s.notes[0].folder = QString(101, 'f'); }, false},
        {"body of 500,000", [](SignupNotesStage &s) { s.notes[0].markdown = QString(500000, 'm'); }, true},
        {"body of 500,001", [](SignupNotesStage &s) { s.notes[0].markdown = QString(500001, 'm'); }, false},
        {"same id twice", [](SignupNotesStage &s) { s.notes[1].externalID = s.notes[0].externalID; }, false},
    };
    for (const auto &c : cases) {
        // A new stage for each case, so that one case's change cannot make the next one fail.
        SignupNotesStage changed = stage();
        c.change(changed);
        EXPECT_EQ(changed.isValid(kAccount, kFlow, kNow), c.valid) << c.what;
    }
}

TEST(SignupNotesStageRules, JsonForm)
{
    const SignupNotesStage made = stage();
    const QJsonObject object = QJsonDocument::fromJson(made.toJson()).object();
    EXPECT_EQ(object.value("accountID").toString(), QStringLiteral("ABCDEF01-2345-4678-89AB-CDEF01234567"));
    EXPECT_EQ(object.value("version").toInt(), 1);
    // Seconds since the start of 2001 in UTC. The stage is dated 2026-03-05 11:59:00.250, which is
    // 9,194 whole days (794,361,600 s) plus 43,140.25 s. Counting from 1970, as Qt's own epoch
    // functions do, would give another number and break the file format.
    EXPECT_DOUBLE_EQ(object.value("stagedAt").toDouble(), 794404740.25);
    EXPECT_EQ(object.value("keepFolders"), false);
    const QJsonObject bare = object.value("notes").toArray().at(1).toObject();
    // Optional members without a value are left out and not written as null. QJsonObject returns
    // its keys sorted, so this list is alphabetical whatever order the file uses.
    EXPECT_EQ(QStringList(bare.keys()), QStringList({"externalID", "markdown", "title"}));
    EXPECT_EQ(SignupNotesStage::fromJson(made.toJson()), made);

    // Null optional members read as absent; wrong types and bad ids make the file unreadable.
    QJsonObject withNulls = object;
    // Qt's JSON values are copies, so the changed note has to be put back in the array, and the
    // array in the object, before the change counts.
    QJsonArray notes = withNulls.value("notes").toArray();
    QJsonObject second = notes.at(1).toObject();
    second.insert("folder", QJsonValue::Null);
    second.insert("createdAt", QJsonValue::Null);
    notes.replace(1, second);
    withNulls.insert("notes", notes);
    EXPECT_EQ(SignupNotesStage::fromJson(QJsonDocument(withNulls).toJson()), made);
    // Each entry spoils one member of an otherwise good file. QUuid itself accepts braces and
    // QJsonValue's conversions fall back to a default on a wrong type, so the reader has to check
    // the form and type of members itself to refuse these.
    const struct {
        const char *what;
        std::function<void(QJsonObject &)> change;
    } broken[] = {
        {"bad account id", [](QJsonObject &o) { o.insert("accountID", "not-a-uuid"); }},
        {"braced id", [](QJsonObject &o) { o.insert("flowID", "{11111111-2222-4333-8444-555555555555}"); }},
        {"version as text", [](QJsonObject &o) { o.insert("version", "1"); }},
        {"no matchDates", [](QJsonObject &o) { o.remove("matchDates"); }},
        {"a note without markdown",
         [](QJsonObject &o) {
             QJsonArray list = o.value("notes").toArray();
             QJsonObject note = list.at(0).toObject();
             note.remove("markdown");
             list.replace(0, note);
             o.insert("notes", list);
         }},
        {"folder as a number",
         [](QJsonObject &o) {
             QJsonArray list = o.value("notes").toArray();
             QJsonObject note = list.at(0).toObject();
             // An optional member may be missing or null, but a value of the wrong type must fail
             // the whole read and not pass as "no folder".
             note.insert("folder", 3);
             list.replace(0, note);
             o.insert("notes", list);
         }},
    };
    for (const auto &c : broken) {
        QJsonObject changed = object;
        c.change(changed);
        EXPECT_FALSE(SignupNotesStage::fromJson(QJsonDocument(changed).toJson())) << c.what;
    }
    EXPECT_FALSE(SignupNotesStage::fromJson("not json"));
}


// The folder is declared before the store because the store is built from its path; members are
// constructed in the order they are declared.
class SignupNotesStageStoreTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    SignupNotesStageStore store{kAccount, kFlow, root.path()};

    // Runs the action and returns the kind of the StageError it throws. Other exceptions pass
    // through to the test framework.
    SignupNotesStageStore::StageError::Kind failure(const std::function<void()> &act)
    {
        try {
            act();
        } catch (const SignupNotesStageStore::StageError &error) {
            return error.kind;
        }
        // The value returned below is also one that callers expect, so this recorded failure is
        // what makes a test fail when nothing was thrown.
        ADD_FAILURE() << "no stage error";
        return SignupNotesStageStore::StageError::Kind::invalid;
    }
};

TEST_F(SignupNotesStageStoreTest, SavesPrivatelyAndLoads)
{
    EXPECT_EQ(store.filePath(), root.path() + "/Signup/notes/ABCDEF01-2345-4678-89AB-CDEF01234567/"
                                              "11111111-2222-4333-8444-555555555555/staged.json");
    // Loading with nothing staged is an ordinary empty result, not an error, and must not create
    // the folders either.
    EXPECT_FALSE(store.load(kAccount, kFlow, kNow));
    EXPECT_FALSE(QDir(root.path() + "/Signup").exists());

    // A folder that existed with wider permissions is narrowed.
    const QString folder = QFileInfo(store.filePath()).absolutePath();
    ASSERT_TRUE(QDir().mkpath(folder));
    // Opens the folder to everyone first, so the check below proves that save narrows an existing
    // folder and does not just create new ones correctly.
    QFile::setPermissions(folder, QFileDevice::Permissions(0x7777));
    store.save(stage(), kNow);
    // The mask keeps the user, group and other bits and drops Qt's separate owner bits. Equality
    // then means no access for group or others: 0700 for the folder and 0600 for the file.
    EXPECT_EQ(QFileInfo(folder).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    EXPECT_EQ(QFileInfo(store.filePath()).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
    EXPECT_EQ(store.load(kAccount, kFlow, kNow), stage());

    // Another flow or account reading this file: invalid; loading changes nothing.
    const QByteArray before = [&] {
        QFile file(store.filePath());
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    EXPECT_EQ(failure([&] { (void)store.load(kAccount, QUuid::createUuid(), kNow); }),
              SignupNotesStageStore::StageError::Kind::invalid);
    // Seven days after kNow the stage is 604,860 seconds old, because it was staged a minute
    // earlier. The refusal must leave the expired file in place, as the byte comparison below
    // shows.
    EXPECT_EQ(failure([&] { (void)store.load(kAccount, kFlow, kNow.addDays(7)); }),
              SignupNotesStageStore::StageError::Kind::invalid);
    QFile after(store.filePath());
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);
}

TEST_F(SignupNotesStageStoreTest, RefusalsWriteNothing)
{
    EXPECT_EQ(failure([&] { store.save(stage(0), kNow); }), SignupNotesStageStore::StageError::Kind::invalid);
    // Shares account, flow and root with the fixture's store, so both use the same file and differ
    // only in the size they accept.
    SignupNotesStageStore small(kAccount, kFlow, root.path());
    // One byte less than the encoded stage needs, the closest size that must be refused.
    small.setMaximumBytes(stage().toJson().size() - 1);
    EXPECT_EQ(failure([&] { small.save(stage(), kNow); }), SignupNotesStageStore::StageError::Kind::tooLarge);
    // Both refusals have to come before any folder is made, or an empty tree would be left behind.
    EXPECT_FALSE(QDir(root.path() + "/Signup").exists());

    store.save(stage(), kNow);
    // The size limit holds for reading too: a file saved under the larger limit is refused by the
    // smaller store.
    EXPECT_EQ(failure([&] { (void)small.load(kAccount, kFlow, kNow); }), SignupNotesStageStore::StageError::Kind::tooLarge);
    SignupNotesStage second = stage();
    second.version = 2;
    QFile file(store.filePath());
    // Written directly, since save refuses an invalid stage and could not produce this file. The
    // file is closed before the load so that buffered bytes reach the disk.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(second.toJson());
    file.close();
    EXPECT_EQ(failure([&] { (void)store.load(kAccount, kFlow, kNow); }), SignupNotesStageStore::StageError::Kind::invalid);
    EXPECT_EQ(SignupNotesStageStore::StageError(SignupNotesStageStore::StageError::Kind::tooLarge).text(),
              QStringLiteral("Please select a smaller group of notes to import."));
}

// After a batch the delivery writes the smaller stage by copying the kept notes' bytes from
// the file. Whatever wrote the file (this store, or another writer with spaces and members of
// its own), the result must read back as exactly the smaller stage, and chain to the next one.
TEST_F(SignupNotesStageStoreTest, SmallerStageCopiedFromTheFileReadsBackExactly)
{
    // Texts that a naive scan of the JSON would trip over.
    SignupNotesStage full = stage(6);
    // The last backslash is encoded as two, right before the closing quote. A scan that took any
    // quote after a backslash as escaped would run past the end of this string.
    full.notes[1].markdown = QStringLiteral("quote \" brace } bracket ] [ { comma , colon : ends in a backslash \\");
    // Holds text that looks like the start of the notes array, and characters of several UTF-8
    // bytes, so that positions counted in characters would not match positions in the file.
    full.notes[2].title = QStringLiteral("\\\"notes\":[ \u00e9\u00e8 \U0001F600 \t tab");
    full.notes[3].externalID = QStringLiteral("x-coredata://ICNote/p3\\\\");
    full.notes[4].markdown = QStringLiteral("line\nbreaks\r\nand \u0001 control");
    // Builds the expected stage from positions in the full one, keeping its ids, time and options
    // as they are.
    const auto keep = [&](const QVector<qsizetype> &kept) {
        SignupNotesStage smaller = full;
        smaller.notes.clear();
        for (const qsizetype index : kept)
            smaller.notes.append(full.notes[index]);
        return smaller;
    };
    // Stands for a file from another program: an unknown member whose text contains a bracket, and
    // line breaks and indentation between the notes.
    QJsonObject foreign = QJsonDocument::fromJson(full.toJson()).object();
    foreign.insert(QStringLiteral("writer"), QStringLiteral("another ] one"));
    const QByteArray indented = QJsonDocument(foreign).toJson(QJsonDocument::Indented);

    // The second list counts within the first result, not within the full stage. In the first case
    // {2, 3, 4, 5} is kept and then {2, 3} of those, which leaves the full stage's notes 4 and 5.
    const struct {
        const char *what;
        QByteArray file;
        QVector<qsizetype> first;
        QVector<qsizetype> second; // positions in the first smaller stage
    } cases[] = {
        {"the first notes settled", full.toJson(), {2, 3, 4, 5}, {2, 3}},
        {"scattered notes kept", full.toJson(), {0, 2, 5}, {1}},
        {"only the last kept", full.toJson(), {5}, {0}},
        {"another writer's spaces and members", indented, {1, 3, 4}, {0, 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        {
            QFile file(store.filePath());
            // The folder must exist before the file can be opened, and in the first case nothing
            // has been saved yet. The enclosing block closes the file before it is loaded.
            QDir().mkpath(QFileInfo(store.filePath()).absolutePath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(c.file);
        }
        SignupNotesStageStore::FileLayout layout;
        ASSERT_EQ(store.load(kAccount, kFlow, kNow, &layout), full);
        ASSERT_TRUE(layout.usable());
        ASSERT_EQ(layout.notes.size(), full.notes.size());

        const SignupNotesStage first = keep(c.first);
        // Takes the smaller stage together with the positions its notes have in the file now on
        // disk. The two must agree, because the bytes are copied by position.
        store.saveKept(first, c.first, layout, kNow);
        EXPECT_EQ(store.load(kAccount, kFlow, kNow), first);
        EXPECT_EQ(QFileInfo(store.filePath()).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);

        SignupNotesStage second = first;
        second.notes.clear();
        for (const qsizetype index : c.second)
            second.notes.append(first.notes[index]);
        // Uses the same layout without loading again, which works only if the first saveKept
        // updated it to describe the file it had just written.
        store.saveKept(second, c.second, layout, kNow);
        SignupNotesStageStore::FileLayout reread;
        EXPECT_EQ(store.load(kAccount, kFlow, kNow, &reread), second);
        // The layout carried through two rewrites must equal one taken fresh from the file, or a
        // longer chain of batches would copy from wrong places.
        EXPECT_EQ(reread.notes, layout.notes);
        // No temporary file left beside it.
        EXPECT_EQ(QDir(QFileInfo(store.filePath()).absolutePath()).entryList({"staged*"}, QDir::Files),
                  QStringList{"staged.json"});
    }
}

// A layout that does not describe the file there (replaced meanwhile, or never taken) makes
// the store encode the smaller stage afresh; a file whose notes it cannot place gives none.
TEST_F(SignupNotesStageStoreTest, SmallerStageWithoutAFittingLayoutIsEncodedAfresh)
{
    const SignupNotesStage full = stage(4);
    store.save(full, kNow);
    SignupNotesStageStore::FileLayout layout;
    ASSERT_TRUE(store.load(kAccount, kFlow, kNow, &layout));
    SignupNotesStage other = stage(4);
    other.notes[3].markdown = QStringLiteral("changed by another writer, and longer than before");
    // The layout was taken from the earlier file, and this longer one replaces it. Copying by the
    // old positions could mix in the other writer's text.
    store.save(other, kNow);
    SignupNotesStage smaller = full;
    smaller.notes.remove(0, 2);
    // Notes 2 and 3 of the full stage. What is stored must come from the stage passed in, so the
    // other writer's changed note 3 does not appear.
    store.saveKept(smaller, {2, 3}, layout, kNow);
    EXPECT_EQ(store.load(kAccount, kFlow, kNow), smaller);
    EXPECT_TRUE(layout.usable());

    SignupNotesStageStore::FileLayout none;
    // The file now holds just two notes, so the kept positions are 0 and 1. A layout that was
    // never filled must lead to the same result as a stale one.
    store.saveKept(smaller, {0, 1}, none, kNow);
    EXPECT_EQ(store.load(kAccount, kFlow, kNow), smaller);

    // "notes" spelt with an escape, or given twice: not placed.
    QByteArray escaped = full.toJson();
    // A JSON parser reads this escaped name as "notes" all the same. The scan compares no such
    // spelling and gives up, which costs a fresh encoding but never a wrong copy.
    escaped.replace("\"notes\"", "\"not\\u0065s\"");
    EXPECT_FALSE(SignupNotesStageStore::scanLayout(escaped).usable());
    QByteArray twice = full.toJson();
    // Goes in just after the opening brace, giving an empty array ahead of the real one. With two
    // candidates the scan must not choose.
    twice.insert(1, "\"notes\":[],");
    EXPECT_FALSE(SignupNotesStageStore::scanLayout(twice).usable());
    // The string never closes, so the brackets after it are part of its text and the array has no
    // end.
    EXPECT_FALSE(SignupNotesStageStore::scanLayout("{\"notes\":[{\"a\":\"unterminated}]}").usable());
}

} // namespace

namespace {

// A write killed half-way leaves its partial copy beside the stage; the next write removes
// it, but only what is ours: a plain file of this user with mode 0600 named as the write
// names them.
TEST_F(SignupNotesStageStoreTest, TheNextWriteRemovesPartialCopiesThatAKillLeft)
{
    const QDir folder = QFileInfo(store.filePath()).absoluteDir();
    // Matches the stage's name plus exactly six more characters, so staged.json itself is not
    // counted. Before the first write the folder does not exist and the list is empty.
    const auto partials = [&] {
        return folder.entryList({QStringLiteral("staged.json.??????")}, QDir::Files | QDir::Hidden);
    };
    // The condition becomes true once a partial copy shows up in the folder, which places the kill
    // in the middle of a write. The check after it confirms that the copy outlived the writer.
    ASSERT_TRUE(quillary::test::killWhileWriting({QStringLiteral("stage"), root.path(), kAccount.toString(QUuid::WithoutBraces),
                                  kFlow.toString(QUuid::WithoutBraces)},
                                 [&] { return !partials().isEmpty(); }));
    const QStringList left = partials();
    ASSERT_FALSE(left.isEmpty());

    // Six letters after the dot make this name fit the pattern, but group read access gives it
    // mode 0640, so the clean-up must leave it alone.
    QFile shared(folder.filePath(QStringLiteral("staged.json.shared")));
    ASSERT_TRUE(shared.open(QIODevice::WriteOnly));
    shared.close();
    ASSERT_TRUE(shared.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    QTemporaryDir elsewhere;
    QFile target(elsewhere.filePath(QStringLiteral("target")));
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.close();
    // Fits the pattern too, but is a symbolic link. Its target has to exist, since QDir leaves
    // broken links out of a plain file listing.
    ASSERT_TRUE(QFile::link(target.fileName(), folder.filePath(QStringLiteral("staged.json.linked"))));

    store.save(stage(), kNow);
    // The killed writer's copy is gone and both look-alikes remain, in QDir's default order by
    // name. The next check shows that the clean-up did not follow the link and delete its target.
    EXPECT_EQ(partials(), QStringList({QStringLiteral("staged.json.linked"), QStringLiteral("staged.json.shared")}));
    EXPECT_TRUE(target.exists());
    const auto loaded = store.load(kAccount, kFlow, kNow);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, stage());
}

} // namespace
