// Sign-up drafts are saved on every keystroke of the sign-up pages, on the main thread; the
// e-mail verification gate runs before a signed-in start-up paints anything.
#include "support/BenchSupport.h"
#include "support/BenchApi.h"

#include "app/model/NativeSignupDraftStore.h"
#include "app/model/NativeSignupSessionGate.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSaveFile>
#include <QTemporaryDir>

#include <vector>

using namespace quillary;

namespace {

// The samples come in by value, so sorting leaves the caller's list in the order it was measured.
// The index is share times the count, cut to a whole number and capped at the last element: with
// 2,000 samples, 0.95 picks index 1900, and 1.0 would give 2000, which the cap turns into 1999,
// the largest sample.
double percentile(std::vector<double> values, double share)
{
    // With no samples, size() - 1 would wrap round to a huge unsigned number and the index below
    // would read past the end.
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(share * static_cast<double>(values.size())))];
}

// Expects milliseconds and runs after the timing loop, so the three sorts cost the measurement
// nothing.
void report(benchmark::State &state, const std::vector<double> &ms)
{
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p95_ms"] = percentile(ms, 0.95);
    state.counters["max_ms"] = percentile(ms, 1.0);
}

// A draft as full as the questionnaire makes it.
NativeSignupDraftV2 fullDraft(const QDateTime &now)
{
    NativeSignupDraftV2 draft = NativeSignupDraftV2::fresh(now);
    draft.accountID = QUuid::createUuid();
    // The emoji is three code points held together by a zero-width joiner, so the encoded name
    // goes beyond plain ASCII.
    draft.progress.name = QStringLiteral("Ada Lovelace 👩‍💻");
    draft.progress.roles = {OnboardingProgress::Role::student, OnboardingProgress::Role::builder};
    draft.progress.goals = {OnboardingProgressV2::Goal::learn, OnboardingProgressV2::Goal::create};
    draft.progress.timeLoss = {OnboardingProgressV2::TimeLoss::lectures, OnboardingProgressV2::TimeLoss::research};
    draft.progress.concerns = {OnboardingProgressV2::Concern::privacy};
    draft.progress.revision = 12;
    draft.progress.step = OnboardingProgressV2::Step::personal;
    draft.introduced = true;
    return draft;
}

// One save: the limits, the owner-only folder, the atomic write and its mode, the prune of the
// archives (a few kept in the folder, as after some sign-outs).
void BM_DraftSaveV2(benchmark::State &state)
{
    QTemporaryDir dir;
    // Nothing here creates the Signup folder; the first save starts without it, in the untimed
    // set-up below.
    const QString folder = dir.filePath(QStringLiteral("Signup"));
    const NativeSignupDraftStoreV2 store{folder + QStringLiteral("/draft-v2.json")};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    NativeSignupDraftV2 draft = fullDraft(now);
    // Each round saves before it archives, so there is a draft in place to archive every time.
    for (int i = 0; i < 5; ++i) {
        store.save(draft, now);
        store.archiveSignedOut(now);
    }
    std::vector<double> ms;
    int typed = 0;
    for (auto _ : state) {
        // A keystroke changes the name.
        draft.progress.name = QStringLiteral("Ada Lovelace %1").arg(typed++ % 100);
        QElapsedTimer timer;
        timer.start();
        store.save(draft, now);
        // Nanoseconds to milliseconds for the percentiles, then to seconds for the library:
        // 2,500,000 ns is kept as 2.5 and reported as 0.0025.
        const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        ms.push_back(elapsed);
        // The benchmark is registered with manual time, so this value is the only time the library
        // counts. Each pass has to set it, and the name change above stays out of the figure.
        state.SetIterationTime(elapsed / 1000.0);
    }
    report(state, ms);
}

// Saves one unchanged draft over and over with no archives beside it, so its figures cover less
// work than BM_DraftSaveV2's.
void BM_DraftSaveV1(benchmark::State &state)
{
    QTemporaryDir dir;
    const NativeSignupDraftStore store{dir.filePath(QStringLiteral("Signup/draft.json"))};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    NativeSignupDraft draft = NativeSignupDraft::fresh(now);
    draft.email = QStringLiteral("ada@example.com");
    draft.progress.name = QStringLiteral("Ada");
    std::vector<double> ms;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        store.save(draft, now);
        const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        ms.push_back(elapsed);
        state.SetIterationTime(elapsed / 1000.0);
    }
    report(state, ms);
}

// The floor under a save: the platform's atomic replacement (a temporary file, its mode, the
// flush to disk and the rename) of the same bytes, with nothing of the draft's own.
void BM_AtomicWriteFloor(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("draft-v2.json"));
    // Encoded once, ahead of the loop: the floor is the cost of writing the bytes, not of making
    // them.
    const QByteArray bytes = fullDraft(QDateTime::currentDateTimeUtc()).encode();
    std::vector<double> ms;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QSaveFile file(path);
        file.open(QIODevice::WriteOnly);
        // The mode is set on the open temporary file before any byte is written, so the file that
        // commit() puts in place already has it.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(bytes);
        // commit() is what replaces the target; a QSaveFile destroyed without it throws the
        // written data away.
        file.commit();
        const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        ms.push_back(elapsed);
        state.SetIterationTime(elapsed / 1000.0);
    }
    report(state, ms);
}

