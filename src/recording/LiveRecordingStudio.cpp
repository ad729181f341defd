/*
 * Keeps the state of one live recording session: its phase, title, elapsed time, relay connection
 * and folder on disk. prepare() fetches the configuration, settles the root folder and sorts what
 * earlier sessions left there by the marker files in each; a leftover recording becomes the
 * current session. pause() and resume() switch the time count, the audio sink and the relay
 * together. abandonSession() marks the folder before letting go of it, so that a later prepare()
 * can finish a discard that failed. m_directory and m_id together name the session's folder, and
 * without either there is none.
 */
#include "LiveRecordingStudio.h"

#include "RecordingAudioSink.h"
#include "RelaySocket.h"
#include "api/APIClient.h"
#include "api/APIError.h"
#include "endpoints/LiveRecordingFolder.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/PrivateFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

namespace quillary {

namespace {

bool removeFolderTree(const QString &folder)
{
    return QDir(folder).removeRecursively();
}

bool hasFile(const QString &folder, const QString &name)
{
    return QFileInfo::exists(folder + QLatin1Char('/') + name);
}

// An unreadable file and text that is not valid UTF-8 both give an empty title, so a damaged file
// does not show as garbled characters.
QString readTitleFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(file.readAll());
    return decoder.hasError() ? QString() : text;
}

} // namespace

