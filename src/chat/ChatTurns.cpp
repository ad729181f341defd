/*
 * Turns the exception that ended an answer stream into a plain value, which settleFailedStream
 * then applies to the thread.
 */
#include "ChatTurns.h"

#include "ChatStreamError.h"

#include "platform/QuillaryError.h"

namespace quillary {

ChatStreamFailure ChatStreamFailure::of(std::exception_ptr error, int specialStatus, const QString &specialText)
{
    ChatStreamFailure failure;
    try {
        // error must hold an exception, since rethrowing a null exception_ptr is undefined.
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
        failure.kind = Kind::cancelled;
    } catch (const ChatStreamError &refusal) {
        // Tested before specialStatus, so a usage refusal keeps its own kind even when both match;
        // the other branches leave kind at error.
        if (const UsageRefusal *usage = refusal.usageRefusal()) {
            failure.kind = Kind::usageRefusal;
            failure.usage = *usage;
        } else if (specialStatus != 0 && refusal.kind() == ChatStreamError::Kind::http && refusal.status() == specialStatus) {
            failure.text = specialText;
        } else {
            failure.text = refusal.errorDescription();
        }
    } catch (...) {
        // Transport failures and anything else read the same to the user.
        failure.text = QString::fromLatin1(kChatUnreachableText);
    }
    return failure;
}

} // namespace quillary