// Runs a coroutine to its end from ordinary code by turning a local event loop on the calling
// thread, and hands back its value or rethrows its exception. It needs the application object to
// exist, and T can't be void because the result is held in an optional.
template <typename T>
T finish(QCoro::Task<T> task)
{
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    // The coroutine reaches these locals through the lambda's references, so the lambda needs a
    // name and must outlive the run; a temporary closure would be gone by the first resume.
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            result = co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    QCoro::Task<void> running = runner();
    // A task that never suspends has finished by now. Its quit() then came before exec() and had
    // no effect, so entering the loop would wait for ever.
    if (!done) {
        loop.exec();
    }
    // After an exception the optional is empty, so this has to come before the dereference.
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*result);
}

// A signed-in client with deferred sign-up on, against the service on its own thread.
struct GateClient {
    explicit GateClient(const QUrl &base)
        : bundle(QVariantMap{{BundleInfo::kBaseURL, base.toString()}, {BundleInfo::kDeferredSignupEnabled, true}})
        , jar(dir.filePath(QStringLiteral("cookies")))
        , api(&manager, &jar, &bus, &bundle, &Clock::shared())
        , defaults(dir.filePath(QStringLiteral("defaults.ini")))
    {
        // setCookieJar makes the manager the jar's parent, and a parent deletes its children. The
        // jar is a member here, so the next line takes the parent away again to prevent a second
        // delete.
        manager.setCookieJar(&jar);
        jar.setParent(nullptr);
    }
    // Members go in reverse order, the jar before the manager, so the manager lets go of it first.
    // With no parent set, the jar is dropped and not deleted.
    ~GateClient() { manager.setCookieJar(nullptr); }
    // Declared first and so removed last, after the jar and the defaults whose paths lie inside
    // it.
    QTemporaryDir dir;
    QNetworkAccessManager manager;
    NotificationBus bus;
    BundleInfo bundle;
    CookieJar jar;
    APIClient api;
    UserDefaults defaults;
};

// Returns a value only because finish() needs one. The strings are taken by value so that they
// live in the coroutine's frame across the suspension; api is a reference and must outlive the
// task.
QCoro::Task<bool> signedIn(APIClient &api, QString email, QString password)
{
    co_await api.signIn(std::move(email), std::move(password));
    co_return true;
}

// What the gate adds to a signed-in start-up: its three requests one after the other, against
// one request of the same service for scale.
void gateOrBaseline(benchmark::State &state, bool gate)
{
    bench::ServiceThread thread;
    thread.start();
    // Blocks until the service thread has published its address; an empty one means that it did
    // not start.
    const QUrl base = thread.baseUrl.get_future().get();
    if (base.isEmpty()) {
        state.SkipWithError("the development service did not start");
        return;
    }
    {
        // The inner scope destroys the client while the service still runs; only then is the
        // thread stopped.
        GateClient client(base);
        dev::DevServiceOptions options;
        // Signing in happens before the loop, so it isn't part of any sample, and all passes share
        // the one session.
        finish(signedIn(client.api, options.demoEmail, options.demoPassword));
        std::vector<double> ms;
        for (auto _ : state) {
            QElapsedTimer timer;
            timer.start();
            if (gate) {
                benchmark::DoNotOptimize(finish(NativeSignupSessionGate::evaluate(client.api, client.defaults, Clock::shared())));
            } else {
                benchmark::DoNotOptimize(finish(client.api.fetchOnboardingV2()).userId);
            }
            const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            ms.push_back(elapsed);
            state.SetIterationTime(elapsed / 1000.0);
        }
        report(state, ms);
    }
    thread.quit();
    thread.wait();
}

void BM_GateAtSignedInStartUp(benchmark::State &state)
{
    gateOrBaseline(state, true);
}

void BM_OneRequestForScale(benchmark::State &state)
{
    gateOrBaseline(state, false);
}

} // namespace

// A fixed iteration count means the library doesn't search for one, so the percentiles come from a
// set number of samples. The three save benchmarks ask for the same count and can be read side by
// side.
BENCHMARK(BM_DraftSaveV2)->UseManualTime()->Iterations(bench::iterations(2000))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AtomicWriteFloor)->UseManualTime()->Iterations(bench::iterations(2000))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DraftSaveV1)->UseManualTime()->Iterations(bench::iterations(2000))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GateAtSignedInStartUp)->UseManualTime()->Iterations(bench::iterations(200))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneRequestForScale)->UseManualTime()->Iterations(bench::iterations(200))->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // Has to exist before any benchmark runs, since finish() turns an event loop.
    QCoreApplication app(argc, argv);
    bench::registerAnchor();
    return bench::runBenchmarks(argc, argv);
}
