// The chat page's widgets: a stored conversation of 200 turns opened as the switcher opens it
// (its stored messages read and decoded, the model's turns built) and painted once, a scroll
// step through it (the frame's time at the 95th percentile), and a 100 KB answer growing in the
// engine's 50 ms batches (the main thread's time per batch, reported at the 95th percentile).
#include "support/BenchSupport.h"

#include "chat/ChatClient.h"
#include "chat/ChatStreamError.h"
#include "chat/ChatModel.h"
#include "chat/ChatTurnColumn.h"
#include "chat/ChatTurnViews.h"
#include "chat/ChatWebSourceCards.h"

#include "api/APIClient.h"
#include "platform/Clock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace quillary;

namespace {

ChatModel::Turn benchAnswer(int n)
{
    ChatModel::Turn turn;
    turn.role = QStringLiteral("assistant");
    QString text = QStringLiteral("Here is what your library says about topic %1.\n\n").arg(n);
    while (text.size() < 2000)
        text += QStringLiteral("- **A saved item**: a sentence of the answer that cites it [1], and goes on a little. \n");
    turn.content = text;
    for (int i = 1; i <= 3; ++i) {
        ChatSource source;
        source.index = i;
        source.title = QStringLiteral("Saved item %1").arg(i);
        source.userItemId = QStringLiteral("item-%1").arg(i);
        turn.sources.append(source);
        turn.citedKb.insert(i);
    }
    for (int i = 0; i < 3; ++i) {
        ChatWebSource web;
        web.url = QStringLiteral("https://example.com/%1/%2").arg(n).arg(i);
        web.title = QStringLiteral("A page on the web");
        turn.webSources.append(web);
    }
    return turn;
}

ChatModel::Turn benchQuestion(int n)
{
    ChatModel::Turn turn;
    turn.role = QStringLiteral("user");
    turn.content = QStringLiteral("Question number %1 about the library?").arg(n);
    return turn;
}

// The 200 turns as the service stores them: the body a conversation's messages arrive in.
QByteArray storedConversationBody()
{
    QJsonArray messages;
    for (int i = 0; i < 100; ++i) {
        const ChatModel::Turn question = benchQuestion(i);
        messages.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("q%1").arg(i)},
                                    {QStringLiteral("role"), question.role},
                                    {QStringLiteral("content"), question.content}});
        const ChatModel::Turn answer = benchAnswer(i);
        QJsonArray kb;
        for (const ChatSource &source : answer.sources) {
            kb.append(QJsonObject{{QStringLiteral("index"), source.index},
                                  {QStringLiteral("title"), source.title},
                                  {QStringLiteral("user_item_id"), source.userItemId}});
        }
        QJsonArray web;
        for (const ChatWebSource &source : answer.webSources) {
            web.append(QJsonObject{{QStringLiteral("url"), source.url}, {QStringLiteral("title"), source.title}});
        }
        QJsonArray citations;
        for (const qint64 cited : answer.citedKb) {
            citations.append(QJsonObject{{QStringLiteral("document_index"), cited}});
        }
        messages.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("a%1").arg(i)},
                                    {QStringLiteral("role"), answer.role},
                                    {QStringLiteral("content"), answer.content},
                                    {QStringLiteral("sources"), QJsonObject{{QStringLiteral("kb"), kb},
                                                                            {QStringLiteral("web"), web},
                                                                            {QStringLiteral("register"), QStringLiteral("grounded")}}},
                                    {QStringLiteral("citations"), citations}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("messages"), messages}}).toJson(QJsonDocument::Compact);
}

// A client that answers a conversation's messages from the stored body, decoding it as the
// real client decodes the service's answer, and counts how often the body is read.
class StoredConversationClient : public ChatClient {
public:
    StoredConversationClient() : ChatClient(APIClient::shared()), m_body(storedConversationBody()) {}
    bool isOffline() const override { return false; }
    QCoro::Task<QList<StoredChatMessage>> conversationMessages(QString, CancelToken) override
    {
        ++reads;
        co_return decodeMessages(m_body);
    }
    QCoro::Task<QList<ChatAttachment>> fetchAttachments(QStringList ids, CancelToken) override
    {
        if (!ids.isEmpty())
            ++reads;
        co_return QList<ChatAttachment>();
    }
    QCoro::Task<ResearchRun> researchRun(QString, CancelToken) override
    {
        ++reads;
        throw ChatStreamError::http(404);
    }

