#pragma once

#include "import/NotesImporter.h"
#include "import/SignupNotesStage.h"
#include "platform/CancelToken.h"

#include <QObject>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <stdexcept>

namespace quillary {

class Clock;

// Delivers the notes a new user staged during sign-up once the account exists: uploads them
// in batches of at most 20, keeps in the stage only the notes the service has not settled, and
// deletes the stage when none is left. A delivery that stops half-way (offline, a refused
// batch, the user quitting) resumes with what is still staged. Main thread only; the stage is
// read and written here, only the upload suspends.
class SignupNotesDelivery : public QObject {
    Q_OBJECT
public:
    using Result = AppleNotesImporter::DeliveryResult;
    // Sends one batch and answers per note; a throw means nothing is known about the batch.
    using Upload = std::function<QCoro::Task<QList<Result>>(QVector<SignupNotesStage::Note> notes, QUuid accountID,
                                                           bool keepFolders, bool matchDates)>;

    struct DeliveryError : std::runtime_error {
        enum class Kind { busy, invalidResponse, partial };
        explicit DeliveryError(Kind kind);
        Kind kind;
        QString text() const;
    };

    static constexpr qsizetype kBatchSize = 20;

    // `clock` gives the current time (the process clock when null).
    SignupNotesDelivery(SignupNotesStageStore store, Upload upload, Clock *clock = nullptr, QObject *parent = nullptr);

    bool busy() const { return m_busy; }
    // A note whose answer is one of these has left the stage for good.
    static bool isSettled(const QString &status);

    // Delivers the stage of this account and flow; returns the notes settled by this call (0
    // without a stage). Throws DeliveryError, the store's StageError or FileError, the
    // upload's error, or CancelledError once `token` is cancelled (or the delivery is gone).
    QCoro::Task<qint64> deliver(QUuid accountID, QUuid flowID, CancelToken token = {});

private:
    QDateTime now() const;

    SignupNotesStageStore m_store;
    Upload m_upload;
    Clock *m_clock;
    bool m_busy = false;
};

} // namespace quillary
