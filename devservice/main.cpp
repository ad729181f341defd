/*
 * Runs the development service as a console program until it is interrupted or terminated. It
 * reads the options, installs the signal handlers, starts the service and, on request, a crash
 * report receiver, then stays in the Qt event loop. A signal reaches that loop as a byte through a
 * socket pair, so shutdown happens in normal code after the loop has ended. Exit code 2 means a
 * bad port argument and 1 a failed start.
 */
#include "devservice/DevCrashReceiver.h"
#include "devservice/DevService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Global because a signal handler receives nothing but the signal number. The handler writes to
// end 0 and the event loop reads from end 1.
int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe work here: the event loop picks the byte up and quits.
    [[maybe_unused]] const auto written = ::write(g_signalPipe[0], &byte, 1);
}

// The socket pair and its notifier are set up before the handlers, so a signal can never find the
// descriptors still at -1. The notifier belongs to the application object and goes away with it. A
// false result makes main exit with code 1.
bool installSignalHandlers(QCoreApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) {
        return false;
    }
    auto *notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, notifier] {
        // One byte is enough to quit. Further signals leave their bytes unread and do not run this
        // again.
        notifier->setEnabled(false);
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(g_signalPipe[1], &byte, 1);
        app.quit();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by the signal are resumed where possible instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillary-devservice"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The local development service of Quillary."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0 picks a free one)."),
                                        QStringLiteral("port"), QStringLiteral("8765"));
    const QCommandLineOption dataOption(QStringLiteral("data-dir"), QStringLiteral("Folder that keeps the state between runs."),
                                        QStringLiteral("folder"));
    const QCommandLineOption emailOption(QStringLiteral("demo-email"), QStringLiteral("E-mail address of the demo account."),
                                         QStringLiteral("email"));
    const QCommandLineOption passwordOption(QStringLiteral("demo-password"), QStringLiteral("Password of the demo account."),
                                            QStringLiteral("password"));
    const QCommandLineOption controlsOption(QStringLiteral("dev-controls"),
                                            QStringLiteral("Serve the fault and request-log controls under /__dev/."));
    const QCommandLineOption crashOption(QStringLiteral("crash-receiver-port"),
                                         QStringLiteral("Also receive crash reports over TLS on this port (0 picks one)."),
                                         QStringLiteral("port"));
    parser.addOptions({portOption, dataOption, emailOption, passwordOption, controlsOption, crashOption});
    // Ends the process itself for --help and for unknown options, so the code below sees arguments
    // that were parsed.
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    // "abc" fails the conversion, while "70000" converts but does not fit a port. Past this check
    // the cast to quint16 below loses nothing.
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "quillary-devservice: --port must be a number from 0 to 65535\n");
        return 2;
    }

    quillary::dev::DevServiceOptions options;
    options.dataDir = parser.value(dataOption);
    // Copied when given, so that an absent option leaves the default in DevServiceOptions as it
    // is. The same holds for the password.
    if (parser.isSet(emailOption)) {
        options.demoEmail = parser.value(emailOption);
    }
    if (parser.isSet(passwordOption)) {
        options.demoPassword = parser.value(passwordOption);
    }
    options.devControls = parser.isSet(controlsOption);

    // Done before the service starts. A signal that arrives before exec() leaves its byte waiting
    // in the socket, and the loop quits as soon as it runs; calling quit() that early would have
    // no effect.
    if (!installSignalHandlers(app)) {
        std::fprintf(stderr, "quillary-devservice: cannot install signal handlers\n");
        return 1;
    }

    quillary::dev::DevService service(options);
    if (!service.start(static_cast<quint16>(port))) {
        std::fprintf(stderr, "quillary-devservice: %s\n", qPrintable(service.errorString()));
        return 1;
    }
    std::printf("quillary-devservice listening on %s\n", qPrintable(service.baseUrl().toString()));
    // Declared outside the condition so that it lives as long as the event loop runs. Without the
    // option it is never told to listen.
    quillary::dev::DevCrashReceiver crashReceiver;
    if (parser.isSet(crashOption)) {
        if (!crashReceiver.listen(static_cast<quint16>(parser.value(crashOption).toUInt()))) {
            std::fprintf(stderr, "quillary-devservice: cannot start the crash receiver\n");
            return 1;
        }
        QObject::connect(&crashReceiver, &quillary::dev::DevCrashReceiver::reportReceived, [](const QByteArray &body) {
            std::printf("crash report: %s\n", body.constData());
            // Flushed for each report, because output to a pipe or file is buffered and would
            // otherwise show up late.
            std::fflush(stdout);
        });
        std::printf("crash reports at %s (trust %s through QUILLARY_DEV_CERTIFICATE)\n",
                    qPrintable(crashReceiver.endpoint().toString()), qPrintable(crashReceiver.certificatePath()));
    }
    // The lines above must be out before exec() blocks, or a script reading the address through a
    // pipe could wait for it until shutdown.
    std::fflush(stdout);

    const int status = app.exec();
    service.stop();
    return status;
}
