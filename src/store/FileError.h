#pragma once

#include "platform/QuillaryError.h"

namespace quillary {

// A file of the store that cannot be trusted or written. Codes follow the file error numbers
// the rest of the diagnostics use.
class FileError : public QuillaryError {
public:
    enum class Code {
        fileReadCorruptFile = 259,
        fileWriteUnknown = 512,
    };

    explicit FileError(Code code) : m_code(code) {}

    Code code() const { return m_code; }
    QString userText() const override;
    int diagnosticCode() const override { return static_cast<int>(m_code); }

private:
    Code m_code;
};

} // namespace quillary
