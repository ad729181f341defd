// The chat's streamed answers: one "data: " line from the development service to the delta the
// chat model applied; a long answer of many small deltas applied in 50 ms batches; and the
// decoding of a long stored conversation.
#include "support/BenchApi.h"
#include "support/BenchSupport.h"

#include "chat/ChatClient.h"
#include "chat/ChatModel.h"

#include "api/APIClient.h"
#include "devservice/DevService.h"
#include "devservice/HttpExchange.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

using namespace quillary;
using quillary::bench::BenchApi;

namespace {

// A chat client whose answer stream stays open until it is cancelled, so the model keeps a
// streaming answer turn for the deltas the benchmark hands it.
class OpenStreamClient : public ChatClient {
public:
    OpenStreamClient(APIClient &api, Clock &clock) : ChatClient(api), m_clock(clock) {}
    bool isOffline() const override { return false; }
    QCoro::Task<void> eventStream(QString, QJsonObject, EventHandler, CancelToken cancel) override
    {
        // The sleep is 86,400,000 ms on the injected clock. The long-answer benchmark moves that
        // clock 10,000 ms per iteration, so the sleep does not run out within one answer;
        // cancelling the token is what ends it.
        co_await m_clock.sleep(24LL * 3600 * 1000, cancel);
    }
    // Answers at once with an empty list, so a model that asks for its conversations causes no
    // request that would disturb the timing.
    QCoro::Task<QList<Conversation>> listConversations(QueryItems, CancelToken) override { co_return QList<Conversation>(); }

private:
    // Held by reference, so the clock must outlive the client; both benchmarks declare it first.
    Clock &m_clock;
};

// The index is taken modulo 1000 and padded to three digits, so 7 gives "word007 " and 1234 gives
// "word234 ". Lines thus have the same length and timings stay comparable. The blank line at the
// end closes the event.
QByteArray deltaLine(int i)
{
    return "data: " + QJsonDocument(QJsonObject{{QStringLiteral("kind"), QStringLiteral("delta")},
                                                 {QStringLiteral("text"), QStringLiteral("word%1 ").arg(i % 1000, 3, 10, QLatin1Char('0'))}})
                          .toJson(QJsonDocument::Compact)
        + "\n\n";
}

void BM_DataLineToAppliedDelta(benchmark::State &state)
{
    dev::DevService service;
    std::shared_ptr<dev::HttpExchange> open;
    if (!bench::startWithOpenStream(state, service, "POST", QStringLiteral("/bench/answer"), open)) {
        return;
    }
    // Nothing here advances this clock, so time stands still for the model and the idle stream,
    // while the API runs on the shared clock.
    ManualClock modelClock;
    BenchApi bench(service.baseUrl(), Clock::shared());
    OpenStreamClient idle(bench.api, modelClock);
    ChatModel model(idle, modelClock);
    // Must come before the first delta, because it opens the answer turn that the deltas are added
    // to.
    model.send(QStringLiteral("question"));

    ChatClient client(bench.api);
    int applied = 0;
    // Two clients share the work: the idle one keeps the model's turn open, while this one reads
    // the real HTTP stream and passes its events on. The count rises after the model has returned,
    // so a higher count means the event has been applied.
    QCoro::Task<void> stream = client.eventStream(QStringLiteral("/bench/answer"), QJsonObject{},
                                                  [&model, &applied](const ChatEvent &event) {
                                                      model.applyStreamEvent(event);
                                                      ++applied;
                                                  });
    // The request goes out and is accepted through the event loop, so the loop has to run until
    // the exchange is set; it is dereferenced just below.
    while (!open) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    bench::measureFrameToEffect(state, *open, applied, deltaLine);
    // Everything the stream uses stays until it has ended.
    open->end();
    // Waits for the stream to finish, which it can do because the exchange was ended first.
    bench::await(std::move(stream));
    model.newConversation();
    // The first pass runs what the new conversation queued, the second what that work queued in
    // turn, while the model, its client and its clock still exist.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}
// The iterations feed one answer that keeps growing, so a fixed count keeps its final size the
// same from run to run.
BENCHMARK(BM_DataLineToAppliedDelta)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

// 100 KB in 10,000 deltas, one every millisecond of virtual time: the work the model does on
// the main thread, and how often it tells its views that the turns changed.
void BM_LongAnswerInSmallDeltas(benchmark::State &state)
{
    ManualClock clock;
    BenchApi bench(QUrl(QStringLiteral("http://127.0.0.1:9")), clock);
    OpenStreamClient idle(bench.api, clock);
    ChatModel model(idle, clock);
    const QString piece = QStringLiteral("abcdefghi ");
    int signals = 0;
    QObject::connect(&model, &ChatModel::turnsChanged, [&signals] { ++signals; });
    int maxSignals = 0;
    qsizetype answerSize = 0;
    for (auto _ : state) {
        state.PauseTiming();
        model.newConversation();
        model.send(QStringLiteral("question"));
        // Reset after the send, so signals from the setup are not counted as batches.
        signals = 0;
        state.ResumeTiming();
        for (int i = 0; i < 10'000; ++i) {
            model.applyStreamEvent(ChatEvent::delta(piece));
            // Moves virtual time without waiting; with a 50 ms delay, about 50 deltas share a
            // batch.
            clock.advance(1);
        }
        // The last deltas may still be waiting for their delay; without this the answer could be
        // read short.
        model.flushPendingDelta();
        state.PauseTiming();
        maxSignals = std::max(maxSignals, signals);
        answerSize = model.turns().last().content.size();
        state.ResumeTiming();
    }
    state.counters["turn_signals"] = maxSignals;
    // With a 50 ms delay this is 10,000 / 50 + 1 = 201, the extra one being for the final flush.
    // It is reported beside turn_signals for comparison and is not enforced here.
    state.counters["batches_allowed"] = 10'000 / ChatModel::kFlushDelayMs + 1;
    state.counters["answer_chars"] = static_cast<double>(answerSize);
    model.newConversation();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}
BENCHMARK(BM_LongAnswerInSmallDeltas)->Unit(benchmark::kMillisecond);

QByteArray storedConversation(int count)
{
    QJsonArray messages;
    for (int i = 0; i < count; ++i) {
        QJsonObject message{{QStringLiteral("id"), QStringLiteral("m%1").arg(i)},
                            {QStringLiteral("role"), i % 2 ? QStringLiteral("assistant") : QStringLiteral("user")},
                            {QStringLiteral("content"), QString(400, QLatin1Char('x')) + QString::number(i)}};
        // Odd messages are the assistant's, so a count of 1000 gives 500 answers, each with three
        // kb sources, one web source and two citations.
        if (i % 2) {
            QJsonArray kb;
            for (int s = 1; s <= 3; ++s) {
                kb.append(QJsonObject{{QStringLiteral("index"), s}, {QStringLiteral("title"), QStringLiteral("Source %1").arg(s)},
                                      {QStringLiteral("user_item_id"), QStringLiteral("item-%1").arg(s)}});
            }
            message.insert(QStringLiteral("sources"), QJsonObject{{QStringLiteral("kb"), kb}, {QStringLiteral("register"), QStringLiteral("grounded")},
                                                                  {QStringLiteral("web"), QJsonArray{QJsonObject{{QStringLiteral("url"), QStringLiteral("https://example.org/%1").arg(i)}}}}});
            message.insert(QStringLiteral("citations"), QJsonArray{QJsonObject{{QStringLiteral("document_index"), 1}}, QJsonObject{{QStringLiteral("document_index"), 2}}});
        }
        messages.append(message);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("messages"), messages}}).toJson(QJsonDocument::Compact);
}

void BM_DecodeThousandStoredMessages(benchmark::State &state)
{
    const QByteArray body = storedConversation(1000);
    for (auto _ : state) {
        QList<StoredChatMessage> messages = ChatClient::decodeMessages(body);
        // The list is destroyed inside the loop, so freeing it is part of the measured time.
        benchmark::DoNotOptimize(messages);
    }
    state.counters["body_kb"] = body.size() / 1024.0;
}
BENCHMARK(BM_DecodeThousandStoredMessages)->Unit(benchmark::kMillisecond);

// The anchor of the decode above, in the same run: a bare parse of the same bytes into a document.
void BM_DecodeThousandStoredMessagesAnchor(benchmark::State &state)
{
    // Keep this count equal to the decode benchmark's, or the two times no longer compare.
    const QByteArray body = storedConversation(1000);
    for (auto _ : state) {
        QJsonDocument document = QJsonDocument::fromJson(body);
        benchmark::DoNotOptimize(document);
    }
}
BENCHMARK(BM_DecodeThousandStoredMessagesAnchor)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    quillary::bench::registerAnchor();
    return quillary::bench::runBenchmarks(argc, argv);
}