    int reads = 0;

private:
    QByteArray m_body;
};

// The 200 turns as the page shows them: only the turns near the end get real views at first.
struct BenchTranscript {
    QScrollArea scroll;
    QWidget *content = new QWidget;
    QVBoxLayout *column = new QVBoxLayout(content);
    ChatTurnColumn *turns = nullptr;

    // The 200 turns given straight from memory.
    BenchTranscript()
    {
        build();
        QList<ChatModel::Turn> list;
        for (int i = 0; i < 100; ++i) {
            list.append(benchQuestion(i));
            list.append(benchAnswer(i));
        }
        turns->setTurns(list);
    }

    // The turns the model holds, given again each time they change, as the page gives them.
    explicit BenchTranscript(ChatModel &model)
    {
        build();
        QObject::connect(&model, &ChatModel::turnsChanged, turns, [this, &model] { turns->setTurns(model.turns()); });
    }

private:
    void build()
    {
        scroll.resize(1100, 800);
        scroll.setWidgetResizable(true);
        scroll.setWidget(content);
        ChatTranscriptScrollIndicator::install(&scroll);
        column->setContentsMargins(32, 92, 32, 32);
        turns = new ChatTurnColumn(
            &scroll,
            [](const ChatModel::Turn &turn) -> QWidget * {
                if (turn.role == QStringLiteral("user"))
                    return new ChatUserTurnView(turn);
                return new ChatAnswerTurnView(turn, nullptr);
            },
            [](QWidget *, const ChatModel::Turn &) {});
        column->addWidget(turns);
    }
};

// The same 200 turns with every view built up front: the same-run reference.
struct BenchEagerTranscript {
    QScrollArea scroll;
    QWidget *content = new QWidget;
    QVBoxLayout *column = new QVBoxLayout(content);

    BenchEagerTranscript()
    {
        scroll.resize(1100, 800);
        scroll.setWidgetResizable(true);
        scroll.setWidget(content);
        ChatTranscriptScrollIndicator::install(&scroll);
        column->setSpacing(18);
        column->setContentsMargins(32, 92, 32, 32);
        for (int i = 0; i < 100; ++i) {
            column->addWidget(new ChatUserTurnView(benchQuestion(i)));
            column->addWidget(new ChatAnswerTurnView(benchAnswer(i), nullptr));
        }
    }
};

// From building the 200 turn views to the first painted frame at the transcript's end.
template <typename Transcript>
void openAndPaint()
{
    Transcript transcript;
    transcript.scroll.show();
    QCoreApplication::processEvents();
    transcript.scroll.verticalScrollBar()->setValue(transcript.scroll.verticalScrollBar()->maximum());
    const QImage frame = transcript.scroll.grab().toImage();
    benchmark::DoNotOptimize(frame.constBits());
}

// From choosing a stored conversation of 200 turns in the switcher to its first painted frame
// at the end: the stored messages read and decoded, the model's turns built, the page's turn
// column given them, shown and painted. store_reads counts the reads one open makes.
void BM_ChatOpen200Turns(benchmark::State &state)
{
    StoredConversationClient client;
    Conversation conversation;
    conversation.id = QStringLiteral("conversation-1");
    int reads = 0;
    qsizetype shown = 0;
    for (auto _ : state) {
        client.reads = 0;
        ChatModel model(client, Clock::shared());
        BenchTranscript transcript(model);
        bench::await(model.openConversation(conversation));
        transcript.scroll.show();
        QCoreApplication::processEvents();
        transcript.scroll.verticalScrollBar()->setValue(transcript.scroll.verticalScrollBar()->maximum());
        const QImage frame = transcript.scroll.grab().toImage();
        benchmark::DoNotOptimize(frame.constBits());
        reads = client.reads;
        shown = model.turns().size();
    }
    if (shown != 200)
        state.SkipWithError("the stored conversation did not open with its 200 turns");
    state.counters["store_reads"] = reads;
}
BENCHMARK(BM_ChatOpen200Turns)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ChatOpen200TurnsAllBuilt(benchmark::State &state)
{
    for (auto _ : state)
        openAndPaint<BenchEagerTranscript>();
}
BENCHMARK(BM_ChatOpen200TurnsAllBuilt)->Unit(benchmark::kMillisecond)->Iterations(5);

