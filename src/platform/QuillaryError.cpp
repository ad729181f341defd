#include "QuillaryError.h"

namespace quillary {

const char *QuillaryError::what() const noexcept
{
    try {
        m_what = userText().toStdString();
    } catch (...) {
        // what() must not throw (out of memory while converting): a fixed text stands in.
        return "quillary error";
    }
    return m_what.c_str();
}

QString CancelledError::userText() const
{
    return QStringLiteral("Cancelled.");
}

QString DecodeError::userText() const
{
    return QStringLiteral("The service sent an answer this app could not read. Try again.");
}

bool isCancellation(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace quillary
