/*
 * Keeps one microphone stream open over a chain of recognition tasks and joins their texts into a
 * single transcript. A start resets the session and queues authorizeAndBegin, which leads through
 * begin to the first task and then the microphone. Sound goes from the capture thread through the
 * shared slot to the current task; reports come back queued to handleRecognition, which drops
 * those whose task is no longer m_request. Accepted text sits in m_current until commitSegment
 * moves it to m_committed, so the commit has to come before a task is replaced or the audio
 * stopped.
 */
#include "DictationEngine.h"

#include "SpeechRecogniserPlugin.h"

#include "platform/Clock.h"
#include "platform/Graphemes.h"

#include <QPointer>

#include <algorithm>

namespace quillary {

namespace {

constexpr qint64 kDictationRetryMs = 300;

// The length, in characters, of the longest common prefix of two texts, ignoring case.
qsizetype dictationCommonPrefix(const QString &a, const QString &b)
{
    const QList<qsizetype> endsA = Graphemes::ends(a);
    const QList<qsizetype> endsB = Graphemes::ends(b);
    qsizetype startA = 0;
    qsizetype startB = 0;
    qsizetype count = 0;
    while (count < endsA.size() && count < endsB.size()) {
        // Each end offset is also the start of the next character, so the slices cover whole
        // graphemes and the result can be compared with Graphemes::count. "Hello" and "help" give
        // 3.
        const QStringView charA = QStringView(a).mid(startA, endsA[count] - startA);
        const QStringView charB = QStringView(b).mid(startB, endsB[count] - startB);
        if (charA.compare(charB, Qt::CaseInsensitive) != 0)
            break;
        startA = endsA[count];
        startB = endsB[count];
        ++count;
    }
    return count;
}

} // namespace

// The slot the capture thread reads: the request of the running task, replaced on the main
// thread. Shared with the tap so a late buffer never reaches into a destroyed engine.
struct DictationRequestSlot {
    std::mutex lock;
    std::shared_ptr<RecognitionTask> request;
};

DictationEngine::DictationEngine(QObject *parent)
    : DictationEngine(Parts{pluginSpeechRecogniser(), std::make_shared<SystemDictationInput>(), nullptr},
                      parent)
{
}

DictationEngine::DictationEngine(Parts parts, QObject *parent)
    : QObject(parent)
    , m_recogniser(std::move(parts.recogniser))
    , m_input(std::move(parts.input))
    , m_clock(parts.clock ? parts.clock : &Clock::shared())
    , m_slot(std::make_shared<DictationRequestSlot>())
{
}

DictationEngine::~DictationEngine()
{
    // Winds down without stopAudio, so no signal is emitted from an engine that is being
    // destroyed.
    m_userStopped = true;
    if (m_retryTimer)
        m_clock->cancel(m_retryTimer);
    if (m_audioRunning && m_input)
        m_input->stop();
    if (m_task)
        m_task->cancel();
}

QString DictationEngine::deniedText(DeniedReason reason)
{
    switch (reason) {
    case DeniedReason::none:
        return {};
    case DeniedReason::noMicrophone:
        return QStringLiteral("Dictation needs a microphone: no audio input device was found.");
    case DeniedReason::noSpeechComponent:
        return QStringLiteral("Dictation needs its speech component: quillary-speech.so is missing from this "
                              "installation or could not be loaded.");
    case DeniedReason::noSpeechModel:
        return QStringLiteral("Dictation needs the English speech model: install the pocketsphinx-en-us package.");
    case DeniedReason::microphoneFailed:
        return QStringLiteral("Dictation could not start the microphone.");
    }
    return {};
}

void DictationEngine::start()
{
    // m_listening is still false while a queued begin is pending, so a second start gets past this
    // check; the session number deals with that case.
    if (m_listening)
        return;
    m_committed.clear();
    m_current.clear();
    m_currentStart.reset();
    m_restartFailures = 0;
    m_userStopped = false;
    publishTranscript();
    setDenied(DeniedReason::none);
    // With two quick starts the queued calls carry, say, 1 and 2. By the time they run m_session
    // is 2, so the first returns and only the second begins.
    const quint64 session = ++m_session;
    // The answer comes later, as a permission prompt's would: start() returns first.
    QMetaObject::invokeMethod(this, [this, session] { authorizeAndBegin(session); }, Qt::QueuedConnection);
}

void DictationEngine::authorizeAndBegin(quint64 session)
{
    // A stop (or a newer start) while the answer was pending: nothing begins.
    if (session != m_session || m_userStopped || m_listening)
        return;
    if (!m_input || !m_input->isAuthorised()) {
        setDenied(DeniedReason::noMicrophone);
        return;
    }
    begin();
}

void DictationEngine::begin()
{
    // Without the component no model package helps: name the one that is missing.
    if (!m_recogniser || !m_recogniser->hasComponent()) {
        setDenied(DeniedReason::noSpeechComponent);
        return;
    }
    if (!m_recogniser->isAvailable()) {
        setDenied(DeniedReason::noSpeechModel);
        return;
    }
    // The first task is there before the first buffer, so the first words are never dropped.
    replaceTask();
    std::shared_ptr<DictationRequestSlot> slot = m_slot;
    const bool started = m_input->start([slot](const DictationAudio &audio) {
        std::shared_ptr<RecognitionTask> request;
        {
            // Only the pointer is copied under the lock. append() runs outside it, so setRequest
            // on the main thread never waits for it, and the copy keeps the task alive if it is
            // replaced meanwhile.
            std::lock_guard lock(slot->lock);
            request = slot->request;
        }
        if (request)
            request->append(audio);
    });
    // Listening was never announced, so the task is undone here directly and the only signal is
    // the denial.
    if (!started) {
        m_task->cancel();
        m_task.reset();
        setRequest(nullptr);
        setDenied(DeniedReason::microphoneFailed);
        return;
    }
    // Set before setListening: a slot on listeningChanged may call stop() at once, and stopAudio
    // stops the input only when this flag is set.
    m_audioRunning = true;
    setListening(true);
}

void DictationEngine::startRecognition()
{
    if (!m_recogniser || !m_listening || m_userStopped)
        return;
    replaceTask();
}

void DictationEngine::replaceTask()
{
    if (m_task)
        m_task->cancel();
    // The handler learns its own task through this holder, filled right after the task exists.
    auto holder = std::make_shared<std::weak_ptr<RecognitionTask>>();
    QPointer<DictationEngine> self(this);
    // Reports are queued to the main thread, so even one made before startTask returns is handled
    // after the holder is filled. The holder is weak because the task may own the handler, and a
    // strong pointer would then keep the task alive through itself.
    std::shared_ptr<RecognitionTask> task =
        m_recogniser->startTask([self, holder](std::optional<RecognitionResult> result, std::optional<QString> error) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, holder, result = std::move(result), error = std::move(error)] {
                    if (self)
                        self->handleRecognition(holder->lock(), result, error);
                },
                Qt::QueuedConnection);
        });
    *holder = task;
    setRequest(task);
    // After a final result or an error the words are already in m_committed, so this clears only
    // the state of the old utterance.
    m_currentStart.reset();
    m_current.clear();
    m_task = std::move(task);
}

