// Delivering staged sign-up notes: batches of 20, what stays staged after a partial or
// refused answer, resumption, the busy flag and cancellation with a scripted upload; and the
// importer's upload step against the development service.

#include "EndpointFixture.h"

#include "import/SignupNotesDelivery.h"
#include "platform/CancelToken.h"
#include "platform/QuillaryError.h"

#include <QCoroSignal>
#include <QTemporaryDir>
#include <QTimer>

using namespace quillary;
using Delivery = SignupNotesDelivery;
using Result = SignupNotesDelivery::Result;
using Kind = SignupNotesDelivery::DeliveryError::Kind;

namespace {

const QUuid kAccount = QUuid::fromString(QStringLiteral("ABCDEF01-2345-4678-89AB-CDEF01234567"));
const QUuid kFlow = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555"));

// Lets a test hold an upload in flight until it opens the gate.
class UploadGate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void opened();
};

// A scripted service: answers each note by `status` (settled as "created" by default), and
// records every batch it was sent.
struct ScriptedUpload {
    QList<QStringList> batches;
    std::function<QList<Result>(const QVector<SignupNotesStage::Note> &)> answer;
    UploadGate *gate = nullptr;
    bool fail = false;

    static QCoro::Task<QList<Result>> run(ScriptedUpload *script, QVector<SignupNotesStage::Note> notes)
    {
        QStringList ids;
        for (const auto &note : notes)
            ids << note.externalID;
        script->batches << ids;
        if (script->gate)
            co_await qCoro(script->gate, &UploadGate::opened);
        if (script->fail)
            throw std::runtime_error("offline");
        QList<Result> results;
        if (script->answer) {
            results = script->answer(notes);
        } else {
            for (const auto &note : notes)
                results.append({note.externalID, QStringLiteral("created")});
        }
        co_return results;
    }

    Delivery::Upload upload()
    {
        return [this](QVector<SignupNotesStage::Note> notes, QUuid, bool, bool) { return run(this, std::move(notes)); };
    }
};

class SignupNotesDeliveryTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    ManualClock clock{QDateTime(QDate(2026, 3, 5), QTime(12, 0), Qt::UTC)};
    SignupNotesStageStore store{kAccount, kFlow, root.path()};
    ScriptedUpload script;

    void stageNotes(int count, QDateTime stagedAt = {})
    {
        SignupNotesStage stage;
        stage.accountID = kAccount;
        stage.flowID = kFlow;
        stage.stagedAt = stagedAt.isValid() ? stagedAt : clock.now().addSecs(-60);
        for (int index = 0; index < count; ++index)
            stage.notes.append({QStringLiteral("n%1").arg(index, 2, 10, QLatin1Char('0')), QStringLiteral("Title"),
                                std::nullopt, std::nullopt, std::nullopt, QStringLiteral("Body\n")});
        store.save(stage, stage.stagedAt.addSecs(1));
    }

    QStringList stagedIds()
    {
        QStringList ids;
        if (const auto stage = store.load(kAccount, kFlow, clock.now()))
            for (const auto &note : stage->notes)
                ids << note.externalID;
        return ids;
    }

    static QStringList ids(int from, int to)
    {
        QStringList list;
        for (int index = from; index < to; ++index)
            list << QStringLiteral("n%1").arg(index, 2, 10, QLatin1Char('0'));
        return list;
    }

    Kind deliveryFailure(Delivery &delivery)
    {
        return test::expectThrow<Delivery::DeliveryError>([&] { test::runTask(delivery.deliver(kAccount, kFlow)); }).kind;
    }
};

TEST_F(SignupNotesDeliveryTest, NoStageUploadsNothing)
{
    Delivery delivery(store, script.upload(), &clock);
    EXPECT_EQ(test::runTask(delivery.deliver(kAccount, kFlow)), 0);
    EXPECT_TRUE(script.batches.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(store.filePath()).absolutePath()));
}

TEST_F(SignupNotesDeliveryTest, DeliversInBatchesAndShrinksTheStageAfterEach)
{
    stageNotes(45);
    QList<qsizetype> stagedAfterEachBatch;
    script.answer = [&](const QVector<SignupNotesStage::Note> &notes) {
        // What the stage held when this batch was sent.
        stagedAfterEachBatch << stagedIds().size();
        QList<Result> results;
        for (const auto &note : notes)
            results.append({note.externalID, QStringLiteral("created")});
        return results;
    };
    Delivery delivery(store, script.upload(), &clock);
    EXPECT_EQ(test::runTask(delivery.deliver(kAccount, kFlow)), 45);
    EXPECT_EQ(script.batches, (QList<QStringList>{ids(0, 20), ids(20, 40), ids(40, 45)}));
    EXPECT_EQ(stagedAfterEachBatch, (QList<qsizetype>{45, 25, 5}));
    EXPECT_FALSE(QFile::exists(store.filePath()));
    EXPECT_FALSE(delivery.busy());
}

