#include "guide/CrashReporter.h"

#include "guide/DiagnosticPayload.h"

#include "platform/AppPaths.h"
#include "platform/AppPlugins.h"
#include "platform/DevelopmentKnobs.h"
#include "platform/PrivateFile.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <functional>
#include <chrono>
#include <cstring>
#include <csignal>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace quillary {

namespace {

// A spool line is one report: a JSON object. Anything else (the torn head of a report cut by a
// kill or a full disk, stray bytes) is never sent, or the endpoint would refuse it at every try
// and hold back every report behind it.
bool isReport(const QByteArray &line)
{
    QJsonParseError error;
    return QJsonDocument::fromJson(line, &error).isObject();
}

// The reports in the spool's last kMaxSpoolBytes, from the first line that starts there: what
// the spool may hold, read without reading a larger file whole. cleaned says that something
// was left out, so the file should be written again as read.
QList<QByteArray> readSpool(const QString &path, bool *cleaned)
{
    QList<QByteArray> reports;
    QFile spool(path);
    if (!spool.open(QIODevice::ReadOnly)) {
        return reports;
    }
    const qint64 size = spool.size();
    const qint64 from = std::max<qint64>(0, size - CrashReporter::kMaxSpoolBytes);
    bool atLineStart = from == 0;
    if (!atLineStart && spool.seek(from - 1)) {
        char before = 0;
        atLineStart = spool.getChar(&before) && before == '\n';
    }
    if (!spool.seek(from)) {
        return reports;
    }
    QByteArray tail = spool.read(CrashReporter::kMaxSpoolBytes);
    *cleaned = from > 0;
    qsizetype start = 0;
    if (!atLineStart) {
        const qsizetype end = tail.indexOf('\n');
        start = end < 0 ? tail.size() : end + 1;
    }
    while (start < tail.size()) {
        qsizetype end = tail.indexOf('\n', start);
        if (end < 0) {
            end = tail.size();
        }
        const QByteArray line = tail.mid(start, end - start);
        if (isReport(line)) {
            reports.append(line);
        } else if (!line.trimmed().isEmpty()) {
            *cleaned = true;
        }
        start = end + 1;
    }
    return reports;
}

// Appends reports to the spool, each with its newline in one write, so that a kill or a full
// disk tears at most the report being written; a torn last line is ended first, so it cannot
// take the next report with it.
void appendToSpoolFile(const QString &path, const QList<QByteArray> &reports)
{
    QFile spool(path);
    const bool fresh = !spool.exists();
    if (!spool.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered)) {
        return;
    }
    if (fresh) {
        PrivateFile::restrictToOwner(path);
    }
    QByteArray end;
    const qint64 size = spool.size();
    if (size > 0 && spool.seek(size - 1)) {
        char last = 0;
        if (spool.getChar(&last) && last != '\n') {
            end = "\n";
        }
    }
    for (const QByteArray &report : reports) {
        QByteArray line = end + report + '\n';
        end.clear();
        if (spool.write(line) != line.size()) {
            return;
        }
    }
}

} // namespace

// Hands the reports to the sender program from its own thread, a batch at a time, and keeps
// those not yet accepted in the spool. Reports arrive through a bounded inbox, so a burst costs a
// caller one copy. The program, not this process, loads TLS and the network stack, and only
// while there is something to send.
class DiagnosticSender : public QObject {
public:
    DiagnosticSender(QString spoolPath, QUrl endpoint, QString program)
        : m_spoolPath(std::move(spoolPath))
        , m_endpoint(std::move(endpoint))
        , m_program(std::move(program))
    {
    }

    // Any thread.
    void post(QByteArray report)
    {
        {
            std::lock_guard lock(m_inboxMutex);
            m_inbox.append(std::move(report));
            while (m_inbox.size() > CrashReporter::kMaxReports) {
                m_inbox.removeFirst();
            }
        }
        if (!m_wakeQueued.exchange(true)) {
            QMetaObject::invokeMethod(this, [this] { takeInbox(); }, Qt::QueuedConnection);
        }
    }

