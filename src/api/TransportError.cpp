/*
 * Sorts Qt's network errors into a smaller set of codes, from which isOffline and userText then
 * draw their answers. A ProxyNotFoundError, for example, becomes cannotFindHost, which counts as
 * offline and gives the "Couldn't reach Quillary" text.
 */
#include "TransportError.h"

namespace quillary {

TransportError::TransportError(Code code)
    : m_code(code)
{
}

TransportError::Code TransportError::codeFor(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return Code::cannotConnectToHost;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    // The connection went away and the request could not be sent again on a new one.
    case QNetworkReply::ContentReSendError:
        return Code::networkConnectionLost;
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return Code::cannotFindHost;
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
        return Code::notConnectedToInternet;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return Code::timedOut;
    case QNetworkReply::SslHandshakeFailedError:
        return Code::secureConnectionFailed;
    case QNetworkReply::TooManyRedirectsError:
        return Code::httpTooManyRedirects;
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::InsecureRedirectError:
        return Code::unsupportedURL;
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolInvalidOperationError:
        return Code::badServerResponse;
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return Code::userAuthenticationRequired;
    // OperationCanceledError lands here as well, so a caller that aborts a request must pick
    // timedOut or its own cancellation handling before it asks for a code.
    default:
        return Code::unknown;
    }
}

// A timeout or a failed secure connection does not count as offline. A code added to the enum
// gives false until it is listed here.
bool TransportError::isOffline() const
{
    switch (m_code) {
    case Code::notConnectedToInternet:
    case Code::networkConnectionLost:
    case Code::cannotConnectToHost:
    case Code::cannotFindHost:
    case Code::dnsLookupFailed:
    case Code::dataNotAllowed:
    case Code::internationalRoamingOff:
    case Code::callIsActive:
        return true;
    default:
        return false;
    }
}

// The eight codes of isOffline are split between the first two texts: those about the device's own
// connection, and those where the host was not found or refused the connection. Keep the two
// switches in step when a code moves.
QString TransportError::userText() const
{
    switch (m_code) {
    case Code::notConnectedToInternet:
    case Code::networkConnectionLost:
    case Code::dataNotAllowed:
    case Code::internationalRoamingOff:
    case Code::callIsActive:
        return QStringLiteral("You're offline. Check your connection and try again.");
    case Code::cannotConnectToHost:
    case Code::cannotFindHost:
    case Code::dnsLookupFailed:
        return QStringLiteral("Couldn't reach Quillary. Check your connection and try again.");
    case Code::timedOut:
        return QStringLiteral("The request timed out. Try again.");
    case Code::secureConnectionFailed:
        return QStringLiteral("A secure connection to Quillary couldn't be made. Try again.");
    default:
        return QStringLiteral("Something went wrong with the connection. Try again.");
    }
}

} // namespace quillary
