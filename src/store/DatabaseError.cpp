/*
 * Carries a SQLite failure with its code and detail; the user's text is the same for all.
 */
#include "DatabaseError.h"

namespace quillary {

DatabaseError::DatabaseError(int resultCode, QString detail)
    : m_resultCode(resultCode)
    , m_detail(std::move(detail))
{
}

QString DatabaseError::userText() const
{
    return QStringLiteral("The library on this computer could not be read or saved.");
}

} // namespace quillary