void DictationEngine::handleRecognition(const std::shared_ptr<RecognitionTask> &forRequest,
                                        std::optional<RecognitionResult> result, std::optional<QString> error)
{
    // A late report of a cancelled or replaced task.
    if (!m_request || !forRequest || m_request != forRequest)
        return;
    if (result) {
        // Any accepted result ends a run of failures, so only errors with no result between them
        // add up.
        m_restartFailures = 0;
        applyResult(*result);
        if (result->isFinal) {
            commitSegment();
            if (!m_userStopped)
                startRecognition();
        }
    }
    if (error && m_listening && !m_userStopped) {
        // Saves the partial words first, as both the retry and stopAudio abandon this task. The
        // first error makes the count 1 and schedules a retry; a second in a row makes it 2 and
        // ends the session.
        commitSegment();
        ++m_restartFailures;
        if (m_restartFailures < 2)
            retryAfterError();
        else
            stopAudio();
    }
}

void DictationEngine::retryAfterError()
{
    if (m_retryTimer)
        m_clock->cancel(m_retryTimer);
    QPointer<DictationEngine> self(this);
    m_retryTimer = m_clock->schedule(kDictationRetryMs, [self] {
        if (!self)
            return;
        // The timer has fired, so its id is forgotten and nobody cancels it later. The state is
        // checked again because the session may have ended during the wait.
        self->m_retryTimer = 0;
        if (self->m_listening && !self->m_userStopped)
            self->startRecognition();
    });
}