// Each answer to a first batch of 20 (of 25 staged), and what stays staged.
TEST_F(SignupNotesDeliveryTest, AnswersThatLeaveNotesStaged)
{
    using Answer = std::function<QList<Result>(const QVector<SignupNotesStage::Note> &)>;
    const auto settleAllBut = [](const QString &odd, const QString &status) -> Answer {
        return [=](const QVector<SignupNotesStage::Note> &notes) {
            QList<Result> results;
            for (const auto &note : notes)
                if (note.externalID != odd || !status.isEmpty())
                    results.append({note.externalID, note.externalID == odd ? status : QStringLiteral("created")});
            return results;
        };
    };
    const struct {
        const char *what;
        Answer answer;
        Kind failure;
        QStringList staged;
    } cases[] = {
        {"one note refused", settleAllBut("n03", "failed"), Kind::partial, QStringList{"n03"} + ids(20, 25)},
        {"one note unanswered", settleAllBut("n19", {}), Kind::partial, QStringList{"n19"} + ids(20, 25)},
        {"skipped empty and deleted settle",
         [](const QVector<SignupNotesStage::Note> &notes) {
             QList<Result> results;
             for (const auto &note : notes)
                 results.append({note.externalID, note.externalID == "n00" ? QStringLiteral("skipped_empty")
                                                                           : QStringLiteral("skipped_deleted")});
             results.removeLast();
             return results;
         },
         Kind::partial, QStringList{"n19"} + ids(20, 25)},
        {"an id not in the batch",
         [](const QVector<SignupNotesStage::Note> &notes) {
             QList<Result> results{{QStringLiteral("n24"), QStringLiteral("created")}};
             for (const auto &note : notes)
                 results.append({note.externalID, QStringLiteral("created")});
             return results;
         },
         Kind::invalidResponse, ids(0, 25)},
        {"an id twice",
         [](const QVector<SignupNotesStage::Note> &notes) {
             QList<Result> results{{notes[0].externalID, QStringLiteral("created")}};
             for (const auto &note : notes)
                 results.append({note.externalID, QStringLiteral("created")});
             return results;
         },
         Kind::invalidResponse, ids(0, 25)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        stageNotes(25);
        script.batches.clear();
        script.answer = c.answer;
        Delivery delivery(store, script.upload(), &clock);
        EXPECT_EQ(deliveryFailure(delivery), c.failure);
        EXPECT_EQ(stagedIds(), c.staged);
        EXPECT_FALSE(delivery.busy());
        // The next delivery sends what is left, the unsettled notes first.
        script.answer = {};
        script.batches.clear();
        EXPECT_EQ(test::runTask(delivery.deliver(kAccount, kFlow)), c.staged.size());
        EXPECT_EQ(script.batches.value(0), c.staged.mid(0, 20));
        EXPECT_FALSE(QFile::exists(store.filePath()));
    }
}

TEST_F(SignupNotesDeliveryTest, FailuresBeforeAnAnswerLeaveTheStageAsItWas)
{
    stageNotes(25);
    const QByteArray before = [&] {
        QFile file(store.filePath());
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    const auto fileNow = [&] {
        QFile file(store.filePath());
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    };

    // The upload fails: its error comes through.
    script.fail = true;
    Delivery failing(store, script.upload(), &clock);
    test::expectThrow<std::runtime_error>([&] { test::runTask(failing.deliver(kAccount, kFlow)); });
    EXPECT_EQ(fileNow(), before);
    EXPECT_FALSE(failing.busy());
    script.fail = false;

    // Cancelled while the batch is out: the stage stays, even though the batch was answered.
    UploadGate gate;
    script.gate = &gate;
    Delivery cancelled(store, script.upload(), &clock);
    CancelSource source;
    std::optional<bool> threwCancelled;
    auto run = [&]() -> QCoro::Task<void> {
        try {
            co_await cancelled.deliver(kAccount, kFlow, source.token());
            threwCancelled = false;
        } catch (const CancelledError &) {
            threwCancelled = true;
        }
    };
    const qsizetype sent = script.batches.size();
    auto task = run();
    ASSERT_TRUE(cancelled.busy());
    ASSERT_TRUE(test::waitUntil([&] { return script.batches.size() == sent + 1; }));
    source.cancel();
    Q_EMIT gate.opened();
    ASSERT_TRUE(test::waitUntil([&] { return threwCancelled.has_value(); }));
    EXPECT_TRUE(*threwCancelled);
    EXPECT_EQ(fileNow(), before);
    EXPECT_FALSE(cancelled.busy());
    script.gate = nullptr;

    // An expired stage is refused before anything is sent.
    stageNotes(3, clock.now().addSecs(-604800));
    script.batches.clear();
    Delivery expired(store, script.upload(), &clock);
    const auto error = test::expectThrow<SignupNotesStageStore::StageError>(
        [&] { test::runTask(expired.deliver(kAccount, kFlow)); });
    EXPECT_EQ(error.kind, SignupNotesStageStore::StageError::Kind::invalid);
    EXPECT_TRUE(script.batches.isEmpty());
}

TEST_F(SignupNotesDeliveryTest, BusyDeliveryLetsTheFirstFinish)
{
    stageNotes(5);
    UploadGate gate;
    script.gate = &gate;
    Delivery delivery(store, script.upload(), &clock);
    std::optional<qint64> first;
    auto run = [&]() -> QCoro::Task<void> { first = co_await delivery.deliver(kAccount, kFlow); };
    auto task = run();
    EXPECT_EQ(deliveryFailure(delivery), Kind::busy);
    // The stage is read on a worker: open the gate once the first batch is in flight.
    ASSERT_TRUE(test::waitUntil([&] { return script.batches.size() == 1; }));
    Q_EMIT gate.opened();
    ASSERT_TRUE(test::waitUntil([&] { return first.has_value(); }));
    EXPECT_EQ(*first, 5);
    EXPECT_EQ(script.batches.size(), 1);
}

// The sign-up's upload step, for real: the staged notes land in the account named by the
// header, folders only when kept; a repeated delivery of the same notes settles them as
// already imported.
class SignupNotesDeliveryServiceTest : public test::EndpointTest {};

TEST_F(SignupNotesDeliveryServiceTest, DeliversIntoTheAccountThroughTheService)
{
    QTemporaryDir root;
    const QUuid account = QUuid::fromString(accountId());
    ASSERT_FALSE(account.isNull());
    SignupNotesStageStore store(account, kFlow, root.path());
    SignupNotesStage stage;
    stage.accountID = account;
    stage.flowID = kFlow;
    stage.stagedAt = QDateTime::currentDateTimeUtc().addSecs(-5);
    stage.keepFolders = false;
    for (int index = 0; index < 23; ++index)
        stage.notes.append({QStringLiteral("staged-%1").arg(index), QStringLiteral("Staged %1").arg(index),
                            QStringLiteral("Work"), std::nullopt, std::nullopt, QStringLiteral("Staged body %1\n").arg(index)});
    store.save(stage, QDateTime::currentDateTimeUtc());

    APIClient *api = &client();
    Delivery delivery(store, [api](QVector<SignupNotesStage::Note> notes, QUuid id, bool keep, bool match) {
        return AppleNotesImporter::uploadStagedNotes(api, std::move(notes), id, keep, match);
    });
    const qsizetype before = service().requestLog().matching("POST", "/api/import/apple-notes").size();
    EXPECT_EQ(test::runTask(delivery.deliver(account, kFlow)), 23);
    EXPECT_FALSE(QFile::exists(store.filePath()));
    const auto requests = service().requestLog().matching("POST", "/api/import/apple-notes");
    ASSERT_EQ(requests.size() - before, 2);
    const auto &last = requests.last();
    EXPECT_EQ(last.header("x-quillary-account-id").value_or(QByteArray()).toLower(),
              accountId().toLower().toUtf8());
    const QJsonObject body = bodyOf(last);
    const QJsonArray notes = body.value("notes").toArray();
    ASSERT_EQ(notes.size(), 3);
    EXPECT_FALSE(notes[0].toObject().contains("folder"));
    int landed = 0;
    for (const dev::DevItem &item : service().state().items)
        landed += item.contentId.startsWith(QStringLiteral("apple-note:staged-")) ? 1 : 0;
    EXPECT_EQ(landed, 23);

    // Staged again (the user went back and chose the same notes): settled as already in.
    store.save(stage, QDateTime::currentDateTimeUtc());
    EXPECT_EQ(test::runTask(delivery.deliver(account, kFlow)), 23);
    EXPECT_FALSE(QFile::exists(store.filePath()));
}

// However a delivery stops half-way through the real service (a refused batch, a connection
// dropped after the service took the batch, the delivery going away with a batch out, a write
// cut short that left its temporary file), the next one resumes with what is staged: every note
// lands once, and a note goes out again only after a batch whose fate was not known.
TEST_F(SignupNotesDeliveryServiceTest, StopsHalfWayLoseNoNoteAndResendOnlyBatchesOfUnknownFate)
{
    QTemporaryDir root;
    const QUuid account = QUuid::fromString(accountId());
    ASSERT_FALSE(account.isNull());
    SignupNotesStageStore store(account, kFlow, root.path());
    SignupNotesStage stage;
    stage.accountID = account;
    stage.flowID = kFlow;
    stage.stagedAt = QDateTime::currentDateTimeUtc().addSecs(-5);
    for (int index = 0; index < 70; ++index)
        stage.notes.append({QStringLiteral("cut-%1").arg(index), QStringLiteral("Cut %1").arg(index), std::nullopt,
                            std::nullopt, std::nullopt, QStringLiteral("Body \"%1\" ] }\n").arg(index)});
    store.save(stage, QDateTime::currentDateTimeUtc());
    const auto staged = [&] {
        const auto left = store.load(account, kFlow, QDateTime::currentDateTimeUtc());
        return left ? left->notes.size() : 0;
    };

    const QString path = QStringLiteral("/api/import/apple-notes");
    APIClient *api = &client();
    int calls = 0;
    std::function<void(int)> beforeCall;
    const Delivery::Upload upload = [&](QVector<SignupNotesStage::Note> notes, QUuid id, bool keep, bool match) {
        if (beforeCall)
            beforeCall(calls);
        ++calls;
        return AppleNotesImporter::uploadStagedNotes(api, std::move(notes), id, keep, match);
    };
    const auto deliverFailing = [&](Delivery &delivery, std::function<void(int)> fault) {
        calls = 0;
        beforeCall = std::move(fault);
        EXPECT_ANY_THROW(test::runTask(delivery.deliver(account, kFlow)));
        EXPECT_FALSE(delivery.busy());
    };

    // The service refuses the second batch: the first is delivered, the rest stays.
    Delivery refused(store, upload);
    deliverFailing(refused, [&](int call) {
        if (call == 1)
            service().faults().failNext("POST", path, 500, {});
    });
    EXPECT_EQ(staged(), 50);

    // The service takes the next batch but the answer never comes: nothing known, nothing
    // leaves the stage.
    Delivery dropped(store, upload);
    deliverFailing(dropped, [&](int call) {
        if (call == 0)
            service().faults().dropAfterHandlingNext("POST", path);
    });
    EXPECT_EQ(staged(), 50);

    // The delivery goes away (the application quits) while its second batch is out: the stage
    // stays as the first batch left it.
    auto *quitting = new Delivery(store, upload);
    calls = 0;
    beforeCall = [&](int call) {
        if (call == 1)
            QTimer::singleShot(0, quitting, [quitting] { delete quitting; });
    };
    std::optional<bool> cancelled;
    auto run = [&]() -> QCoro::Task<void> {
        try {
            co_await quitting->deliver(account, kFlow);
            cancelled = false;
        } catch (const CancelledError &) {
            cancelled = true;
        }
    };
    auto task = run();
    ASSERT_TRUE(test::waitUntil([&] { return cancelled.has_value(); }, 20000));
    EXPECT_TRUE(*cancelled);
    EXPECT_EQ(staged(), 30);

    // A rewrite cut short leaves its temporary file beside the stage; it is never read.
    QFile partial(QFileInfo(store.filePath()).absolutePath() + QStringLiteral("/staged.json.Xk2pQ9"));
    ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
    partial.write(R"({"version":1,"notes":[{"externalID":"cut-)");
    partial.close();

    beforeCall = {};
    Delivery last(store, upload);
    EXPECT_EQ(test::runTask(last.deliver(account, kFlow)), 30);
    EXPECT_FALSE(QFile::exists(store.filePath()));

    // Every note once in the library; sent again only after a refused, dropped or abandoned batch.
    QMap<QString, int> landed;
    for (const dev::DevItem &item : service().state().items)
        if (item.contentId.startsWith(QStringLiteral("apple-note:cut-")))
            ++landed[item.contentId.mid(11)];
    EXPECT_EQ(landed.size(), 70);
    EXPECT_EQ(std::count_if(landed.begin(), landed.end(), [](int count) { return count != 1; }), 0);
    QMap<QString, int> sent;
    for (const dev::LoggedRequest &request : service().requestLog().matching("POST", path.toUtf8()))
        for (const QJsonValue &note : bodyOf(request).value("notes").toArray())
            ++sent[note.toObject().value("external_id").toString()];
    for (int index = 0; index < 70; ++index) {
        // 20-39: refused, then dropped, then answered "already imported"; 40-59: out when the
        // delivery went away.
        const int expected = index < 20 ? 1 : index < 40 ? 3 : index < 60 ? 2 : 1;
        EXPECT_EQ(sent.value(QStringLiteral("cut-%1").arg(index)), expected) << index;
    }
}

} // namespace


#include "SignupNotesDeliveryTest.moc"
