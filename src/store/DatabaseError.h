#pragma once

#include "platform/QuillaryError.h"

#include <QString>

namespace quillary {

// A failure of the local database: the SQLite result code and, for developers only, SQLite's
// own message (it names tables or statements, never row contents).
class DatabaseError : public QuillaryError {
public:
    DatabaseError(int resultCode, QString detail);

    int resultCode() const { return m_resultCode; }
    const QString &detail() const { return m_detail; }

    QString userText() const override;
    int diagnosticCode() const override { return m_resultCode; }

private:
    int m_resultCode;
    QString m_detail;
};

} // namespace quillary
