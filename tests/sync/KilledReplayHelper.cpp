// The process the kill runs kill. Signs in to the service at QUILLARY_BASE_URL, then queues
// the script's writes one by one from a given step on, as a user would, while replays send the
// queue through the real sender, until every write is queued and the queue holds nothing it
// could still send. Its queue lives in its data home, so the next process picks it up.
// Every line goes out unbuffered, in one write:
//   "found <marker>"       a saved link or text found queued at the start;
//   "ack <n>"              step n is queued;
//   "send <marker>"        the sender starts a write;
//   "done <marker>"        the service answered it with success;
//   "fail <kind> <marker>" it failed (kind "transport", "api" or "other");
//   "left <kind> <key> <blocked>"  an operation still queued at the end;
//   "end"                  all went through.
// Arguments: seed, script length, first step, e-mail, password.
#include "KilledReplayScript.h"

#include "api/APIClient.h"
#include "api/APIError.h"
#include "api/TransportError.h"
#include "sync/APIOpSender.h"
#include "sync/OpReplay.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTimer>

#include <cstdio>

#include <QCoroTimer>

#include <unistd.h>

using namespace quillary;
using Kind = OpQueue::Kind;

namespace {

void say(const QByteArray &line)
{
    const QByteArray whole = line + '\n';
    // One write per line, so a kill never leaves half a line that reads as another.
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, whole.constData(), static_cast<size_t>(whole.size()));
}

QByteArray failureKind(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TransportError &) {
        return "transport";
    } catch (const APIError &) {
        return "api";
    } catch (...) {
        return "other";
    }
}

// The real sender, with each write's start and outcome told on stdout.
class TellingSender : public OpSender {
public:
    explicit TellingSender(APIClient &client) : m_real(client) {}

    QCoro::Task<void> setItemPinned(QString itemId, bool pinned) override
    {
        return told("pin:" + itemId, m_real.setItemPinned(itemId, pinned));
    }
    QCoro::Task<void> deleteItem(QString itemId, bool permanent, std::optional<QString> operationId) override
    {
        return told("delete:" + itemId, m_real.deleteItem(itemId, permanent, operationId));
    }
    QCoro::Task<void> addItemToFolders(QString itemId, QString folderId) override
    {
        return told("folder:" + itemId, m_real.addItemToFolders(itemId, folderId));
    }
    QCoro::Task<void> analyzeURL(QString url, bool adapt) override { return told(url, m_real.analyzeURL(url, adapt)); }
    QCoro::Task<void> analyzeText(QString text, bool adapt) override { return told(text, m_real.analyzeText(text, adapt)); }
    QCoro::Task<void> saveItemOutput(QString itemId, QString outputId, QString markdown, QDateTime editedAt) override
    {
        return told("output:" + outputId, m_real.saveItemOutput(itemId, outputId, markdown, editedAt));
    }
    QCoro::Task<void> saveNote(QString noteId, QString markdown, QDateTime editedAt) override
    {
        return told("note:" + noteId, m_real.saveNote(noteId, markdown, editedAt));
    }
    QCoro::Task<void> renameItem(QString itemId, QString title) override
    {
        return told("title:" + itemId, m_real.renameItem(itemId, title));
    }
    QCoro::Task<QString> createItemNote(QString itemId, QString markdown, std::optional<QString> clientId) override
    {
        // Not in the script.
        return m_real.createItemNote(itemId, markdown, clientId);
    }
    QCoro::Task<void> createNote(std::optional<QString> folderId, std::optional<QString> noteId) override
    {
        return told("created:" + noteId.value_or(QString()), m_real.createNote(folderId, noteId));
    }
    QCoro::Task<void> uploadVoiceNote(UploadBody body, std::optional<QString> title, bool adapt, std::optional<QString> localId) override
    {
        // Not in the script.
        return m_real.uploadVoiceNote(std::move(body), title, adapt, localId);
    }
    QCoro::Task<void> uploadFile(UploadBody body, QString fileName, QString mime, bool adapt, std::optional<QString> localId) override
    {
        // Not in the script.
        return m_real.uploadFile(std::move(body), fileName, mime, adapt, localId);
    }

private:
    static QCoro::Task<void> told(QString marker, QCoro::Task<void> call)
    {
        const QByteArray name = marker.toUtf8();
        say("send " + name);
        try {
            co_await std::move(call);
        } catch (...) {
            say("fail " + failureKind(std::current_exception()) + ' ' + name);
            throw;
        }
        say("done " + name);
    }

