// Start-up of the application: from starting the process to the first painted screen past the
// spinner, signed out and signed in with 10,000 library rows in the local store. The app runs
// under Xvfb (started here unless DISPLAY is set) against the development service, and reports
// its own figures through its start-up probe; the time measured here is the wall clock from
// starting the process to the probe's line.
#include "api/APIClient.h"
#include "platform/UserDefaults.h"
#include "store/LibraryStore.h"
#include "platform/ProcessMemory.h"
#include "store/LocalDataOwner.h"

#include "support/BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

using namespace quillary;

namespace {

constexpr int kRows = 10000;
const QString kEmail = QStringLiteral("bench@quillary.test");
const QString kPassword = QStringLiteral("bench-password");

struct Fixture {
    QTemporaryDir root;
    QString display;
    QString baseUrl;
    std::unique_ptr<QProcess> xvfb;
    std::unique_ptr<QProcess> service;
};

Fixture *g_fixture = nullptr;

QString home(const QString &name)
{
    return g_fixture->root.filePath(name);
}

void pointXdgAt(QProcessEnvironment &env, const QString &dir)
{
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir + QStringLiteral("/runtime"));
}

bool startXvfb()
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
        g_fixture->display = qEnvironmentVariable("DISPLAY");
        return true;
    }
    for (int number = 91; number < 140; ++number) {
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
        if (QFile::exists(socket) || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))) {
            continue;
        }
        auto xvfb = std::make_unique<QProcess>();
        xvfb->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        xvfb->start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(number), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                             QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1400x1000x24")});
        if (!xvfb->waitForStarted(5000)) {
            return false;
        }
        for (int i = 0; i < 100 && !QFile::exists(socket); ++i) {
            QThread::msleep(50);
        }
        if (!QFile::exists(socket)) {
            xvfb->kill();
            xvfb->waitForFinished();
            continue;
        }
        g_fixture->display = QStringLiteral(":%1").arg(number);
        g_fixture->xvfb = std::move(xvfb);
        return true;
    }
    return false;
}

bool startService()
{
    auto service = std::make_unique<QProcess>();
    service->setProcessChannelMode(QProcess::MergedChannels);
    QDir().mkpath(home(QStringLiteral("service")));
    service->start(QStringLiteral(QUILLARY_DEVSERVICE_PATH),
                   {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data-dir"), home(QStringLiteral("service")),
                    QStringLiteral("--demo-email"), kEmail, QStringLiteral("--demo-password"), kPassword});
    QByteArray output;
    QElapsedTimer waited;
    waited.start();
    static const QRegularExpression listening(QStringLiteral("listening on (http\\S+)"));
    while (waited.elapsed() < 10000) {
        service->waitForReadyRead(100);
        output += service->readAll();
        const QRegularExpressionMatch match = listening.match(QString::fromUtf8(output));
        if (match.hasMatch()) {
            g_fixture->baseUrl = match.captured(1);
            g_fixture->service = std::move(service);
            return true;
        }
    }
    std::fprintf(stderr, "the development service did not start: %s\n", output.constData());
    return false;
}

// The signed-in home: the demo account's session cookie, its e-mail as the owner of the local
// data and 10,000 rows in the store, written by this process through the app's own services.
bool seedSignedInHome()
{
    try {
        bench::await(APIClient::shared().signIn(kEmail, kPassword));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "sign-in failed: %s\n", error.what());
        return false;
    }
    UserDefaults::shared().setValue(QString::fromLatin1(LocalDataOwner::kOwnerEmailKey), kEmail);
    UserDefaults::shared().sync();
    LibraryStore *store = LibraryStore::shared();
    if (!store) {
        return false;
    }
    QList<LibraryStore::SyncedItemWrite> writes;
    for (int i = 0; i < kRows; ++i) {
        const QString id = QStringLiteral("0b7c%1-5f1e-4a1c-9c1e-7d2f3a4b5c6d").arg(i, 4, 10, QLatin1Char('0'));
        const QJsonObject json{{"userItemId", id},
                              {"contentId", id},
                              {"createdAt", QStringLiteral("2026-03-05T12:%1:%2.250Z").arg(i / 600 % 60, 2, 10, QLatin1Char('0')).arg(i / 10 % 60, 2, 10, QLatin1Char('0'))},
                              {"title", QStringLiteral("An item of the library number %1").arg(i)},
                              {"url", QStringLiteral("https://example.org/articles/%1").arg(i)},
                              {"platform", "web"},
                              {"transcriptionStatus", "done"},
                              {"sourceSnippet", "The first words of the source text, cut short for the list."}};
        LibraryStore::SyncedItemWrite write;
        write.itemId = id;
        write.payload = LibraryStore::encodeItem(LibraryItem::fromJson(json));
        write.fingerprint = QStringLiteral("fp-%1").arg(i);
        writes.append(std::move(write));
    }
    return !store->writeSyncedItemsBlocking(std::nullopt, writes).error;
}


