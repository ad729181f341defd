// Capture's three costs: a pasted list of 500 links turned into rows and laid out in the save
// bar; a bulk run against the development service in-process, three links in flight (time
// per link); and opening the quick-capture panel window, the first time in a process and again.
#include "support/BenchSupport.h"

#include "api/APIClient.h"
#include "api/CookieJar.h"
#include "capture/SaveBar.h"
#include "capture/QuickCaptureModel.h"
#include "capture/QuickCaptureView.h"
#include "devservice/DevService.h"
#include "platform/BundleInfo.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QElapsedTimer>
#include <QProcess>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

using namespace quillary;

namespace {

QString benchLinks(int count, int round)
{
    QStringList links;
    for (int i = 0; i < count; ++i) {
        links << QStringLiteral("https://example.com/round-%1/article-%2").arg(round).arg(i);
    }
    return links.join(u'\n');
}

// A sender that never answers: the rows are only parsed and shown.
class SilentSender : public SaveBarSender {
public:
    QCoro::Task<std::optional<QString>> analyzeURL(QString, bool) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> uploadFile(QString, QString, QString, bool) override { co_return std::nullopt; }
    QCoro::Task<void> addItemToFolders(QString, QString) override { co_return; }
};

void BulkListParsedAndShown(benchmark::State &state)
{
    ManualClock clock;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto bar = std::make_unique<SaveBar>(nullptr, clock, std::make_shared<SilentSender>());
        bar->resize(780, 420);
        bar->show();
        QCoreApplication::processEvents();
        const QString text = benchLinks(static_cast<int>(state.range(0)), round++);
        state.ResumeTiming();
        bar->state().pasteCommand(text);
        bar->layout()->activate();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(bar->state().bulkRows().size());
        state.PauseTiming();
        bar.reset();
        state.ResumeTiming();
    }
}

void BulkRunAgainstTheService(benchmark::State &state)
{
    dev::DevService service;
    if (!service.start(0)) {
        state.SkipWithError("the development service did not start");
        return;
    }
    BundleInfo bundle(QVariantMap{{BundleInfo::kBaseURL, service.baseUrl().toString()},
                                  {BundleInfo::kShortVersion, QStringLiteral("1.0")},
                                  {BundleInfo::kBuild, QStringLiteral("1")}});
    QTemporaryDir jarDir;
    QNetworkAccessManager manager;
    auto *jar = new CookieJar(jarDir.filePath(QStringLiteral("jar")));
    manager.setCookieJar(jar);
    NotificationBus bus;
    APIClient client(&manager, jar, &bus, &bundle, &Clock::shared());
    bench::await(client.signIn(service.options().demoEmail, service.options().demoPassword));

    const int links = static_cast<int>(state.range(0));
    int round = 0;
    double seconds = 0;
    for (auto _ : state) {
        SaveBarModel bar(nullptr, Clock::shared(), std::make_shared<APISaveBarSender>(client));
        bar.pasteCommand(benchLinks(links, round++));
        const auto start = std::chrono::steady_clock::now();
        QList<QUuid> queue;
        for (const auto &row : bar.bulkRows()) {
            queue << row.id;
        }
        bench::await(bar.runBulk(queue, false, std::nullopt));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (bar.bulkSummary() && bar.bulkSummary()->failed > 0) {
            state.SkipWithError("rows failed");
            return;
        }
    }
    state.counters["ms_per_link"] = seconds * 1000.0 / (static_cast<double>(links) * round);
}

// A main-window side with five recent items and nothing to fetch.
class BenchHost : public QuickCaptureHost {
public:
    bool present() const override { return true; }
    std::optional<QString> sessionTag() const override { return QStringLiteral("session-1"); }
    std::optional<LibraryItem> item(const QString &) const override { return std::nullopt; }
    QueueSnapshot queueSnapshot() const override { return {}; }
    std::optional<TranscriptionMinutes> minutes() const override
    {
        return TranscriptionMinutes{12, 60, std::nullopt, TranscriptionMinutes::Window::month};
    }
    QCoro::Task<AnalyzedLink> analyzeCapturedLink(QString, bool) override { co_return AnalyzedLink{QStringLiteral("item"), false}; }
    QCoro::Task<LocalUploadResult> uploadCapturedFile(QUrl) override { co_return LocalUploadResult::failed(QString()); }
    QCoro::Task<std::optional<QString>> saveQuickNote(QString) override { co_return QStringLiteral("note"); }
    QCoro::Task<void> reloadAfterCapture() override { co_return; }
    QCoro::Task<std::optional<LibraryItem>> fetchItem(QString) override { co_return std::nullopt; }
    void replaceItem(const LibraryItem &) override {}
    void openFromQuickCapture(QuickCaptureDestination) override {}
    void openItem(const QString &) override {}
    void openSettings() override {}
    void openMainWindow() override {}
};

