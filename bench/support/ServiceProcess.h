#pragma once

#include "api/APIClient.h"
#include "api/CookieJar.h"
#include "platform/BundleInfo.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"
#include "support/BenchSupport.h"

#include <QFile>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <unistd.h>

#include <memory>

namespace quillary::bench {

// CPU seconds (user and system) of another process, from /proc/<pid>/stat; -1 when unreadable.
inline double cpuSecondsOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray line = stat.readAll();
    // The command name in parentheses may hold spaces; the fields after it are fixed.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
    if (fields.size() < 13) {
        return -1;
    }
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The development service (the executable the program names) in a child process on loopback,
// signed in as its demo account, with `items` items seeded into the library: a remote service
// whose work never runs on this process's threads.
struct ServiceProcess {
    QProcess process;
    QTemporaryDir home;
    std::unique_ptr<BundleInfo> bundle;
    std::unique_ptr<QNetworkAccessManager> manager;
    NotificationBus bus;
    std::unique_ptr<APIClient> client;

    bool start(const char *executable, int items)
    {
        process.setProgram(QString::fromLocal8Bit(executable));
        process.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--dev-controls")});
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
        if (!process.waitForStarted(10000)) {
            return false;
        }
        QByteArray out;
        const QRegularExpression listening(QStringLiteral("listening on (http://\\S+)"));
        QRegularExpressionMatch match;
        while (!(match = listening.match(QString::fromUtf8(out))).hasMatch() && process.waitForReadyRead(10000)) {
            out += process.readAllStandardOutput();
        }
        if (!match.hasMatch()) {
            return false;
        }
        bundle = std::make_unique<BundleInfo>(QVariantMap{{BundleInfo::kBaseURL, match.captured(1)},
                                                          {BundleInfo::kShortVersion, QStringLiteral("1.0.0")},
                                                          {BundleInfo::kBuild, QStringLiteral("1")}});
        manager = std::make_unique<QNetworkAccessManager>();
        auto *jar = new CookieJar(home.filePath(QStringLiteral("jar")));
        manager->setCookieJar(jar);
        client = std::make_unique<APIClient>(manager.get(), jar, &bus, bundle.get(), &Clock::shared());
        await(client->signIn(QStringLiteral("demo@quillary.test"), QStringLiteral("quillary-demo")));
        APIRequest seed;
        seed.method = QStringLiteral("POST");
        seed.path = QStringLiteral("/__dev/sync/seed");
        seed.body = QJsonObject{{QStringLiteral("count"), items}};
        seed.cacheWrite = false;
        await(client->sendRequest(seed));
        return true;
    }

    double cpuSeconds() const { return cpuSecondsOf(process.processId()); }

    // Stopped by its own process id.
    ~ServiceProcess()
    {
        client.reset();
        manager.reset();
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

} // namespace quillary::bench