void startUp(benchmark::State &state, const QString &dir, const char *expectedScreen)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    pointXdgAt(env, dir);
    QDir().mkpath(dir + QStringLiteral("/runtime"));
    QFile::setPermissions(dir + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("DISPLAY"), g_fixture->display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QUILLARY_BASE_URL"), g_fixture->baseUrl);
    env.insert(QStringLiteral("QUILLARY_STARTUP_PROBE"), QStringLiteral("1"));
    static const QRegularExpression probe(QStringLiteral("quillary-startup first-paint-ms=([0-9.]+) screen=(\\w+) rss-kb=(-?\\d+)"));

    double ownFigure = 0;
    long settledRss = 0;
    for (auto _ : state) {
        QProcess app;
        app.setProcessEnvironment(env);
        app.setReadChannel(QProcess::StandardError);
        QElapsedTimer clock;
        clock.start();
        app.start(QStringLiteral(QUILLARY_APP_PATH), {});
        QByteArray errors;
        QRegularExpressionMatch match;
        while (!match.hasMatch() && clock.elapsed() < 20000 && app.state() != QProcess::NotRunning) {
            app.waitForReadyRead(20);
            errors += app.readAllStandardError();
            match = probe.match(QString::fromUtf8(errors));
        }
        const double wall = clock.nsecsElapsed() / 1.0e9;
        if (!match.hasMatch() || match.captured(2) != QLatin1String(expectedScreen)) {
            app.kill();
            app.waitForFinished();
            const std::string why = "no probe line for the expected screen (exit status " + std::to_string(app.exitCode())
                                    + ", ran " + std::to_string(clock.elapsed()) + " ms): " + errors.toStdString();
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime(wall);
        ownFigure += match.captured(1).toDouble();
        // Resident memory once the start-up work behind the first screen has settled.
        QThread::msleep(1500);
        settledRss += residentKilobytes(app.processId());
        app.kill();
        app.waitForFinished();
    }
    state.counters["probe_ms"] = benchmark::Counter(ownFigure, benchmark::Counter::kAvgIterations);
    state.counters["rss_kb"] = benchmark::Counter(double(settledRss), benchmark::Counter::kAvgIterations);
}

void BM_StartUpSignedOut(benchmark::State &state)
{
    startUp(state, home(QStringLiteral("signed-out")), "signedOut");
}

void BM_StartUpSignedIn10kRows(benchmark::State &state)
{
    startUp(state, home(QStringLiteral("signed-in")), "signedIn");
}

BENCHMARK(BM_StartUpSignedOut)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUpSignedIn10kRows)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    Fixture fixture;
    g_fixture = &fixture;
    // This process writes the signed-in home through the app's shared services, so they must
    // see that home and the service from the start.
    const QString signedIn = home(QStringLiteral("signed-in"));
    qputenv("XDG_DATA_HOME", (signedIn + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (signedIn + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (signedIn + QStringLiteral("/cache")).toUtf8());
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quillary"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillary"));

    int status = 1;
    if (!startXvfb()) {
        std::fprintf(stderr, "startup_bench: Xvfb could not be started\n");
    } else if (startService()) {
        qputenv("QUILLARY_BASE_URL", g_fixture->baseUrl.toUtf8());
        if (seedSignedInHome()) {
            benchmark::Initialize(&argc, argv);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            status = 0;
        }
    }
    // Stopped by their own process ids.
    if (fixture.service) {
        fixture.service->kill();
        fixture.service->waitForFinished();
    }
    if (fixture.xvfb) {
        fixture.xvfb->terminate();
        fixture.xvfb->waitForFinished();
    }
    return status;
}
