// The crash reporter's sender: posts the reports it reads on standard input (one JSON object a
// line) to the https endpoint named by its first argument, in order, and says "sent" on standard
// output for each one the endpoint took, and "dropped" for each one it refused for what the
// report is (a 4xx other than 408 and 429), which no later try would change. It stops at the
// first one not answered or refused for now, so the application keeps that one and those after
// it for a later try. A second argument names a
// certificate file to trust besides the system's (a development receiver's).
//
// A program of its own so that TLS and the network stack are loaded only for the seconds a send
// takes, not for as long as the application runs.
#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QUrl>

#include <cstdio>

namespace {

constexpr int kTransferTimeoutMs = 30000;

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2 || !arguments.at(1).startsWith(QLatin1String("https://"))) {
        return 2;
    }
    const QUrl endpoint(arguments.at(1));
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly)) {
        return 2;
    }
    QList<QByteArray> reports;
    for (const QByteArray &line : input.readAll().split('\n')) {
        if (!line.trimmed().isEmpty()) {
            reports.append(line);
        }
    }
    if (reports.isEmpty()) {
        return 0;
    }
    QNetworkRequest request(endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(kTransferTimeoutMs);
    if (arguments.size() > 2) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(arguments.at(2));
        request.setSslConfiguration(tls);
    }
    QNetworkAccessManager manager;
    qsizetype next = 0;
    int status = 0;
    const auto sendNext = [&](auto &&self) -> void {
        if (next == reports.size()) {
            QCoreApplication::exit(0);
            return;
        }
        QNetworkReply *reply = manager.post(request, reports.at(next));
        QObject::connect(reply, &QNetworkReply::finished, &application, [&, reply, self] {
            reply->deleteLater();
            const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const bool taken = reply->error() == QNetworkReply::NoError && code >= 200 && code < 300;
            const bool refusedForGood = code >= 400 && code < 500 && code != 408 && code != 429;
            if (!taken && !refusedForGood) {
                status = 1;
                QCoreApplication::exit(1);
                return;
            }
            std::fputs(taken ? "sent\n" : "dropped\n", stdout);
            std::fflush(stdout);
            ++next;
            self(self);
        });
    };
    sendNext(sendNext);
    const int exited = QCoreApplication::exec();
    return exited != 0 ? exited : status;
}
