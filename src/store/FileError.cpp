/*
 * Words a store file failure for the user: one text for a corrupt file, another for a failed
 * write.
 */
#include "FileError.h"

namespace quillary {

QString FileError::userText() const
{
    switch (m_code) {
    case Code::fileReadCorruptFile:
        return QStringLiteral("The file couldn’t be opened because it isn’t in the correct format.");
    case Code::fileWriteUnknown:
        break;
    }
    return QStringLiteral("The file couldn’t be saved.");
}

} // namespace quillary