LiveRecordingStudio::LiveRecordingStudio(APIClient *api, Options options, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_options(std::move(options))
{
    // Hooks left empty get their defaults here, so the code that calls them later need not test
    // them. The clock is the exception: clock() picks it at each call.
    if (!m_options.authorizeMicrophone) {
        m_options.authorizeMicrophone = defaultMicrophoneAuthorizer();
    }
    if (!m_options.capture) {
        m_options.capture = defaultAudioCapture();
    }
    if (!m_options.removeFolder) {
        m_options.removeFolder = removeFolderTree;
    }
    if (!m_options.relayTrust) {
        m_options.relayTrust = RelaySocket::developmentTrust();
    }
}

LiveRecordingStudio::~LiveRecordingStudio()
{
    if (m_timer) {
        clock().cancel(m_timer);
    }
    if (m_engine) {
        m_engine->stop();
    }
    // A studio that goes away mid-session leaves the relay; its receive loop, waiting on the
    // connection, ends with it instead of holding it forever.
    closeSocket(QWebSocketProtocol::CloseCodeGoingAway);
}

Clock &LiveRecordingStudio::clock() const
{
    return m_options.clock ? *m_options.clock : Clock::shared();
}

bool LiveRecordingStudio::isUsableOwnerId(const QString &ownerId)
{
    // The id becomes one path component: "../x" fails on its dots and slash, and an empty id fails
    // on the minimum length.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    return pattern.match(ownerId).hasMatch();
}

bool LiveRecordingStudio::hasRelayConnection() const
{
    return m_socket != nullptr;
}

void LiveRecordingStudio::setTitle(const QString &title)
{
    if (m_title != title) {
        m_title = title;
        Q_EMIT titleChanged();
    }
}

void LiveRecordingStudio::setPhase(const QString &phase)
{
    if (m_phase != phase) {
        m_phase = phase;
        Q_EMIT phaseChanged();
    }
}

void LiveRecordingStudio::setMessage(const QString &message)
{
    if (m_message != message) {
        m_message = message;
        Q_EMIT messageChanged();
    }
}

void LiveRecordingStudio::setElapsed(double elapsed)
{
    if (m_elapsed != elapsed) {
        m_elapsed = elapsed;
        Q_EMIT elapsedChanged();
    }
}

void LiveRecordingStudio::setBusy(bool busy)
{
    if (m_busy != busy) {
        m_busy = busy;
        Q_EMIT busyChanged();
    }
}

void LiveRecordingStudio::setTurns(QList<LiveTurn> turns)
{
    // Unlike the setters above, this signals even when the new list equals the old one.
    m_turns = std::move(turns);
    Q_EMIT turnsChanged();
}

void LiveRecordingStudio::resetWaveform()
{
    m_waveform = RecordingWaveformModel();
    Q_EMIT waveformChanged();
}

double LiveRecordingStudio::runningSeconds() const
{
    // Finished stretches plus the one still running: 12.5 s accumulated and a stretch begun 3000
    // ms ago give 15.5. While paused m_began is empty and the sum stands still.
    return m_accumulated + (m_began ? static_cast<double>(clock().monotonicMs() - *m_began) / 1000.0 : 0.0);
}

QString LiveRecordingStudio::sessionFolder() const
{
    // Empty until prepare() has settled the root and a session has its id; callers take an empty
    // path as "no session on disk".
    if (!m_directory || !m_id) {
        return {};
    }
    return AppPaths::childPath(*m_directory, *m_id);
}

// --- prepare ---

QCoro::Task<void> LiveRecordingStudio::prepare()
{
    QPointer<LiveRecordingStudio> self(this);
    // Stays empty when the fetch throws, so the failure is reported below, after the check that
    // the studio still exists.
    std::optional<RecordingConfig> config;
    try {
        QCoro::Task<RecordingConfig> fetching = m_api->fetchRecordingConfig();
        config = co_await std::move(fetching);
    } catch (...) {
    }
    if (!self) {
        co_return;
    }
    if (!config) {
        setMessage(kAccessFailed);
        co_return;
    }
    if (m_enabled != config->liveEnabled) {
        m_enabled = config->liveEnabled;
        Q_EMIT enabledChanged();
    }
    // A given draft root is used as it is, and the owner id is then not looked at.
    QString root = m_options.draftRoot;
    if (root.isEmpty()) {
        // The owner id names a folder: only a plain, short name of safe characters will do.
        const QString base = isUsableOwnerId(config->ownerId) ? LiveRecordingFolder::defaultRoot() : QString();
        root = base.isEmpty() ? QString() : AppPaths::childPath(base, config->ownerId);
    }
    if (root.isEmpty() || !PrivateFile::makePrivateDir(root)) {
        setMessage(kAccessFailed);
        co_return;
    }
    m_directory = root;
    const QDir dir(root);
    // An unreadable folder would list as empty and pass for one without leftovers, so it is
    // reported instead.
    if (!dir.isReadable()) {
        setMessage(kAccessFailed);
        co_return;
    }
    // Listed once for three passes, in order of precedence: saved, to be discarded, still to be
    // saved. Each pass looks for the files again, so a folder removed by an earlier pass matches
    // nothing later.
    const QStringList entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    // Sessions the service already turned into items: only the deletion was left to do.
    for (const QString &entry : entries) {
        const QString folder = AppPaths::childPath(root, entry);
        if (!folder.isEmpty() && hasFile(folder, kSavedFile)) {
            m_options.removeFolder(folder);
        }
    }
    for (const QString &entry : entries) {
        const QString folder = AppPaths::childPath(root, entry);
        // A saved folder can still be here if its removal failed. It is skipped even when marked
        // for discarding, so the service is not asked to discard a session it has already turned
        // into an item.
        if (folder.isEmpty() || !hasFile(folder, kPendingDiscardFile) || hasFile(folder, kSavedFile)) {
            continue;
        }
        bool confirmed = false;
        try {
            QCoro::Task<void> discarding = m_api->discardLiveRecording(entry);
            co_await std::move(discarding);
            confirmed = true;
        } catch (...) {
        }
        if (confirmed) {
            m_options.removeFolder(folder);
        }
        if (!self) {
            co_return;
        }
    }
    for (const QString &entry : entries) {
        const QString folder = AppPaths::childPath(root, entry);
        if (folder.isEmpty() || !hasFile(folder, kRecordingFile) || hasFile(folder, kPendingDiscardFile) || hasFile(folder, kSavedFile)) {
            continue;
        }
        // Only one leftover is taken up, as m_id holds a single session; the others stay on disk
        // for a later prepare(). The list is unsorted, so which comes first is not fixed.
        QCoro::Task<void> restoring = restoreLeftover(folder, entry);
        co_await std::move(restoring);
        co_return;
    }
}

QCoro::Task<void> LiveRecordingStudio::restoreLeftover(QString folder, QString sessionId)
{
    QPointer<LiveRecordingStudio> self(this);
    m_id = sessionId;
    setPhase(kFinished);
    // A recording left by an ended process has no length in its header until it is
    // rewritten; that happens here, before it can be saved, and off the main thread.
    QFuture<std::optional<double>> measuring = QtConcurrent::run([](const QString &file) {
        finalizeRecording(file);
        return recordingDuration(file);
    }, folder + QLatin1Char('/') + kRecordingFile);
    const std::optional<double> seconds = co_await measuring;
    if (!self) {
        co_return;
    }
    // A length that cannot be measured shows as 0, and the recording is still offered.
    // m_accumulated takes the same value, so that runningSeconds() counts from the restored
    // length.
    setElapsed(seconds.value_or(0));
    m_accumulated = m_elapsed;
    setTitle(readTitleFile(folder + QLatin1Char('/') + kTitleFile));
    setMessage(kLeftoverRestored);
}

// --- pause, resume, title, abandon ---

void LiveRecordingStudio::pause()
{
    if (m_phase != kRecording) {
        return;
    }
    // Folds the running stretch into the total before the phase changes: 10 s accumulated and 2500
    // ms running become 12.5, and resume() then starts a new stretch from there.
    if (m_began) {
        m_accumulated += static_cast<double>(clock().monotonicMs() - *m_began) / 1000.0;
        m_began.reset();
    }
    if (m_sink) {
        m_sink->setPaused(true);
    }
    setPhase(kPaused);
    if (m_socket) {
        sendControl(QStringLiteral("pause"));
    }
}

void LiveRecordingStudio::resume()
{
    if (m_phase != kPaused) {
        return;
    }
    // The relay is told before the sink is opened again, the reverse of pause(), which shuts the
    // sink first.
    if (m_socket) {
        sendControl(QStringLiteral("resume"));
    }
    if (m_sink) {
        m_sink->setPaused(false);
    }
    m_began = clock().monotonicMs();
    setPhase(kRecording);
}

void LiveRecordingStudio::sendControl(const QString &name)
{
    // Built by hand: the names are fixed words, and the relay expects exactly these bytes.
    QByteArray text = QByteArrayLiteral("{\"type\":\"") + name.toLatin1() + QByteArrayLiteral("\"}");
    sendControlOn(m_socket, std::move(text));
}

// The socket is held by value, so closeSocket() may drop m_socket during a send without destroying
// it. No member is used after the wait, so the send may outlast the studio.
QCoro::Task<void> LiveRecordingStudio::sendControlOn(std::shared_ptr<RelaySocket> socket, QByteArray text)
{
    try {
        QCoro::Task<void> sending = socket->sendText(std::move(text));
        co_await std::move(sending);
    } catch (...) {
        // A lost control message changes nothing here; the local recording goes on.
    }
}

void LiveRecordingStudio::saveTitle()
{
    const QString folder = sessionFolder();
    if (folder.isEmpty()) {
        return;
    }
    // Replaced as a whole, so an interrupted save does not leave half a title for
    // restoreLeftover() to read.
    PrivateFile::writeAtomically(folder + QLatin1Char('/') + kTitleFile, m_title.toUtf8());
}

void LiveRecordingStudio::closeSocket(int code)
{
    // First, so that the receive loop, woken by the close, knows its connection is over.
    ++m_connection;
    // Dropping the pointer alone would not end the connection, as a send under way may still share
    // the socket; cancel() does.
    if (m_socket) {
        m_socket->cancel(static_cast<QWebSocketProtocol::CloseCode>(code));
        m_socket.reset();
    }
}

QCoro::Task<void> LiveRecordingStudio::abandonSession()
{
    closeSocket(QWebSocketProtocol::CloseCodeGoingAway);
    const QString folder = sessionFolder();
    if (!folder.isEmpty()) {
        // The marker is written while m_id still names the folder, and before the service is
        // asked: if the process ends in between, the next prepare() finds it and asks again.
        PrivateFile::writeAtomically(folder + QLatin1Char('/') + kPendingDiscardFile, QByteArray());
        const QString old = *m_id;
        m_id.reset();
        setPhase(kReady);
        discardInBackground(QPointer<LiveRecordingStudio>(this), m_api, old, folder);
    }
    m_id.reset();
    setPhase(kReady);
    setElapsed(0);
    m_accumulated = 0;
    resetWaveform();
    m_deadline.reset();
    co_return;
}

QCoro::Task<void> LiveRecordingStudio::discardInBackground(QPointer<LiveRecordingStudio> self, APIClient *api, QString sessionId,
                                                           QString folder)
{
    // Copied before the wait, because the studio may be gone when the answer comes and the folder
    // must still be removed. api is a bare pointer and has to outlive the request.
    auto remove = self ? self->m_options.removeFolder : std::function<bool(const QString &)>(removeFolderTree);
    try {
        QCoro::Task<void> discarding = api->discardLiveRecording(sessionId);
        co_await std::move(discarding);
    } catch (...) {
        // The marker stays; the next prepare() asks again.
        co_return;
    }
    remove(folder);
}

} // namespace quillary
