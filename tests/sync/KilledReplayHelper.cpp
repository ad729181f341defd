// Queues writes of every kind one by one and replays them against a sender that answers after
// a short random wait, so sends are on the wire while new writes are queued. It never stops by
// itself: the test kills it with SIGKILL. Every line goes out unbuffered:
//   "ack <marker>"   the enqueue of that write returned;
//   "done <marker>"  the sender answered that write with success.
// Arguments: the queue file, the seed.
#include "sync/OpReplay.h"
#include "sync/OpSender.h"

#include "store/OpQueue.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTimer>

#include <QCoroTimer>

#include <unistd.h>

using namespace quillary;
using Kind = OpQueue::Kind;

namespace {

void say(const char *what, const QString &marker)
{
    const QByteArray line = QByteArray(what) + ' ' + marker.toUtf8() + '\n';
    // One write per line, so a kill never leaves half a line that reads as another.
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, line.constData(), static_cast<size_t>(line.size()));
}

class WaitingSender : public OpSender {
public:
    explicit WaitingSender(quint32 seed) : m_random(seed) {}

    QCoro::Task<void> setItemPinned(QString itemId, bool) override { return answer(itemId); }
    QCoro::Task<void> deleteItem(QString itemId, bool, std::optional<QString>) override { return answer(itemId); }
    QCoro::Task<void> addItemToFolders(QString itemId, QString) override { return answer(itemId); }
    QCoro::Task<void> analyzeURL(QString url, bool) override { return answer(url); }
    QCoro::Task<void> analyzeText(QString text, bool) override { return answer(text); }
    QCoro::Task<void> saveItemOutput(QString, QString outputId, QString, QDateTime) override { return answer(outputId); }
    QCoro::Task<void> saveNote(QString noteId, QString, QDateTime) override { return answer(noteId); }
    QCoro::Task<void> renameItem(QString itemId, QString) override { return answer(itemId); }
    QCoro::Task<QString> createItemNote(QString itemId, QString, std::optional<QString> clientId) override
    {
        QCoro::Task<void> wait = answer(itemId);
        co_await std::move(wait);
        QString id = clientId.value_or(itemId);
        co_return id;
    }
    QCoro::Task<void> createNote(std::optional<QString>, std::optional<QString> noteId) override
    {
        return answer(QStringLiteral("create-") + noteId.value_or(QString()));
    }
    QCoro::Task<void> uploadVoiceNote(UploadBody, std::optional<QString>, bool, std::optional<QString> localId) override
    {
        return answer(localId.value_or(QString()));
    }
    QCoro::Task<void> uploadFile(UploadBody, QString fileName, QString, bool, std::optional<QString>) override
    {
        return answer(fileName);
    }

private:
    QCoro::Task<void> answer(QString marker)
    {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(static_cast<int>(m_random.bounded(3)));
        co_await qCoro(timer).waitForTimeout();
        say("done", marker);
    }

    QRandomGenerator m_random;
};

// The write number n of the run, of a kind picked by the random source; its marker is the id
// the sender is given, unique per write.
void enqueueOne(OpQueue &queue, int n, QRandomGenerator &random)
{
    const QString id = QStringLiteral("w%1").arg(n);
    QString marker = id;
    switch (random.bounded(8)) {
    case 0:
        queue.enqueue(Kind::pin, OpQueue::pinKey(id), {{"itemId", id}, {"pinned", "1"}});
        break;
    case 1:
        queue.enqueue(Kind::deleteItem, OpQueue::deleteKey(id), {{"itemId", id}, {"permanent", "0"}, {"operationId", id}});
        break;
    case 2:
        queue.enqueue(Kind::moveFolder, OpQueue::folderKey(id), {{"itemId", id}, {"folderId", "f"}});
        break;
    case 3:
        queue.enqueue(Kind::saveUrl, std::nullopt, {{"url", id}, {"adapt", "0"}});
        break;
    case 4:
        queue.enqueue(Kind::editNote, OpQueue::noteKey(id), {{"noteId", id}, {"markdown", QString(200, 'x')}, {"finalize", "1"}});
        break;
    case 5:
        queue.enqueue(Kind::editTitle, OpQueue::titleKey(id), {{"itemId", id}, {"title", "A title"}});
        break;
    case 6:
        queue.enqueue(Kind::createNote, OpQueue::createNoteKey(id), {{"noteId", id}});
        marker = QStringLiteral("create-") + id;
        break;
    default:
        if (!queue.enqueueUpload(QByteArray("recorded bytes"), id, QStringLiteral("audio/mp4"), false)) {
            return; // nothing staged, nothing queued
        }
        break;
    }
    say("ack", marker);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        return 2;
    }
    const quint32 seed = QString::fromLocal8Bit(argv[2]).toUInt();
    OpQueue queue(QString::fromLocal8Bit(argv[1]));
    queue.setStore(nullptr);
    WaitingSender sender(seed);
    QRandomGenerator random(seed ^ 0x5eedu);
    int n = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        enqueueOne(queue, ++n, random);
        if (!queue.replaying() && random.bounded(4) == 0) {
            // Runs on by itself; the queue marks it replaying until it ends.
            QCoro::Task<void> run = OpReplay::replay(queue, sender, nullptr, random.bounded(2) == 0);
            Q_UNUSED(run);
        }
    });
    tick.start(0);
    return app.exec();
}
