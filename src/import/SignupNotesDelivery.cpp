#include "import/SignupNotesDelivery.h"

#include "platform/CancelToken.h"
#include "platform/Clock.h"
#include "platform/QuillaryError.h"

#include <QPointer>
#include <QSet>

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
    qint64 delivered = 0;
    for (;;) {
        std::optional<SignupNotesStage> stage = store.load(accountID, flowID, now());
        if (!stage)
            co_return delivered;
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
        stage->notes.removeIf([&](const SignupNotesStage::Note &note) { return settled.contains(note.externalID); });
        if (stage->notes.isEmpty())
            store.removeFileIfPresent();
        else
            store.save(*stage, now());
        if (settled.size() != batch.size())
            throw DeliveryError(DeliveryError::Kind::partial);
        delivered += settled.size();
    }
}

} // namespace quillary