    // On the sender's thread, once.
    void begin()
    {
        m_retry = new QTimer(this);
        m_retry->setSingleShot(true);
        QObject::connect(m_retry, &QTimer::timeout, this, [this] { sendNext(); });
        bool cleaned = false;
        m_pending = readSpool(m_spoolPath, &cleaned);
        if (trim() || cleaned) {
            rewrite();
        }
        m_pendingCount = int(m_pending.size());
        sendNext();
    }

    std::atomic<int> m_pendingCount{0};
    std::atomic<int> m_attempts{0};
    std::atomic<int> m_accepted{0};

    // On the sender's thread, at shutdown: what waits in the inbox goes to the spool.
    void stop()
    {
        m_stopping = true;
        takeInbox();
        if (m_process) {
            // Stopped by its own process id; what it had not yet said it sent stays in the spool.
            m_process->disconnect(this);
            m_process->kill();
            m_process->waitForFinished();
            takeSentLines();
            delete m_process;
            m_process = nullptr;
        }
    }

private:
    void takeInbox()
    {
        m_wakeQueued = false;
        QList<QByteArray> taken;
        {
            std::lock_guard lock(m_inboxMutex);
            taken.swap(m_inbox);
        }
        if (taken.isEmpty()) {
            return;
        }
        m_pending.append(taken);
        const bool trimmed = trim();
        if (trimmed) {
            rewrite();
        } else {
            appendToSpool(taken);
        }
        m_pendingCount = int(m_pending.size());
        sendNext();
    }

    // Keeps the newest reports within the count and size bounds.
    bool trim()
    {
        bool dropped = false;
        qint64 bytes = 0;
        for (const QByteArray &report : m_pending) {
            bytes += report.size() + 1;
        }
        while (!m_pending.isEmpty()
               && (m_pending.size() > CrashReporter::kMaxReports || bytes > CrashReporter::kMaxSpoolBytes)) {
            bytes -= m_pending.first().size() + 1;
            m_pending.removeFirst();
            dropped = true;
        }
        return dropped;
    }

    void appendToSpool(const QList<QByteArray> &reports) { appendToSpoolFile(m_spoolPath, reports); }

    void rewrite()
    {
        QByteArray all;
        for (const QByteArray &report : m_pending) {
            all += report;
            all += '\n';
        }
        PrivateFile::writeAtomically(m_spoolPath, all);
    }

    void sendNext()
    {
        if (m_stopping || m_process || m_pending.isEmpty() || m_retry->isActive()) {
            return;
        }
        QStringList arguments{m_endpoint.toString()};
        if (const std::optional<QByteArray> trusted = DevelopmentKnobs::value("QUILLARY_DEV_CERTIFICATE")) {
            // Development only: the local receiver's certificate, named by the developer.
            arguments.append(QString::fromLocal8Bit(*trusted));
        }
        m_batch = m_pending;
        m_sentOfBatch = 0;
        m_attempts += int(m_batch.size());
        m_process = new QProcess(this);
        m_process->setProgram(m_program);
        m_process->setArguments(arguments);
        m_process->setStandardErrorFile(QProcess::nullDevice());
        QObject::connect(m_process, &QProcess::readyReadStandardOutput, this, [this] { takeSentLines(); });
        QObject::connect(m_process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus exitStatus) {
            finishBatch(exitStatus == QProcess::NormalExit && exitCode == 0);
        });
        QObject::connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart) {
                finishBatch(false);
            }
        });
        m_process->start();
        if (m_process && m_process->state() != QProcess::NotRunning) {
            QByteArray all;
            for (const QByteArray &report : m_batch) {
                all += report;
                all += '\n';
            }
            m_process->write(all);
            m_process->closeWriteChannel();
        }
    }

    // Each "sent" line of the program: the next report of the batch was accepted; each
    // "dropped" line: the endpoint refused it for good, so it is not kept either.
    void takeSentLines()
    {
        if (!m_process) {
            return;
        }
        bool taken = false;
        while (m_process->canReadLine()) {
            const QByteArray said = m_process->readLine().trimmed();
            if ((said != "sent" && said != "dropped") || m_sentOfBatch >= m_batch.size()) {
                continue;
            }
            const QByteArray &report = m_batch.at(m_sentOfBatch++);
            if (!m_pending.isEmpty() && m_pending.first() == report) {
                m_pending.removeFirst();
            }
            if (said == "sent") {
                ++m_accepted;
            }
            taken = true;
        }
        if (taken) {
            rewrite();
            m_pendingCount = int(m_pending.size());
        }
    }

    void finishBatch(bool allSent)
    {
        if (!m_process) {
            return;
        }
        takeSentLines();
        m_process->deleteLater();
        m_process = nullptr;
        if (allSent && m_sentOfBatch == m_batch.size()) {
            m_failures = 0;
            // Reports that came while the batch was out.
            sendNext();
            return;
        }
        // Kept; tried again after a pause that grows up to five minutes.
        m_failures = std::min(m_failures + 1, 7);
        m_retry->start(std::min<qint64>(5000LL << (m_failures - 1), 300000));
    }

    QString m_spoolPath;
    QUrl m_endpoint;
    QString m_program;
    QTimer *m_retry = nullptr;
    QList<QByteArray> m_pending;
    // The reports handed to the running program, and how many of them it said it sent.
    QProcess *m_process = nullptr;
    QList<QByteArray> m_batch;
    qsizetype m_sentOfBatch = 0;
    int m_failures = 0;
    std::mutex m_inboxMutex;
    QList<QByteArray> m_inbox;
    std::atomic<bool> m_wakeQueued{false};
    bool m_stopping = false;
};

