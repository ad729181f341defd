#pragma once

#include "platform/QuillaryError.h"

#include <QNetworkReply>

namespace quillary {

// A request that got no answer from the service. Codes and numbers follow the URL-loading
// error codes the service client was designed around, so diagnostics read the same everywhere.
class TransportError : public QuillaryError {
public:
    enum class Code {
        unknown = -1,
        badURL = -1000,
        timedOut = -1001,
        unsupportedURL = -1002,
        cannotFindHost = -1003,
        cannotConnectToHost = -1004,
        networkConnectionLost = -1005,
        dnsLookupFailed = -1006,
        httpTooManyRedirects = -1007,
        resourceUnavailable = -1008,
        notConnectedToInternet = -1009,
        badServerResponse = -1011,
        userAuthenticationRequired = -1013,
        cannotParseResponse = -1017,
        internationalRoamingOff = -1018,
        callIsActive = -1019,
        dataNotAllowed = -1020,
        secureConnectionFailed = -1200,
    };

    explicit TransportError(Code code);

    // The code for a reply that ended without an HTTP status. OperationCanceledError is not
    // mapped here: the caller knows whether it aborted for a timeout or a cancellation.
    static Code codeFor(QNetworkReply::NetworkError error);

    Code code() const { return m_code; }
    // True for the codes that mean the service cannot be reached at all.
    bool isOffline() const;

    QString userText() const override;
    int diagnosticCode() const override { return static_cast<int>(m_code); }

private:
    Code m_code;
};

} // namespace quillary
