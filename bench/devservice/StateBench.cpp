// One change to the development service's state when the state is large: 72 long notes of
// real documents (QUILLARY_BENCH_DOCUMENTS, else the prose documents of the Markdown programs)
// of 4 M characters each, about 290 MB of state; 2 notes of 64 K characters in a short run.
// The service runs in its own process with a data folder, as scripts/run starts it. Each
// iteration makes a folder (the change, acknowledged when its answer arrives) and, right behind
// it on another connection, lists the folders (a request that changes nothing): the change's
// time is the figure, the list's time how long other requests wait behind a change.
#include "markdown/MixedNote.h"
#include "support/BenchSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>

namespace quillary::bench {
namespace {

QNetworkRequest jsonRequest(const QString &url, const QByteArray &cookie)
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Cookie", cookie);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(600000);
    return request;
}

bool waitFor(QNetworkReply *reply)
{
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) {
        loop.exec();
    }
    return reply->error() == QNetworkReply::NoError;
}

struct LargeService {
    QTemporaryDir dir;
    QProcess process;
    QString base;
    QByteArray cookie;
    // Two clients, so the list goes on a connection of its own.
    QNetworkAccessManager changes;
    QNetworkAccessManager others;
    qint64 stateBytes = 0;

    bool start()
    {
        process.setProgram(QStringLiteral(QUILLARY_DEVSERVICE));
        process.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data-dir"), dir.path()});
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
        QByteArray out;
        const QRegularExpression listening(QStringLiteral("listening on (http://\\S+)"));
        QRegularExpressionMatch match;
        while (!(match = listening.match(QString::fromUtf8(out))).hasMatch() && process.waitForReadyRead(30000)) {
            out += process.readAllStandardOutput();
        }
        if (!match.hasMatch()) {
            return false;
        }
        base = match.captured(1);
        QNetworkReply *signIn = changes.post(jsonRequest(base + QStringLiteral("/api/auth/signin"), {}),
                                             R"({"email":"demo@quillary.test","password":"quillary-demo"})");
        if (!waitFor(signIn)) {
            return false;
        }
        const QByteArray setCookie = signIn->rawHeader("Set-Cookie");
        cookie = setCookie.left(setCookie.indexOf(';'));
        signIn->deleteLater();
        // Imported a few notes at a time, as a large import sends them.
        const int notes = int(size(72, 2));
        const QString text = documentsNote(size(4'000'000, 65'536));
        for (int first = 0; first < notes; first += 6) {
            QJsonArray batch;
            for (int i = first; i < std::min(notes, first + 6); ++i) {
                batch.append(QJsonObject{{"external_id", QStringLiteral("bench-%1").arg(i)},
                                         {"title", QStringLiteral("Long note %1").arg(i)},
                                         {"markdown", text + QString::number(i)}});
            }
            QNetworkReply *reply = changes.post(jsonRequest(base + QStringLiteral("/api/import/apple-notes"), cookie),
                                                QJsonDocument(QJsonObject{{"notes", batch}}).toJson(QJsonDocument::Compact));
            if (!waitFor(reply)) {
                return false;
            }
            reply->deleteLater();
        }
        // Each note's text is kept once, in its source document (the item keeps a snippet).
        stateBytes = qint64(notes) * text.toUtf8().size();
        return true;
    }

    ~LargeService()
    {
        process.kill();
        process.waitForFinished(10000);
    }
};

LargeService *g_service = nullptr;
// Folder names stay new across repetitions: a name made twice is refused.
int g_folders = 0;

void BM_DevService_OneChangeAtALargeState(benchmark::State &state)
{
    if (!g_service) {
        state.SkipWithError("the service did not start with its large state");
        return;
    }
    int n = 0;
    double otherTotalMs = 0;
    double otherMaxMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QNetworkReply *change = g_service->changes.post(jsonRequest(g_service->base + QStringLiteral("/api/folders"), g_service->cookie),
                                                        QJsonDocument(QJsonObject{{"name", QStringLiteral("bench-%1").arg(++g_folders)}})
                                                            .toJson(QJsonDocument::Compact));
        QNetworkReply *other = g_service->others.get(jsonRequest(g_service->base + QStringLiteral("/api/folders"), g_service->cookie));
        qint64 changeNs = -1;
        qint64 otherNs = -1;
        QObject::connect(change, &QNetworkReply::finished, [&] { changeNs = timer.nsecsElapsed(); });
        QObject::connect(other, &QNetworkReply::finished, [&] { otherNs = timer.nsecsElapsed(); });
        const bool ok = waitFor(change) && waitFor(other);
        change->deleteLater();
        other->deleteLater();
        if (!ok) {
            state.SkipWithError("a request failed");
            return;
        }
        ++n;
        state.SetIterationTime(double(changeNs) / 1e9);
        otherTotalMs += double(otherNs) / 1e6;
        otherMaxMs = std::max(otherMaxMs, double(otherNs) / 1e6);
    }
    state.counters["state_MB"] = double(g_service->stateBytes) / 1e6;
    state.counters["other_request_mean_ms"] = otherTotalMs / double(std::max(1, n));
    state.counters["other_request_max_ms"] = otherMaxMs;
}

} // namespace
} // namespace quillary::bench

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    quillary::bench::registerAnchor();
    auto service = std::make_unique<quillary::bench::LargeService>();
    if (service->start()) {
        quillary::bench::g_service = service.get();
    }
    benchmark::RegisterBenchmark("BM_DevService_OneChangeAtALargeState", quillary::bench::BM_DevService_OneChangeAtALargeState)
        ->UseManualTime()
        ->Iterations(quillary::bench::iterations(10))
        ->Unit(benchmark::kMillisecond);
    return quillary::bench::runBenchmarks(argc, argv);
}
