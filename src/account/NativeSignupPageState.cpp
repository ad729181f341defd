/*
 * Runs page operations one at a time as coroutines and emits changed() so the pages redraw.
 * perform() gives each run a new id and cancel source, and run() compares that id once the
 * operation ends. leave() swaps the id, so a late end changes nothing.
 */
#include "account/NativeSignupPageState.h"

#include "platform/QuillaryError.h"

#include <QPointer>

namespace quillary {

NativeSignupPageState::NativeSignupPageState(std::function<bool()> coordinatorBusy, QObject *parent)
    : QObject(parent)
    , m_coordinatorBusy(std::move(coordinatorBusy))
{
}

NativeSignupPageState::~NativeSignupPageState()
{
    m_cancel.cancel();
}

void NativeSignupPageState::setMessage(std::optional<QString> message)
{
    m_message = std::move(message);
    Q_EMIT changed();
}

void NativeSignupPageState::setShowImport(bool show)
{
    m_showImport = show;
    Q_EMIT changed();
}

void NativeSignupPageState::setImportContext(AppleNotesImporter::SignupStagingContext context)
{
    m_importContext = std::move(context);
    Q_EMIT changed();
}

bool NativeSignupPageState::blocked() const
{
    return m_working || (m_coordinatorBusy && m_coordinatorBusy());
}

void NativeSignupPageState::perform(Operation operation)
{
    if (blocked()) {
        return;
    }
    m_working = true;
    m_message.reset();
    m_operationID = QUuid::createUuid();
    m_cancel = CancelSource();
    Q_EMIT changed();
    // A QCoro task starts at once and keeps running after its handle is dropped, so no member has
    // to hold it.
    QCoro::Task<void> started = run(std::move(operation), m_operationID, m_cancel.token());
}

void NativeSignupPageState::leave()
{
    // The id changes before the cancel, so a run that resumes inside cancel() already counts as
    // outdated.
    m_operationID = QUuid::createUuid();
    m_cancel.cancel();
    if (m_working) {
        m_working = false;
        Q_EMIT changed();
    }
}

QCoro::Task<void> NativeSignupPageState::run(Operation operation, QUuid id, CancelToken token)
{
    QPointer<NativeSignupPageState> self(this);
    std::optional<QString> failure;
    try {
        co_await operation(token);
    } catch (const CancelledError &) {
    } catch (...) {
        if (!token.isCancelled()) {
            failure = QString::fromUtf8(kStepFailedText);
        }
    }
    // The object may be gone after the await; self is tested before any member is read.
    if (!self || self->m_operationID != id) {
        co_return;
    }
    self->m_working = false;
    if (failure) {
        self->m_message = failure;
    }
    Q_EMIT self->changed();
}

} // namespace quillary