std::optional<qint64> HangWatch::observe(qint64 nowMs, qint64 lastBeatMs)
{
    if (nowMs - lastBeatMs < m_thresholdMs || lastBeatMs == m_reportedBeat) {
        return std::nullopt;
    }
    m_reportedBeat = lastBeatMs;
    return nowMs - lastBeatMs;
}

namespace {

// What the signal handler touches: all of it set up before a crash can happen.
constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
constexpr int kCrashSignalCount = int(sizeof(kCrashSignals) / sizeof(kCrashSignals[0]));
std::atomic<int> g_crashMarkerFd{-1};
char g_crashMarkerHead[512];
size_t g_crashMarkerHeadLength = 0;
struct sigaction g_previousCrashActions[kCrashSignalCount];

void writeFully(int fd, const char *data, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written <= 0) {
            return;
        }
        data += written;
        length -= size_t(written);
    }
}

size_t hexText(uintptr_t value, char *out)
{
    char digits[2 * sizeof(uintptr_t)];
    size_t count = 0;
    do {
        digits[count++] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    for (size_t i = 0; i < count; ++i) {
        out[i] = digits[count - 1 - i];
    }
    return count;
}

size_t decimalText(int value, char *out)
{
    char digits[12];
    size_t count = 0;
    unsigned magnitude = value < 0 ? 0u : unsigned(value);
    do {
        digits[count++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    for (size_t i = 0; i < count; ++i) {
        out[i] = digits[count - 1 - i];
    }
    return count;
}

// Async-signal-safe: writes to a file opened at start, then lets the earlier handler (or the
// default action) end the process.
void onCrashSignal(int signal, siginfo_t *, void *)
{
    const int fd = g_crashMarkerFd.exchange(-1);
    if (fd >= 0) {
        writeFully(fd, g_crashMarkerHead, g_crashMarkerHeadLength);
        char line[64] = "signal=";
        size_t length = 7 + decimalText(signal, line + 7);
        line[length++] = '\n';
        writeFully(fd, line, length);
        void *frames[CrashReporter::kMaxCrashFrames];
        const int count = ::backtrace(frames, CrashReporter::kMaxCrashFrames);
        for (int i = 0; i < count; ++i) {
            char frame[48] = "frame=0x";
            size_t used = 8 + hexText(reinterpret_cast<uintptr_t>(frames[i]), frame + 8);
            frame[used++] = '\n';
            writeFully(fd, frame, used);
        }
        // The load map as it stood at the crash, so that each frame can be told as a module and
        // an offset into it: the program and its libraries load at addresses chosen per start.
        const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
        if (maps >= 0) {
            writeFully(fd, "maps=\n", 6);
            char chunk[4096];
            ssize_t got = 0;
            while ((got = ::read(maps, chunk, sizeof(chunk))) > 0) {
                writeFully(fd, chunk, size_t(got));
            }
            ::close(maps);
        }
        ::fsync(fd);
        ::close(fd);
    }
    for (int i = 0; i < kCrashSignalCount; ++i) {
        ::sigaction(kCrashSignals[i], &g_previousCrashActions[i], nullptr);
    }
    ::raise(signal);
}

QString signalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return QStringLiteral("SIGSEGV");
    case SIGABRT:
        return QStringLiteral("SIGABRT");
    case SIGBUS:
        return QStringLiteral("SIGBUS");
    case SIGFPE:
        return QStringLiteral("SIGFPE");
    case SIGILL:
        return QStringLiteral("SIGILL");
    case SIGTRAP:
        return QStringLiteral("SIGTRAP");
    default:
        return QStringLiteral("SIG%1").arg(signal);
    }
}

// One file-backed mapping of the crashed process, from a line of its load map.
struct LoadedModuleRange {
    quint64 start = 0;
    quint64 end = 0;
    quint64 fileOffset = 0;
    QByteArray path;
};

std::optional<LoadedModuleRange> loadedModuleRange(const QByteArray &line)
{
    // "start-end perms offset device inode path"; only mappings of a file name a module.
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() < 6 || !fields.at(5).startsWith('/')) {
        return std::nullopt;
    }
    const QList<QByteArray> bounds = fields.at(0).split('-');
    bool startRead = false;
    bool endRead = false;
    bool offsetRead = false;
    LoadedModuleRange range;
    if (bounds.size() == 2) {
        range.start = bounds.at(0).toULongLong(&startRead, 16);
        range.end = bounds.at(1).toULongLong(&endRead, 16);
    }
    range.fileOffset = fields.at(2).toULongLong(&offsetRead, 16);
    if (!startRead || !endRead || !offsetRead || range.end <= range.start) {
        return std::nullopt;
    }
    // A path with spaces was split above.
    range.path = fields.mid(5).join(' ');
    return range;
}