class BenchLogin : public LoginItemControlling {
public:
    bool isEnabled() const override { return false; }
    bool needsApproval() const override { return false; }
    void setEnabled(bool) override {}
    void openSettings() override {}
};

// The model with five recent items, as the panel finds it.
void fillQuickCaptureRecents(QuickCaptureModel &model)
{
    for (int i = 0; i < QuickCaptureModel::kMaxRecents; ++i) {
        QuickCaptureRecent recent;
        recent.id = QUuid::createUuid();
        recent.label = QStringLiteral("example.com/recent-%1").arg(i);
        recent.phase = QuickCaptureRecent::Phase::queued;
        recent.link = QStringLiteral("https://example.com/recent-%1").arg(i);
        model.insertRecent(recent);
    }
}

// One opening from the tray: the panel window and its view are made, the model prepares for
// showing (refresh, login state, clipboard suggestion) and the window is shown.
std::unique_ptr<QWidget> openQuickCapturePanel(QuickCaptureModel &model)
{
    auto panel = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    panel->setAttribute(Qt::WA_TranslucentBackground);
    auto *layout = new QVBoxLayout(panel.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(new QuickCaptureView(&model, [] {}, [] {}, panel.get()));
    model.panelWillShow(QStringLiteral("https://example.com/from-the-clipboard"));
    panel->show();
    QCoreApplication::processEvents();
    return panel;
}

constexpr char kFirstOpenProbeArg[] = "--quick-capture-first-open";

// The probe's process: the first opening in a process that has shown nothing yet (fonts,
// styles and the panel's code are all cold), timed and printed in milliseconds.
int quickCaptureFirstOpenProbe()
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.ini")));
    QuickCaptureModel model(std::make_shared<BenchHost>(), QuickCapturePreferences(defaults), std::make_shared<BenchLogin>());
    fillQuickCaptureRecents(model);
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<QWidget> panel = openQuickCapturePanel(model);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    benchmark::DoNotOptimize(panel->height());
    std::printf("%f\n", ms);
    return 0;
}

// The first opening, each in a fresh process of this program (the probe above); the time is
// the median of the samples, min_ms their minimum.
void QuickCapturePanelFirstOpen(benchmark::State &state)
{
    const int samples = bench::shortRun() ? 1 : 5;
    std::vector<double> ms;
    for (auto _ : state) {
        for (int i = 0; i < samples; ++i) {
            QProcess probe;
            probe.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kFirstOpenProbeArg)});
            bool ok = false;
            const double value = probe.waitForFinished(60000) && probe.exitCode() == 0
                ? probe.readAllStandardOutput().trimmed().toDouble(&ok)
                : 0;
            if (!ok) {
                state.SkipWithError("the first-open probe failed");
                return;
            }
            ms.push_back(value);
        }
        std::sort(ms.begin(), ms.end());
        state.SetIterationTime(ms[ms.size() / 2] / 1000.0);
    }
    state.counters["min_ms"] = ms.front();
}

// Opening the panel again in a process that has shown it before: a new panel window and view
// each time, on a warm process.
void QuickCapturePanelReopen(benchmark::State &state)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.ini")));
    QuickCaptureModel model(std::make_shared<BenchHost>(), QuickCapturePreferences(defaults), std::make_shared<BenchLogin>());
    fillQuickCaptureRecents(model);
    openQuickCapturePanel(model).reset();
    model.setText(QString());
    for (auto _ : state) {
        std::unique_ptr<QWidget> panel = openQuickCapturePanel(model);
        benchmark::DoNotOptimize(panel->height());
        state.PauseTiming();
        model.setText(QString());
        panel.reset();
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BulkListParsedAndShown)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BulkRunAgainstTheService)->Arg(bench::size(60, 6))->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(QuickCapturePanelFirstOpen)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(QuickCapturePanelReopen)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // A private home: the settings and caches stay out of the user's.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
    // Windows are made offscreen unless a display is asked for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], kFirstOpenProbeArg) == 0) {
        return quickCaptureFirstOpenProbe();
    }
    return bench::runBenchmarks(argc, argv);
}
