// Converting a note's stored body: unwrapping and inflating it within bounds, and reading it
// into Markdown, on threads of their own during a load and at once for one note.

#include "import/NotesStoreStages.h"

#include "import/NoteBodyReader.h"
#include "import/NoteMarkdown.h"
#include "markdown/NotePlainText.h"

#include <QThread>

#include <condition_variable>
#include <mutex>

namespace quillary::AppleNotesStore {

namespace stages {


// Bodies are decoded on a pool of their own, a thread fewer than the cores and at low
// priority, so the window's thread keeps a core while a large library is read.
QThreadPool &notesDecodePool()
{
    static QThreadPool *const pool = [] {
        auto *made = new QThreadPool;
        // At most eight: each keeps an inflate buffer, and more would only wait on the budget.
        made->setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 1, 8));
        made->setThreadPriority(QThread::LowPriority);
        return made;
    }();
    return *pool;
}

namespace {

// A decode thread's inflate buffer larger than this is let go after its chunk rather than
// kept for the thread's life; larger bodies are inflated into a buffer of their own.
constexpr qsizetype kKeptInflateBuffer = 1024 * 1024;
// Inflated bytes that all the decodes of the process hold at once, whatever the number of
// threads: a body costs several times its inflated size while its text, runs and Markdown are
// built, so without a shared bound a library of large bodies would take more memory the more
// cores the machine has. A body larger than this waits to take all of it, and is decoded alone.
constexpr qsizetype kInflatedBudget = 4 * 1024 * 1024;
// Markdown a note may become whatever its stored size, and per stored byte beyond that. A real
// note's Markdown runs to a few characters per stored byte; a few hundred bytes of runs (one
// deep indent or long link over thousands of short lines) can ask for millions.
constexpr qsizetype kMarkdownFloor = 64 * 1024;
constexpr qsizetype kMarkdownPerStoredByte = 64;

// The process's share of kInflatedBudget, taken by every body while it is inflated and decoded.
class InflatedBudget {
public:
    static InflatedBudget &shared()
    {
        static InflatedBudget budget;
        return budget;
    }
    // Waits for `bytes` (at most the whole budget) and returns what it took.
    qsizetype take(qsizetype bytes)
    {
        bytes = std::clamp<qsizetype>(bytes, 1, kInflatedBudget);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_freed.wait(lock, [&] { return m_used + bytes <= kInflatedBudget; });
        m_used += bytes;
        return bytes;
    }
    void give(qsizetype bytes)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_used -= bytes;
        }
        m_freed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_freed;
    qsizetype m_used = 0;
};

class InflatedShare {
public:
    explicit InflatedShare(qsizetype bytes) : m_bytes(InflatedBudget::shared().take(bytes)) {}
    ~InflatedShare() { InflatedBudget::shared().give(m_bytes); }
    InflatedShare(const InflatedShare &) = delete;
    InflatedShare &operator=(const InflatedShare &) = delete;
    bool isWhole() const { return m_bytes >= kInflatedBudget; }

private:
    qsizetype m_bytes;
};

// The inflated size a gzip member states in its trailer (modulo 4 GiB); 0 when too short.
qsizetype statedInflatedSize(QByteArrayView stored)
{
    const qsizetype n = stored.size();
    if (n < 4)
        return 0;
    const auto byte = [&](qsizetype index) { return qsizetype(static_cast<quint8>(stored[index])); };
    return byte(n - 4) | (byte(n - 3) << 8) | (byte(n - 2) << 16) | (byte(n - 1) << 24);
}

// The most Markdown, in UTF-16 code units, that a body stored in `storedBytes` may become.
qsizetype markdownLimitFor(qsizetype storedBytes)
{
    return qsizetype(std::min<qint64>(AppleNotesMarkdown::kMaximumMarkdownLength,
                                      kMarkdownFloor + kMarkdownPerStoredByte * qint64(storedBytes)));
}

// The most a body stored in `storedBytes` may inflate to: three UTF-8 bytes for each code unit
// of Markdown it may become, text and runs together. Inflating costs time in what comes out, so
// a few kilobytes that inflate to tens of megabytes stop early, as their Markdown would.
qsizetype inflatedLimitFor(qsizetype storedBytes)
{
    return std::min<qsizetype>(AppleNotesProto::kMaximumInflatedBodyBytes, 3 * markdownLimitFor(storedBytes));
}

// Calls `use` with the inflated body of `stored`; false when it does not unwrap or inflates past
// its limit. The body holds its share of the process's inflated budget meanwhile: what its
// trailer states, or, when it inflates past that, what its limit allows. `reused` is the
// caller's buffer for small bodies; a larger one is inflated into a buffer let go at once.
template <typename Use>
bool withInflatedBody(QByteArrayView stored, QByteArray &reused, Use &&use)
{
    const qsizetype limit = inflatedLimitFor(stored.size());
    qsizetype expected = std::clamp<qsizetype>(statedInflatedSize(stored), 1, limit);
    for (;;) {
        const InflatedShare share(expected);
        // Holding the whole budget, a body may take what its limit allows: it is alone.
        const qsizetype bound = share.isWhole() ? limit : expected;
        QByteArray own;
        QByteArray &buffer = bound <= kKeptInflateBuffer ? reused : own;
        bool overLimit = false;
        if (AppleNotesProto::gunzipNoteBodyInto(stored, buffer, bound, &overLimit)) {
            use(QByteArrayView(buffer));
            return true;
        }
        // A trailer that stated too little: once more, with what the limit allows.
        if (!overLimit || bound >= limit)
            return false;
        expected = limit;
    }
}