// Names the module a frame's address lies in (its file name, which carries no folder of the
// user's) and the address the module was loaded at, so the receiver can look the offset up.
void placeFrameInModule(DiagnosticFrame &frame, const QList<LoadedModuleRange> &loadMap)
{
    if (!frame.instructionAddress) {
        return;
    }
    bool read = false;
    const quint64 address = frame.instructionAddress->toULongLong(&read, 16);
    if (!read) {
        return;
    }
    const auto containing = std::find_if(loadMap.cbegin(), loadMap.cend(), [address](const LoadedModuleRange &range) {
        return address >= range.start && address < range.end;
    });
    if (containing == loadMap.cend()) {
        return;
    }
    // The module's load address: where the start of its file is mapped.
    quint64 base = containing->start - containing->fileOffset;
    for (const LoadedModuleRange &range : loadMap) {
        if (range.path == containing->path && range.fileOffset == 0) {
            base = range.start;
            break;
        }
    }
    frame.package = QFileInfo(QFile::decodeName(containing->path)).fileName();
    frame.imageAddress = QStringLiteral("0x") + QString::number(base, 16);
}

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

CrashReporter::CrashReporter(QString folder)
    : m_folder(std::move(folder))
{
}

namespace {

// The reporters that still send, finished as the application object goes.
std::mutex g_sendingReportersMutex;
QList<CrashReporter *> g_sendingReporters;

void finishSendingReporters()
{
    QList<CrashReporter *> sending;
    {
        std::lock_guard lock(g_sendingReportersMutex);
        sending.swap(g_sendingReporters);
    }
    for (CrashReporter *reporter : sending) {
        reporter->finishSending();
    }
}

} // namespace