    APIOpSender m_real;
};

QCoro::Task<void> pause(int ms)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await qCoro(timer).waitForTimeout();
}

QCoro::Task<void> signIn(QString email, QString password)
{
    for (int attempt = 0;; ++attempt) {
        // Said now and then only: the error output is read when the process has ended, and a
        // full pipe would stop the process.
        const bool tell = attempt % 500 == 0;
        try {
            co_await APIClient::shared().signIn(email, password);
            co_return;
        } catch (const std::exception &error) {
            // The service may be answering with an injected fault: try again, and say so on the
            // error output for the reader of a test that timed out.
            if (tell) {
                std::fprintf(stderr, "sign-in failed: %s\n", error.what());
            }
        } catch (...) {
            if (tell) {
                std::fprintf(stderr, "sign-in failed\n");
            }
        }
        co_await pause(2);
    }
}

bool anythingToSend(const OpQueue &queue)
{
    return std::any_of(queue.ops().cbegin(), queue.ops().cend(), [](const OpQueue::Op &op) { return OpQueue::isSendable(op, true); });
}

// The step's write is queued already: the process before was killed after queueing it and
// before saying so.
bool isQueued(const OpQueue &queue, const killtest::Step &step)
{
    return std::any_of(queue.ops().cbegin(), queue.ops().cend(),
                       [&step](const OpQueue::Op &op) { return op.kind == step.kind && op.key == step.key && op.payload == step.payload; });
}

QCoro::Task<void> run(QList<killtest::Step> script, int first, QString email, QString password, quint32 seed)
{
    co_await signIn(email, password);
    OpQueue &queue = OpQueue::shared();
    // What this process found queued, for the reader of a failure.
    for (const OpQueue::Op &op : queue.ops()) {
        if (killtest::isSaved(op.kind)) {
            say("found " + killtest::savedContent({op.kind, op.key, op.payload}).toUtf8());
        }
    }
    TellingSender sender(APIClient::shared());
    QRandomGenerator random(seed ^ static_cast<quint32>(first) ^ 0x5eedu);

    // Decided before any replay runs: a run takes saved links and texts out of the queue while
    // it sends them.
    const bool firstQueued = first < script.size() && isQueued(queue, script.at(first));
    int next = first;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (next >= script.size()) {
            user.stop();
            return;
        }
        const killtest::Step &step = script.at(next);
        if (next != first || !firstQueued) {
            queue.enqueue(step.kind, step.key, step.payload);
        }
        say("ack " + QByteArray::number(next));
        ++next;
        user.start(static_cast<int>(random.bounded(3)));
    });
    user.setSingleShot(true);
    user.start(0);

    while (next < script.size() || anythingToSend(queue)) {
        if (anythingToSend(queue)) {
            co_await OpReplay::replay(queue, sender, nullptr, true);
        }
        co_await pause(static_cast<int>(random.bounded(2)));
    }
    for (const OpQueue::Op &op : queue.ops()) {
        say("left " + OpQueue::Op::kindName(op.kind).toUtf8() + ' ' + op.key.value_or(QString()).toUtf8() + ' '
            + op.blocked.value_or(QString()).toUtf8());
    }
    say("end");
}

// Started from main with values only: a coroutine started from a capturing lambda would read the
// lambda's captures after the temporary closure is gone.
QCoro::Task<void> runThenQuit(QList<killtest::Step> script, int first, QString email, QString password, quint32 seed, bool *finished)
{
    co_await run(std::move(script), first, std::move(email), std::move(password), seed);
    *finished = true;
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 6) {
        return 2;
    }
    const quint32 seed = QString::fromLocal8Bit(argv[1]).toUInt();
    const int length = QString::fromLocal8Bit(argv[2]).toInt();
    const int first = QString::fromLocal8Bit(argv[3]).toInt();
    OpQueue &queue = OpQueue::shared();
    // Replays are started here, not by the queue's retry timer.
    queue.setAutoRetry(false);
    queue.resume();
    bool finished = false;
    QCoro::Task<void> running =
        runThenQuit(killtest::makeScript(seed, length), first, QString::fromLocal8Bit(argv[4]), QString::fromLocal8Bit(argv[5]), seed, &finished);
    if (!finished) {
        app.exec();
    }
    return 0;
}