// The Markdown of an inflated body, given up past `limit` code units. A text of more than three
// UTF-8 bytes per allowed code unit cannot fit and is not decoded at all.
std::optional<QString> markdownOfInflated(QByteArrayView inflated, qsizetype limit)
{
    const auto body = AppleNotesProto::decodeNoteBody(inflated, limit * 3);
    if (!body)
        return std::nullopt;
    return AppleNotesMarkdown::notesToMarkdown(body->text, body->runs, limit);
}

void decodeOne(const PendingNote &pending, Bodies bodies, qsizetype titleLength, HeldBytes &held,
               QByteArray &inflated, DecodedBody &decoded)
{
    const QByteArrayView stored = pending.stored.bytes();
    // A deferred body with a stored title is only checked.
    if (bodies == Bodies::deferred && !pending.note.title.isEmpty()) {
        withInflatedBody(stored, inflated,
                         [&](QByteArrayView body) { decoded.readable = AppleNotesProto::readsAsNoteBody(body); });
        return;
    }
    withInflatedBody(stored, inflated, [&](QByteArrayView body) {
        std::optional<QString> markdown = markdownOfInflated(body, markdownLimitFor(stored.size()));
        if (!markdown)
            return;
        if (pending.note.title.isEmpty())
            decoded.title = boundedTitle(titleFromMarkdown(*markdown).value_or(QStringLiteral("Untitled note")), titleLength);
        // A deferred note keeps its stored body, whose Markdown is made again when it is
        // imported: only the title is kept of it now. So does a note whose Markdown the load
        // cannot hold within its bound: it reads all the same, as it does for a scan, and the
        // memory stays what its stored body (already held) takes.
        if (bodies == Bodies::markdown && held.take(qint64(markdown->size()) * qint64(sizeof(QChar))))
            decoded.markdown = std::move(*markdown);
        decoded.readable = true;
    });
}

} // namespace

QString boundedTitle(QString title, qsizetype length)
{
    if (title.size() <= length)
        return title;
    qsizetype end = std::max<qsizetype>(length, 0);
    if (end > 0 && title.at(end - 1).isHighSurrogate())
        --end;
    title.truncate(end);
    return title;
}

QVector<DecodedBody> decodeChunk(const QVector<PendingNote> &chunk, Bodies bodies, LoadClock clock, qsizetype titleLength,
                                 HeldBytes *held) noexcept
{
    // One buffer per thread, reused from body to body: fresh memory costs a page fault per
    // page touched, which for a library of gigabytes inflated is most of the time.
    thread_local QByteArray inflated;
    QVector<DecodedBody> decoded;
    try {
        decoded.resize(chunk.size());
    } catch (...) {
        return {};
    }
    for (qsizetype index = 0; index < chunk.size(); ++index) {
        // A load that is over reads no more bodies; it ends once this chunk is back.
        if (clock.stopped() || clock.late())
            break;
        try {
            decodeOne(chunk.at(index), bodies, titleLength, *held, inflated, decoded[index]);
        } catch (...) {
            // Out of memory (or past what a string may hold) while decoding: unreadable.
            decoded[index] = DecodedBody();
            inflated = QByteArray();
        }
    }
    if (inflated.capacity() > kKeptInflateBuffer)
        inflated = QByteArray();
    return decoded;
}

} // namespace stages

using namespace stages;

std::optional<QString> markdownOf(const Note &note)
{
    return markdownOf(note, AppleNotesMarkdown::kMaximumMarkdownLength, nullptr);
}

std::optional<QString> markdownOf(const Note &note, qsizetype maximumLength, bool *tooLong)
{
    if (tooLong)
        *tooLong = false;
    if (!note.markdown.isEmpty() || note.body.isEmpty()) {
        if (note.markdown.size() <= maximumLength)
            return note.markdown;
        if (tooLong)
            *tooLong = true;
        return std::nullopt;
    }
    const qsizetype ownLimit = markdownLimitFor(note.body.bytes().size());
    const qsizetype limit = std::min(ownLimit, std::max<qsizetype>(maximumLength, 0));
    std::optional<QString> markdown;
    try {
        QByteArray inflated;
        withInflatedBody(note.body.bytes(), inflated, [&](QByteArrayView body) {
            markdown = markdownOfInflated(body, limit);
            // Given up at the caller's bound, below the note's own: a body that reads is too long
            // for the caller, not unreadable.
            if (!markdown && limit < ownLimit && tooLong)
                *tooLong = AppleNotesProto::readsAsNoteBody(body);
        });
    } catch (...) {
        // Out of memory while converting: the note does not convert.
        return std::nullopt;
    }
    return markdown;
}

std::optional<QString> titleFromMarkdown(const QString &markdown)
{
    return notePlainTitle(markdown);
}

} // namespace quillary::AppleNotesStore
