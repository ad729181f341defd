#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <string>

namespace quillary {

// Base of every error this application throws. Views show userText() unchanged;
// diagnostics read the numeric code and, for answers of the service, the HTTP status.
class QuillaryError : public std::exception {
public:
    ~QuillaryError() override = default;

    virtual QString userText() const = 0;
    // A stable number per error kind, sent as the "code" extra of a diagnostic event.
    virtual int diagnosticCode() const = 0;
    // The HTTP status when the error is an answer of the service; none otherwise.
    virtual std::optional<int> httpStatus() const { return std::nullopt; }

    const char *what() const noexcept override;

private:
    mutable std::string m_what;
};

// A task or request that was cancelled by its owner. Callers show nothing for it.
class CancelledError : public QuillaryError {
public:
    QString userText() const override;
    int diagnosticCode() const override { return -999; }
};

// Whether a caught failure is a cancellation, which callers show nothing for.
bool isCancellation(std::exception_ptr error);

// A body that could not be read as the record the caller expected.
class DecodeError : public QuillaryError {
public:
    explicit DecodeError(QString detail) : m_detail(std::move(detail)) {}
    QString userText() const override;
    int diagnosticCode() const override { return 4864; }
    // For developers only; never shown or sent, since it may name wire keys.
    const QString &detail() const { return m_detail; }

private:
    QString m_detail;
};

} // namespace quillary
