// A process that queues writes and replays them is killed with SIGKILL at a moment picked by
// the seed; the queue it leaves behind is then loaded here.
#include "store/OpQueue.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace quillary;
using Kind = OpQueue::Kind;

namespace {

// The id the helper's sender reports for an operation.
QString markerOf(const OpQueue::Op &op)
{
    switch (op.kind) {
    case Kind::createNote:
        return QStringLiteral("create-") + op.payload.value("noteId");
    case Kind::editNote:
        return op.payload.value("noteId");
    case Kind::saveUrl:
        return op.payload.value("url");
    case Kind::uploadFile:
        return op.payload.value("filename");
    default:
        return op.payload.value("itemId");
    }
}

} // namespace

// What a kill may cost: nothing acknowledged is lost, nothing is queued twice, and the batch a
// run had taken out comes back from its side file. The one write that may be sent again is the
// one whose answer had come in when the kill landed before the queue recorded it; for pins,
// folder moves, deletes (operation id), edits (revisions) and note creations (client id) the
// service makes that harmless, while saved links and uploads carry no idempotency key and are
// sent at least once.
TEST(KilledReplay, AKilledQueueLosesNoAcknowledgedWriteAndQueuesNoneTwice)
{
    for (quint32 seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        QTemporaryDir dir;
        const QString file = dir.filePath("ops.json");
        QProcess child;
        child.start(QStringLiteral(QUILLARY_KILLED_REPLAYER), {file, QString::number(seed)});
        ASSERT_TRUE(child.waitForStarted(10000));
        QRandomGenerator random(seed);
        const int killAfter = 1 + static_cast<int>(random.bounded(200));
        QByteArray out;
        while (out.count("ack ") < killAfter && child.waitForReadyRead(10000)) {
            out += child.readAllStandardOutput();
        }
        ASSERT_GE(out.count("ack "), killAfter) << child.readAllStandardError().constData();
        QThread::usleep(random.bounded(2000u));
        child.kill();
        ASSERT_TRUE(child.waitForFinished(10000));
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit);
        out += child.readAllStandardOutput();

        QSet<QString> acked;
        QSet<QString> done;
        QString lastDone;
        for (const QByteArray &line : out.split('\n')) {
            const QString text = QString::fromUtf8(line);
            if (text.startsWith("ack ")) {
                acked.insert(text.mid(4));
            } else if (text.startsWith("done ")) {
                lastDone = text.mid(5);
                done.insert(lastDone);
            }
        }

        const bool hadInFlight = QFile::exists(dir.filePath("ops-inflight.json"));
        OpQueue reloaded(file);
        EXPECT_FALSE(QFile::exists(reloaded.inFlightFilePath()));
        EXPECT_FALSE(QFile::exists(reloaded.undecodableFilePath()));
        QSet<QString> queued;
        int sentAgain = 0;
        for (const OpQueue::Op &op : reloaded.ops()) {
            const QString marker = markerOf(op);
            EXPECT_FALSE(queued.contains(marker)) << marker.toStdString() << " queued twice";
            queued.insert(marker);
            if (done.contains(marker)) {
                ++sentAgain;
                EXPECT_EQ(marker, lastDone) << "only the answer the kill interrupted may be sent again";
            }
            if (op.kind == Kind::uploadFile) {
                EXPECT_TRUE(OpQueue::readStagedUpload(op.payload.value("parked")).has_value()) << marker.toStdString();
            }
        }
        EXPECT_LE(sentAgain, 1);
        for (const QString &marker : std::as_const(acked)) {
            EXPECT_TRUE(queued.contains(marker) || done.contains(marker))
                << marker.toStdString() << " was acknowledged and is lost" << (hadInFlight ? " (a batch was in flight)" : "");
        }
        // The reloaded file reads back the same queue.
        OpQueue again(file);
        EXPECT_EQ(again.ops(), reloaded.ops());
    }
}
