/*
 * Tests the SQLite wrapper by itself and then the library store built on it. The first group opens
 * a database file directly and checks binding, transactions, statement reuse and injected faults.
 * The second runs work through the store, where jobs execute on another thread and results or
 * errors return to the caller. The last test looks at the permissions of the files on disk.
 */
#include "store/Database.h"
#include "store/DatabaseError.h"
#include "store/Transaction.h"

#include "StoreTestSupport.h"

#include <QFile>
#include <QThread>

#include <sys/stat.h>

using namespace quillary;
using quillary::test::StoreTest;

namespace {

class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_db = Database::open(m_dir.filePath("t.sqlite"));
        // One column for each kind of value the tests bind: text, integer, blob and real.
        m_db->exec("CREATE TABLE t (id TEXT PRIMARY KEY, n INTEGER, b BLOB, r REAL)");
    }
    // Goes through prepare() like the code under test, so it also shows that the connection still
    // works after a failure.
    qint64 rows()
    {
        Statement st = m_db->prepare("SELECT COUNT(*) FROM t");
        st.step();
        return st.int64(0);
    }
    // Declared before the database, so it is destroyed after it and the file is closed before its
    // folder is removed.
    QTemporaryDir m_dir;
    std::unique_ptr<Database> m_db;
};

} // namespace

TEST_F(DatabaseTest, ValuesTravelOnlyAsBoundParametersAndComeBackUnchanged)
{
    // Pasted into the SQL, this would end the string literal and drop the table.
    const QString hostile = QStringLiteral("x'); DROP TABLE t; --");
    // The length is given because the data starts with a zero byte, where a plain C string would
    // end.
    const QByteArray bytes("\0\x01zz", 4);
    m_db->prepare("INSERT INTO t (id, n, b, r) VALUES (?, ?, ?, ?)").bindAll(hostile, qint64(1) << 40, bytes, 2.5).run();
    // An empty optional is stored as NULL, while an empty byte array stays an empty blob; the
    // optional getters below tell the two apart.
    m_db->prepare("INSERT INTO t (id, n, b, r) VALUES (?, ?, ?, ?)")
        .bindAll(QStringLiteral("ü"), std::optional<qint64>(), QByteArray(""), std::optional<double>())
        .run();

    Statement st = m_db->prepare("SELECT id, n, b, r FROM t ORDER BY rowid");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), hostile);
    // The value needs more than 32 bits, so a narrowing bind or read would lose it.
    EXPECT_EQ(st.int64(1), qint64(1) << 40);
    EXPECT_EQ(st.blob(2), bytes);
    EXPECT_EQ(st.real(3), 2.5);
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), QStringLiteral("ü"));
    EXPECT_EQ(st.optInt64(1), std::nullopt);
    EXPECT_EQ(st.optBlob(2), QByteArray(""));
    EXPECT_EQ(st.optReal(3), std::nullopt);
    EXPECT_FALSE(st.step());
}

TEST_F(DatabaseTest, TransactionRollsBackUnlessCommitted)
{
    {
        // Leaving the block without commit() undoes the insert; the second block differs only in
        // the commit.
        Transaction tx(*m_db, Transaction::Mode::immediate);
        m_db->prepare("INSERT INTO t (id) VALUES (?)").bindAll(QStringLiteral("a")).run();
    }
    EXPECT_EQ(rows(), 0);
    EXPECT_FALSE(m_db->inTransaction());
    {
        Transaction tx(*m_db, Transaction::Mode::immediate);
        m_db->prepare("INSERT INTO t (id) VALUES (?)").bindAll(QStringLiteral("a")).run();
        tx.commit();
    }
    EXPECT_EQ(rows(), 1);
}

TEST_F(DatabaseTest, ConstraintErrorThrowsAndTheCachedStatementStaysUsable)
{
    m_db->prepare("INSERT INTO t (id) VALUES (?)").bindAll(QStringLiteral("a")).run();
    // The duplicate key fails while the statement runs. The next insert has the same SQL text, so
    // a cached statement left in its failed state would break it.
    EXPECT_THROW(m_db->prepare("INSERT INTO t (id) VALUES (?)").bindAll(QStringLiteral("a")).run(), DatabaseError);
    m_db->prepare("INSERT INTO t (id) VALUES (?)").bindAll(QStringLiteral("b")).run();
    EXPECT_EQ(rows(), 2);
}

TEST_F(DatabaseTest, SameSqlNestedGetsItsOwnStatement)
{
    m_db->prepare("INSERT INTO t (id) VALUES (?)").bindAll(QStringLiteral("a")).run();
    m_db->prepare("INSERT INTO t (id) VALUES (?)").bindAll(QStringLiteral("b")).run();
    Statement outer = m_db->prepare("SELECT id FROM t ORDER BY id");
    QStringList seen;
    while (outer.step()) {
        // The outer loop still stands on a row of the same SQL. A shared statement would be moved
        // by this step, and the outer text would no longer be its own; with separate ones the
        // inner row is a each time, giving aa and ba.
        Statement inner = m_db->prepare("SELECT id FROM t ORDER BY id");
        ASSERT_TRUE(inner.step());
        seen << outer.text(0) + inner.text(0);
    }
    EXPECT_EQ(seen, (QStringList{"aa", "ba"}));
}