void DictationEngine::applyResult(const RecognitionResult &result)
{
    const QString &text = result.text;
    const bool hasSegments = result.firstSegmentTime.has_value();
    const double first = result.firstSegmentTime.value_or(0);
    // A final text skips this check and replaces m_current whole, as does a partial that merely
    // extends it, since the prefix then covers all of m_current.
    if (!result.isFinal && !m_current.isEmpty() && !text.isEmpty()) {
        const qsizetype prefix = dictationCommonPrefix(m_current, text);
        const qsizetype currentCount = Graphemes::count(m_current);
        const qsizetype textCount = Graphemes::count(text);
        if (prefix < currentCount) {
            // The recogniser sometimes drops what it had and begins a new utterance; keep the
            // dropped words unless the new text is a correction of the same ones.
            const bool laterStart = hasSegments && m_currentStart && std::max(first, *m_currentStart) > 0 &&
                                    first > *m_currentStart + 0.5;
            const bool restarted = laterStart || textCount < currentCount;
            if (restarted && prefix < std::min(currentCount, textCount) / 2)
                commitSegment();
        }
    }
    m_current = text;
    // Keeps the start time of the segment's first timed result; later partials are measured
    // against it. A commit just above has cleared it, so a new utterance sets its own.
    if (hasSegments && !m_currentStart)
        m_currentStart = first;
    publishTranscript();
}

void DictationEngine::commitSegment()
{
    const QString segment = m_current.trimmed();
    if (!segment.isEmpty())
        m_committed.append(segment);
    m_current.clear();
    m_currentStart.reset();
    // The words only move from current to committed, so the joined text normally stays the same
    // and no signal goes out.
    publishTranscript();
}

void DictationEngine::publishTranscript()
{
    // Rebuilt from scratch each time: committed "hello there" and current "how are" give "hello
    // there how are". Empty parts are left out so that no double spaces appear.
    QStringList parts;
    for (const QString &segment : std::as_const(m_committed))
        if (!segment.isEmpty())
            parts.append(segment);
    const QString current = m_current.trimmed();
    if (!current.isEmpty())
        parts.append(current);
    const QString joined = parts.join(QLatin1Char(' '));
    if (joined == m_transcript)
        return;
    m_transcript = joined;
    Q_EMIT transcriptChanged(m_transcript);
}

void DictationEngine::stopAudio()
{
    if (m_audioRunning && m_input)
        m_input->stop();
    m_audioRunning = false;
    // Whatever the task still reports after this is ignored, because it is cancelled and m_request
    // is cleared. Callers therefore commit m_current before they come here.
    if (m_request)
        m_request->endAudio();
    if (m_task)
        m_task->cancel();
    m_task.reset();
    setRequest(nullptr);
    // Comes last, so a slot that reacts to the signal finds the task and audio state already
    // cleared and can call start() again.
    setListening(false);
}

void DictationEngine::stop()
{
    // Set even when not listening, as this is what turns away a begin that is still queued.
    m_userStopped = true;
    if (m_listening) {
        commitSegment();
        stopAudio();
    }
}

void DictationEngine::setListening(bool listening)
{
    if (m_listening == listening)
        return;
    m_listening = listening;
    Q_EMIT listeningChanged(listening);
}

void DictationEngine::setDenied(DeniedReason reason)
{
    const bool denied = reason != DeniedReason::none;
    // Stored before the signal, so a slot on deniedChanged reads the new reason.
    m_deniedReason = reason;
    if (m_denied == denied)
        return;
    m_denied = denied;
    Q_EMIT deniedChanged(denied);
}

void DictationEngine::setRequest(std::shared_ptr<RecognitionTask> request)
{
    // m_request is the main thread's own copy and is read without the lock; only the slot's copy
    // is shared with the capture thread.
    m_request = request;
    std::lock_guard lock(m_slot->lock);
    m_slot->request = std::move(request);
}

} // namespace quillary