CrashReporter::~CrashReporter()
{
    stopHangWatch();
    m_beats.reset();
    {
        std::lock_guard lock(g_sendingReportersMutex);
        g_sendingReporters.removeAll(this);
    }
    finishSending();
    if (m_started) {
        // A crash after this no longer belongs to a running reporter.
        const int fd = g_crashMarkerFd.exchange(-1);
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void CrashReporter::finishSending()
{
    stopHangWatch();
    std::lock_guard lock(m_senderMutex);
    if (!m_thread) {
        return;
    }
    QMetaObject::invokeMethod(m_sender, [sender = m_sender] { sender->stop(); }, Qt::BlockingQueuedConnection);
    // The sender and its network objects go on their own thread as it finishes (their timers
    // belong to it); deleted from here they would be stopped from another thread.
    m_thread->quit();
    m_thread->wait();
    m_thread.reset();
    m_sender = nullptr;
}

QString CrashReporter::senderProgram()
{
    const QString programDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                            : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    const QStringList folders = appPluginFolders(programDir, QStringLiteral(QUILLARY_PLUGIN_RELATIVE_DIR),
                                                 QStringLiteral(QUILLARY_PLUGIN_BUILD_DIR));
    return folders.isEmpty() ? QString() : QDir(folders.first()).filePath(QString::fromLatin1(kSenderProgram));
}

QString CrashReporter::defaultFolder()
{
    return AppPaths::appSupportSubdir(QStringLiteral("Diagnostics"));
}

void CrashReporter::start(const DiagnosticOptions &options)
{
    if (m_started || !options.endpoint.startsWith(QLatin1String("https://"))) {
        return;
    }
    m_options = options;
    m_started = true;
    PrivateFile::makePrivateDir(m_folder);
    const QString spoolPath = QDir(m_folder).filePath(QString::fromLatin1(kSpoolFile));
    if (options.enableCrashHandler) {
        // Into the spool before the marker is emptied: the crash goes out once, and waits there
        // until it has.
        if (const std::optional<QByteArray> crash = earlierCrash()) {
            appendToSpoolFile(spoolPath, {*crash});
        }
        armCrashHandler();
    }
    m_spoolPath = spoolPath;
    {
        std::lock_guard lock(m_senderMutex);
        m_thread = std::make_unique<QThread>();
        m_thread->setObjectName(QStringLiteral("quillary.diagnostics"));
        m_sender = new DiagnosticSender(spoolPath, QUrl(options.endpoint), senderProgram());
        m_sender->moveToThread(m_thread.get());
        QObject::connect(m_thread.get(), &QThread::finished, m_sender, &QObject::deleteLater, Qt::DirectConnection);
        m_thread->start();
        QMetaObject::invokeMethod(m_sender, [sender = m_sender] { sender->begin(); }, Qt::QueuedConnection);
    }
    if (QCoreApplication::instance()) {
        static const bool routineAdded = [] {
            qAddPostRoutine(finishSendingReporters);
            return true;
        }();
        Q_UNUSED(routineAdded);
        std::lock_guard lock(g_sendingReportersMutex);
        g_sendingReporters.append(this);
    }

    if (options.enableAutoSessionTracking) {
        m_sessionId = QUuid::createUuid().toString(QUuid::Id128);
        const QJsonObject session{{QStringLiteral("type"), QStringLiteral("session")},
                                  {QStringLiteral("sid"), m_sessionId},
                                  {QStringLiteral("status"), QStringLiteral("started")},
                                  {QStringLiteral("started"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                                  {QStringLiteral("release"), options.release},
                                  {QStringLiteral("environment"), options.environment}};
        hand(QJsonDocument(session).toJson(QJsonDocument::Compact));
    }
    if (options.enableAppHangTracking && m_hangWatchEnabled && QCoreApplication::instance()) {
        startHangWatch();
    }
}

void CrashReporter::endSession()
{
    // A quitting application stops beating; that is no hang.
    stopHangWatch();
    if (!m_started || m_sessionId.isEmpty()) {
        return;
    }
    const QJsonObject session{{QStringLiteral("type"), QStringLiteral("session")},
                              {QStringLiteral("sid"), m_sessionId},
                              {QStringLiteral("status"), QStringLiteral("exited")},
                              {QStringLiteral("release"), m_options.release},
                              {QStringLiteral("environment"), m_options.environment}};
    hand(QJsonDocument(session).toJson(QJsonDocument::Compact));
    m_sessionId.clear();
}

DiagnosticEvent &CrashReporter::throughHook(DiagnosticEvent &event) const
{
    return m_options.beforeSend ? m_options.beforeSend(event) : scrubDiagnosticEvent(event);
}

void CrashReporter::captureEvent(const DiagnosticEvent &event)
{
    if (!m_started) {
        return;
    }
    DiagnosticEvent outgoing = event;
    if (outgoing.breadcrumbs.isEmpty()) {
        std::lock_guard lock(m_mutex);
        outgoing.breadcrumbs = m_breadcrumbs;
    }
    hand(diagnosticReportBytes(throughHook(outgoing)));
}

void CrashReporter::addBreadcrumb(const DiagnosticBreadcrumb &breadcrumb)
{
    if (!m_started) {
        return;
    }
    DiagnosticBreadcrumb kept = breadcrumb;
    if (m_options.beforeBreadcrumb) {
        m_options.beforeBreadcrumb(kept);
    } else {
        stripBreadcrumb(kept);
    }
    std::lock_guard lock(m_mutex);
    m_breadcrumbs.append(std::move(kept));
    while (m_breadcrumbs.size() > kMaxBreadcrumbs) {
        m_breadcrumbs.removeFirst();
    }
}

void CrashReporter::clearUser()
{
    // No user is ever attached, so there is none to clear.
}

void CrashReporter::hand(QByteArray report)
{
    std::lock_guard lock(m_senderMutex);
    if (m_sender) {
        m_sender->post(std::move(report));
        return;
    }
    if (!m_started || m_spoolPath.isEmpty()) {
        return;
    }
    // Sending has ended: the report waits in the spool for the next start.
    appendToSpoolFile(m_spoolPath, {report});
}

void CrashReporter::reportHang(qint64 durationMs)
{
    if (!m_started) {
        return;
    }
    DiagnosticEvent event;
    event.eventId = QUuid::createUuid().toString(QUuid::Id128);
    event.timestamp = QDateTime::currentDateTimeUtc();
    event.level = DiagnosticLevel::error;
    event.platform = QStringLiteral("native");
    event.release = m_options.release;
    event.dist = m_options.dist;
    event.environment = m_options.environment;
    DiagnosticException hang;
    hang.type = QStringLiteral("App Hanging");
    hang.value = QStringLiteral("App hanging for at least %1 ms.").arg(durationMs);
    hang.mechanism = DiagnosticMechanism{QStringLiteral("AppHang"), std::nullopt, std::nullopt, false};
    event.exceptions.append(hang);
    captureEvent(event);
}

std::optional<QByteArray> CrashReporter::earlierCrash() const
{
    const QString markerPath = QDir(m_folder).filePath(QString::fromLatin1(kMarkerFile));
    QFile marker(markerPath);
    if (!marker.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // The handler writes a short head, at most kMaxCrashFrames frames and the load map: a
    // larger file is not what it wrote, and only a bounded head of it is read.
    const QByteArray head = marker.read(kMaxMarkerBytes);
    marker.close();
    std::optional<int> signal;
    QString release = m_options.release;
    QString dist = m_options.dist;
    DiagnosticStacktrace trace;
    QList<LoadedModuleRange> loadMap;
    bool inLoadMap = false;
    const QByteArrayView all(head);
    for (qsizetype start = 0; start < all.size();) {
        qsizetype end = all.indexOf('\n', start);
        if (end < 0) {
            end = all.size();
        }
        const QByteArrayView line = all.sliced(start, end - start);
        start = end + 1;
        if (line.size() > kMaxMarkerLineBytes) {
            continue;
        }
        if (inLoadMap) {
            if (loadMap.size() < kMaxLoadMapLines) {
                if (const std::optional<LoadedModuleRange> range = loadedModuleRange(line.toByteArray())) {
                    loadMap.append(*range);
                }
            }
        } else if (line == "maps=") {
            inLoadMap = true;
        } else if (line.startsWith("signal=")) {
            signal = line.sliced(7).toInt();
        } else if (line.startsWith("release=")) {
            release = QString::fromUtf8(line.sliced(8));
        } else if (line.startsWith("dist=")) {
            dist = QString::fromUtf8(line.sliced(5));
        } else if (line.startsWith("frame=") && trace.frames.size() < kMaxCrashFrames) {
            DiagnosticFrame frame;
            frame.instructionAddress = QString::fromLatin1(line.sliced(6));
            trace.frames.append(frame);
        }
    }
    if (!signal) {
        return std::nullopt;
    }
    for (DiagnosticFrame &frame : trace.frames) {
        placeFrameInModule(frame, loadMap);
    }
    // Frames innermost last, as crash reports list them.
    std::reverse(trace.frames.begin(), trace.frames.end());
    DiagnosticEvent event;
    event.eventId = QUuid::createUuid().toString(QUuid::Id128);
    event.timestamp = QFileInfo(markerPath).lastModified().toUTC();
    event.level = DiagnosticLevel::fatal;
    event.platform = QStringLiteral("native");
    event.release = release;
    event.dist = dist;
    event.environment = m_options.environment;
    DiagnosticException crash;
    crash.type = signalName(*signal);
    crash.value = QStringLiteral("Signal %1 was raised.").arg(*signal);
    crash.mechanism = DiagnosticMechanism{QStringLiteral("signalhandler"), std::nullopt,
                                          QVariantMap{{QStringLiteral("signal"), *signal}}, false};
    crash.stacktrace = trace;
    event.exceptions.append(crash);
    return diagnosticReportBytes(throughHook(event));
}

void CrashReporter::armCrashHandler()
{
    const QString markerPath = QDir(m_folder).filePath(QString::fromLatin1(kMarkerFile));
    const QByteArray path = QFile::encodeName(markerPath);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    const QByteArray head = "release=" + m_options.release.toUtf8() + "\ndist=" + m_options.dist.toUtf8() + "\n";
    g_crashMarkerHeadLength = std::min<size_t>(size_t(head.size()), sizeof(g_crashMarkerHead));
    std::memcpy(g_crashMarkerHead, head.constData(), g_crashMarkerHeadLength);
    // The first call loads what backtrace needs, which a signal handler must not do.
    void *warm[4];
    ::backtrace(warm, 4);
    const int previous = g_crashMarkerFd.exchange(fd);
    if (previous >= 0) {
        ::close(previous);
    }
    struct sigaction action = {};
    action.sa_sigaction = onCrashSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int i = 0; i < kCrashSignalCount; ++i) {
        ::sigaction(kCrashSignals[i], &action, &g_previousCrashActions[i]);
    }
}

namespace {

// Beats for the hang watch: every event the main thread starts on, seen by an application-wide
// filter, which only sees the main thread's events.
class MainThreadBeats : public QObject {
public:
    explicit MainThreadBeats(std::function<void()> beat)
        : m_beat(std::move(beat))
    {
    }

protected:
    bool eventFilter(QObject *, QEvent *) override
    {
        m_beat();
        return false;
    }

private:
    std::function<void()> m_beat;
};

} // namespace

// No timer beats for the watch: an idle application must not wake every half second. The main
// thread beats on each event it handles and is idle once its event loop is about to wait; the
// watch thread sleeps until then, and otherwise looks every quarter second.
void CrashReporter::startHangWatch()
{
    m_lastBeat = steadyMs();
    m_mainIdle = false;
    m_beats = std::make_unique<MainThreadBeats>([this] {
        m_lastBeat = steadyMs();
        if (m_mainIdle.exchange(false)) {
            std::lock_guard<std::mutex> lock(m_watchMutex);
            m_watchWake.notify_one();
        }
    });
    QCoreApplication::instance()->installEventFilter(m_beats.get());
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(QCoreApplication::instance()->thread())) {
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, m_beats.get(), [this] {
            m_lastBeat = steadyMs();
            m_mainIdle = true;
        });
    }
    m_watch = std::thread([this] {
        HangWatch watch(kHangThresholdMs);
        while (!m_stopWatch) {
            {
                std::unique_lock<std::mutex> lock(m_watchMutex);
                m_watchWake.wait(lock, [this] { return m_stopWatch || !m_mainIdle; });
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            if (m_mainIdle || m_stopWatch) {
                continue;
            }
            if (const std::optional<qint64> hung = watch.observe(steadyMs(), m_lastBeat)) {
                reportHang(*hung);
            }
        }
    });
}

void CrashReporter::stopHangWatch()
{
    {
        std::lock_guard<std::mutex> lock(m_watchMutex);
        m_stopWatch = true;
        m_watchWake.notify_all();
    }
    if (m_watch.joinable()) {
        m_watch.join();
    }
}

int CrashReporter::pendingReports() const
{
    std::lock_guard lock(m_senderMutex);
    return m_sender ? m_sender->m_pendingCount.load() : 0;
}

int CrashReporter::sendAttempts() const
{
    std::lock_guard lock(m_senderMutex);
    return m_sender ? m_sender->m_attempts.load() : 0;
}

int CrashReporter::acceptedReports() const
{
    std::lock_guard lock(m_senderMutex);
    return m_sender ? m_sender->m_accepted.load() : 0;
}

} // namespace quillary
