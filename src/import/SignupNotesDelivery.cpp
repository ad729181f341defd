#include "import/SignupNotesDelivery.h"

#include "platform/CancelToken.h"
#include "platform/Clock.h"
#include "platform/QuillaryError.h"

#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <QSet>

#include <exception>
#include <optional>

namespace quillary {

SignupNotesDelivery::DeliveryError::DeliveryError(Kind kind)
    : std::runtime_error(kind == Kind::busy ? "delivery busy" : "delivery incomplete")
    , kind(kind)
{
}

QString SignupNotesDelivery::DeliveryError::text() const
{
    if (kind == Kind::busy)
        return QStringLiteral("Your notes are already importing.");
    return QStringLiteral("Some notes are still saved on this computer. Please retry the import.");
}

SignupNotesDelivery::SignupNotesDelivery(SignupNotesStageStore store, Upload upload, Clock *clock, QObject *parent)
    : QObject(parent)
    , m_store(std::move(store))
    , m_upload(std::move(upload))
    , m_clock(clock)
{
}

bool SignupNotesDelivery::isSettled(const QString &status)
{
    static const QSet<QString> settled = {QStringLiteral("created"),         QStringLiteral("updated"),
                                          QStringLiteral("already_imported"), QStringLiteral("skipped_edited_here"),
                                          QStringLiteral("skipped_deleted"),  QStringLiteral("skipped_empty")};
    return settled.contains(status);
}

QDateTime SignupNotesDelivery::now() const
{
    return (m_clock ? *m_clock : Clock::shared()).now();
}

namespace {

// What a worker hands back: its value or its error.
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;

    T take()
    {
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
};

// Starts work on the thread pool: a stage of 100 MB takes far longer to read or write than the
// main thread may stand still. A plain function, so the awaiting coroutine holds only the
// future, never a temporary of the work.
template <typename T, typename Work>
QFuture<Outcome<T>> offMainThread(Work work)
{
    return QtConcurrent::run([work = std::move(work)]() mutable -> Outcome<T> {
        try {
            return {work(), nullptr};
        } catch (...) {
            return {std::nullopt, std::current_exception()};
        }
    });
}

} // namespace

QCoro::Task<qint64> SignupNotesDelivery::deliver(QUuid accountID, QUuid flowID, CancelToken token)
{
    if (m_busy)
        throw DeliveryError(DeliveryError::Kind::busy);
    m_busy = true;
    QPointer<SignupNotesDelivery> self(this);
    // Every way out clears the flag, while the delivery still exists.
    struct BusyReset {
        QPointer<SignupNotesDelivery> delivery;
        ~BusyReset()
        {
            if (delivery)
                delivery->m_busy = false;
        }
    } reset{self};

    // The store and the upload are kept here: the loop must not touch the object after an
    // await without checking that it is still there.
    const SignupNotesStageStore store = m_store;
    const Upload upload = m_upload;
    // The stage is read once; after each batch the notes still to go are written back (off this
    // thread, awaited before the next batch), so the file always holds exactly what is left.
    // Where the notes lie in the file goes along, so that each rewrite copies the bytes of the
    // notes that stay rather than encoding them again.
    using Loaded = std::pair<std::optional<SignupNotesStage>, SignupNotesStageStore::FileLayout>;
    QFuture<Outcome<Loaded>> loading = offMainThread<Loaded>([store, accountID, flowID, now = now()] {
        Loaded loaded;
        loaded.first = store.load(accountID, flowID, now, &loaded.second);
        return loaded;
    });
    Outcome<Loaded> loaded = co_await loading;
    // The future keeps a copy of the whole stage; let it go, so that each note's text is freed
    // as the note leaves, not all at once at the end.
    loading = {};
    if (!self)
        throw CancelledError();
    Loaded taken = loaded.take();
    std::optional<SignupNotesStage> stage = std::move(taken.first);
    SignupNotesStageStore::FileLayout layout = std::move(taken.second);
    qint64 delivered = 0;
    while (stage && !stage->notes.isEmpty()) {
        token.throwIfCancelled();
        const QVector<SignupNotesStage::Note> batch = stage->notes.mid(0, kBatchSize);
        const QList<Result> answer = co_await upload(batch, accountID, stage->keepFolders, stage->matchDates);
        // Cancelled meanwhile: the stage stays as it was, even if the service took the batch;
        // a later delivery hears "already_imported" for those.
        if (!self)
            throw CancelledError();
        token.throwIfCancelled();

        QSet<QString> inBatch;
        for (const SignupNotesStage::Note &note : batch)
            inBatch.insert(note.externalID);
        QSet<QString> answered;
        QSet<QString> settled;
        for (const Result &result : answer) {
            if (!inBatch.contains(result.externalID) || answered.contains(result.externalID))
                throw DeliveryError(DeliveryError::Kind::invalidResponse);
            answered.insert(result.externalID);
            if (isSettled(result.status))
                settled.insert(result.externalID);
        }
        QVector<qsizetype> kept;
        for (qsizetype index = 0; index < stage->notes.size(); ++index) {
            if (!settled.contains(stage->notes[index].externalID))
                kept.append(index);
        }
        stage->notes.removeIf([&](const SignupNotesStage::Note &note) { return settled.contains(note.externalID); });
        // The worker gets its own copy of what is left; the notes' data is shared, not copied.
        QFuture<Outcome<SignupNotesStageStore::FileLayout>> writing = offMainThread<SignupNotesStageStore::FileLayout>(
            [store, left = *stage, kept = std::move(kept), layout = std::move(layout), now = now()]() mutable {
                if (left.notes.isEmpty())
                    store.removeFileIfPresent();
                else
                    store.saveKept(left, kept, layout, now);
                return std::move(layout);
            });
        Outcome<SignupNotesStageStore::FileLayout> written = co_await writing;
        writing = {};
        if (!self)
            throw CancelledError();
        layout = written.take();
        if (settled.size() != batch.size())
            throw DeliveryError(DeliveryError::Kind::partial);
        delivered += settled.size();
    }
    co_return delivered;
}

} // namespace quillary
