#pragma once

#include "platform/QuillaryError.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace quillary {

class APIClient;
class BundleInfo;
class Clock;

// A Google sign-in that failed at the service or brought no code.
class GoogleAuthError : public QuillaryError {
public:
    enum class Kind { exchange, cancelled, noCode };
    static GoogleAuthError exchange(QString message) { return GoogleAuthError(Kind::exchange, std::move(message)); }
    explicit GoogleAuthError(Kind kind, QString message = {}) : m_kind(kind), m_message(std::move(message)) {}

    // The hosted service refused the code as another sign-in's (no flow of that code, or a code
    // challenge this sign-in's verifier does not answer): a stale or forged callback link.
    static GoogleAuthError foreignCode(QString message)
    {
        GoogleAuthError error(Kind::exchange, std::move(message));
        error.m_foreignCode = true;
        return error;
    }
    bool isForeignCode() const { return m_foreignCode; }

    Kind kind() const { return m_kind; }
    QString userText() const override;
    int diagnosticCode() const override { return 5101 * 10 + static_cast<int>(m_kind); }

private:
    Kind m_kind;
    QString m_message;
    bool m_foreignCode = false;
};

// Sign-in with Google without ever seeing a Google credential: the service's page
// "auth/native-google" opens in the desktop's browser, runs the Google flow at the hosted
// authentication service and ends at "quillarymac://auth/callback?code=..."; the desktop hands
// that link to this process (the single-instance channel), the code and its PKCE verifier are
// exchanged for tokens, and the API's native session sets the session cookie. One sign-in
// waits at a time; its tokens and code are never logged.
class GoogleAuth : public QObject {
    Q_OBJECT
public:
    static constexpr auto kCallbackScheme = "quillarymac";
    static constexpr qint64 kRequestTimeoutMs = 60000;

    // The proof of possession of one sign-in: 32 random bytes in unpadded Base64url (43
    // characters), and the same encoding of its SHA-256 digest.
    struct Pkce {
        QString verifier;
        QString challenge;
        static Pkce make();
        static QString challengeFor(const QString &verifier);
    };

    // Shows the page; false when it could not be opened.
    using Opener = std::function<bool(const QUrl &)>;

    // Over the process's client, bundle and clock; its opener is set by the window.
    static GoogleAuth &shared();
    GoogleAuth(APIClient &api, const BundleInfo &bundle, Clock &clock, QObject *parent = nullptr);
    ~GoogleAuth() override;

    void setOpener(Opener opener) { m_opener = std::move(opener); }

    // Runs one sign-in up to the session cookie. Throws GoogleAuthError, CancelledError when
    // given up (cancel(), or a newer sign-in), or the transport's error.
    QCoro::Task<void> signIn(std::optional<QString> callbackScheme, bool signup);
    // Offers a link to the waiting sign-in: true when it took it (exactly the scheme
    // "quillarymac", host "auth", path "/callback"). A callback whose code the hosted service
    // refuses as another sign-in's does not end the sign-in: it waits on for its own (and one
    // that arrives while such a code is being exchanged is kept for it).
    bool handleCallback(const QString &url);
    // The user gave up waiting for the browser.
    void cancel();
    bool isWaiting() const { return static_cast<bool>(m_pending); }

    // The page to open: the API base's "auth/native-google" with "redirect_to" and
    // "code_challenge", in that order.
    static QUrl pageURL(const QUrl &apiBase, const QString &apiOrigin, const std::optional<QString> &callbackScheme,
                        const QString &challenge);
    // The first non-empty "code" of the callback; none without one.
    static std::optional<QString> codeFrom(const QUrl &callback);

Q_SIGNALS:
    void waitingChanged(bool waiting);
    // A waiting sign-in got its link or its error.
    void settled();

private:
    struct Pending;
    void finish(std::optional<QUrl> url, std::exception_ptr error);
    QCoro::Task<QUrl> waitForCallback(std::shared_ptr<Pending> pending);
    QCoro::Task<std::pair<QString, QString>> exchangeCode(QString code, QString verifier);
    QCoro::Task<void> openSession(QString accessToken, QString refreshToken, bool signup);

    APIClient &m_api;
    const BundleInfo &m_bundle;
    Clock &m_clock;
    Opener m_opener;
    std::shared_ptr<Pending> m_pending;
    // Counts sign-ins and cancellations: a sign-in whose number is no longer current was given up.
    quint64 m_epoch = 0;
    // While a sign-in exchanges a code: its number, and a further callback that arrived meanwhile.
    quint64 m_exchangingEpoch = 0;
    std::optional<QUrl> m_heldCallback;
};

} // namespace quillary