// One scroll step of 120 px through the 200 turns, painted.
void BM_ChatScroll200Turns(benchmark::State &state)
{
    BenchTranscript transcript;
    transcript.scroll.show();
    QCoreApplication::processEvents();
    QScrollBar *bar = transcript.scroll.verticalScrollBar();
    // From the end upwards, as a reader goes back through the conversation: the page opens at
    // the end, and the reader starts once it is on screen.
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    // Painted into one image, as the window paints into its one backing store: a new image
    // each frame would time the system's handing out of fresh memory as well.
    QImage frame(transcript.scroll.size(), QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::black);
    double slowest = 0;
    std::vector<double> frames;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // One step from where the view is (rows settling above it may have moved it).
        int value = bar->value() - 120;
        if (value < 0)
            value = bar->maximum();
        bar->setValue(value);
        // What the event loop runs before the frame (rows settling their heights).
        QCoreApplication::processEvents();
        transcript.scroll.render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
        const double ms = timer.nsecsElapsed() / 1e6;
        frames.push_back(ms);
        slowest = std::max(slowest, ms);
    }
    std::sort(frames.begin(), frames.end());
    state.counters["p95_ms"] = frames[frames.size() * 95 / 100];
    state.counters["max_ms"] = slowest;
}
BENCHMARK(BM_ChatScroll200Turns)->Unit(benchmark::kMillisecond)->Iterations(100);

// A 100 KB answer arriving in batches of what 50 ms of a fast stream brings (about 1 KB).
void BM_ChatStream100KB(benchmark::State &state)
{
    for (auto _ : state) {
        ChatModel::Turn turn;
        turn.role = QStringLiteral("assistant");
        turn.streaming = true;
        // In a scrolling transcript that follows the end, as on the page.
        QScrollArea scroll;
        scroll.resize(1100, 800);
        scroll.setWidgetResizable(true);
        ChatTranscriptScrollIndicator::install(&scroll);
        auto *viewPtr = new ChatAnswerTurnView(turn, nullptr);
        ChatAnswerTurnView &view = *viewPtr;
        scroll.setWidget(viewPtr);
        scroll.show();
        QCoreApplication::processEvents();
        std::vector<double> batches;
        std::vector<double> setTurnMs;
        const QString piece = QStringLiteral("A line of the streamed answer with **some** Markdown, growing [1]. ");
        while (turn.content.size() < 100 * 1024) {
            for (int i = 0; i < 15; ++i)
                turn.content += piece;
            turn.content += QStringLiteral("\n\n");
            QElapsedTimer timer;
            timer.start();
            view.setTurn(turn);
            setTurnMs.push_back(timer.nsecsElapsed() / 1e6);
            QCoreApplication::processEvents();
            scroll.verticalScrollBar()->setValue(scroll.verticalScrollBar()->maximum());
            QCoreApplication::processEvents();
            batches.push_back(timer.nsecsElapsed() / 1e6);
        }
        std::sort(batches.begin(), batches.end());
        state.counters["p95_ms"] = batches[batches.size() * 95 / 100];
        state.counters["max_ms"] = batches.back();
        state.counters["batches"] = static_cast<double>(batches.size());
        std::sort(setTurnMs.begin(), setTurnMs.end());
        state.counters["p95_update_ms"] = setTurnMs[setTurnMs.size() * 95 / 100];
    }
}
BENCHMARK(BM_ChatStream100KB)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    quillary::bench::registerAnchor();
    return quillary::bench::runBenchmarks(argc, argv);
}