TEST_F(DatabaseTest, InjectedFaultFailsTheNthStatement)
{
    // Counting starts here: insert a passes, b fails, and c passes because the fault is spent,
    // which leaves two rows.
    m_db->failNthStatementForTesting(2);
    m_db->prepare("INSERT INTO t (id) VALUES (?)").bindAll(QStringLiteral("a")).run();
    EXPECT_THROW(m_db->prepare("INSERT INTO t (id) VALUES (?)").bindAll(QStringLiteral("b")).run(), DatabaseError);
    m_db->prepare("INSERT INTO t (id) VALUES (?)").bindAll(QStringLiteral("c")).run();
    EXPECT_EQ(rows(), 2);
}

TEST_F(StoreTest, WorkRunsOnTheStoresOwnThreadAndResultsComeBackToTheCaller)
{
    QThread *caller = QThread::currentThread();
    const auto workerThread = read([](Database &) { return QThread::currentThread(); });
    EXPECT_NE(workerThread, caller);

    // The store and the pointer are parameters and not captures, because a coroutine copies its
    // parameters into its own frame, while captures live in the lambda object and can be gone when
    // it resumes.
    auto task = [](LibraryStore &s, QThread **resumedOn) -> QCoro::Task<qint64> {
        const qint64 n = co_await s.read([](Database &db) {
            Statement st = db.prepare("SELECT COUNT(*) FROM library_rows");
            st.step();
            return st.int64(0);
        });
        *resumedOn = QThread::currentThread();
        co_return n;
    };
    QThread *resumedOn = nullptr;
    EXPECT_EQ(test::runTask(task(store(), &resumedOn)), 0);
    EXPECT_EQ(resumedOn, caller);
}

TEST_F(StoreTest, FailedWriteRollsBackEveryStatementAndTheErrorReachesTheCaller)
{
    // Failing a later statement instead of the first leaves earlier work for the rollback to undo.
    store().failNthStatementForTesting(3);
    EXPECT_THROW(write([](Database &db) {
        db.prepare("INSERT INTO kept (itemId, keptAt) VALUES ('a', 'x')").run();
        db.prepare("INSERT INTO kept (itemId, keptAt) VALUES ('b', 'x')").run();
        db.prepare("INSERT INTO kept (itemId, keptAt) VALUES ('c', 'x')").run();
    }),
                 DatabaseError);
    EXPECT_EQ(count("kept"), 0);

    // The store stays usable, and a method's failed write is swallowed and rolled back.
    store().failNthStatementForTesting(2);
    test::runTask(store().removeItem("x"));
    write([](Database &db) { db.prepare("INSERT INTO kept (itemId, keptAt) VALUES ('a', 'x')").run(); });
    EXPECT_EQ(count("kept"), 1);
}

TEST_F(StoreTest, AwaitedErrorsAreRethrownOnTheCaller)
{
    auto failing = [](LibraryStore &s) -> QCoro::Task<void> {
        // The error arises inside the job on the store's thread and has to travel through co_await
        // to reach the caller.
        co_await s.write([](Database &db) { db.exec("INSERT INTO no_such_table VALUES (1)"); });
    };
    EXPECT_THROW(test::runTask(failing(store())), DatabaseError);
}

TEST(DatabaseFiles, TheDatabaseItsJournalAndItsFolderAreTheOwnersAlone)
{
    // Gives 0 when the file cannot be read, so a missing file fails the comparison instead of
    // passing unnoticed.
    auto modeOf = [](const QString &path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? unsigned(info.st_mode & 07777) : 0u;
    };
    QTemporaryDir dir;
    const QString folder = dir.filePath("library");
    auto store = LibraryStore::open(folder);
    ASSERT_NE(store, nullptr);
    const QString path = store->databasePath();
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);
    // The write-ahead log and its index exist while a write is under way, with the database's mode.
    const std::pair<unsigned, unsigned> logs = store->writeBlocking([&](Database &db) {
        db.exec("INSERT INTO kept (itemId, keptAt) VALUES ('a', 'x')");
        return std::pair(modeOf(path + "-wal"), modeOf(path + "-shm"));
    });
    EXPECT_EQ(logs.first, 0600u);
    EXPECT_EQ(logs.second, 0600u);

    // A database an earlier version left open to others is narrowed when it is opened again.
    store.reset();
    // The store is closed first, so the wider mode is in place before open() runs.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    store = LibraryStore::open(folder);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(modeOf(path), 0600u);
    // Narrowing the mode must not cost any data: the row written before is still there.
    EXPECT_EQ(store->readBlocking([](Database &db) {
        Statement st = db.prepare("SELECT COUNT(*) FROM kept");
        st.step();
        return st.int64(0);
    }),
              1);
}
