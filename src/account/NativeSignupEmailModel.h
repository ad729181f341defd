#pragma once

#include "app/model/NativeSignupDraft.h"
#include "platform/CancelToken.h"

#include <QDateTime>
#include <QObject>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace quillary {

class APIClient;
class Clock;

// The state of the first flow's e-mail and code step: the address is sent with a bot-check
// token, the mailed code comes back, and the host takes over once the service accepts it. One
// request at a time; leaving the page cancels it and nothing it still does lands. The draft
// belongs to the host and is read and written through `draft` and `setDraft`. Main thread only.
class NativeSignupEmailModel : public QObject {
    Q_OBJECT
public:
    enum class Field { email, code };

    struct Host {
        std::function<NativeSignupDraft()> draft;
        std::function<void(const NativeSignupDraft &)> setDraft;
        // Stores the draft as it now stands; throws what fails.
        std::function<void()> persist;
        // Runs once the service accepted the code; its error's text is shown here.
        std::function<QCoro::Task<void>(CancelToken)> verified;
    };

    static constexpr qsizetype kMaxEmailCharacters = 254;
    static constexpr qsizetype kMaxCodeDigits = 10;
    static constexpr qsizetype kMinCodeDigits = 6;
    static constexpr qint64 kResendSeconds = 60;
    static constexpr auto kSaveFailedText = "Couldn\u2019t save your signup progress on this device. Please try again.";
    static constexpr auto kCodeSentText = "Code sent. Check your inbox.";

    NativeSignupEmailModel(APIClient &api, Clock &clock, Host host, QObject *parent = nullptr);
    ~NativeSignupEmailModel() override;

    // ASCII digits only, at most ten.
    [[nodiscard]] static QString filterCode(const QString &typed);

    [[nodiscard]] bool codePhase() const;
    [[nodiscard]] QString email() const;
    [[nodiscard]] const QString &code() const { return m_code; }
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] const std::optional<QString> &message() const { return m_message; }
    [[nodiscard]] const QDateTime &resendAfter() const { return m_resendAfter; }
    [[nodiscard]] bool challengeReady() const { return m_challengeReady; }
    [[nodiscard]] const QUuid &challengeID() const { return m_challengeID; }
    [[nodiscard]] std::optional<Field> focus() const { return m_focus; }

    [[nodiscard]] QString primaryTitle() const;
    [[nodiscard]] bool primaryEnabled() const;
    // Whole seconds left before another code may be sent, rounded up; 0 or less once allowed.
    [[nodiscard]] qint64 resendSeconds(const QDateTime &now) const;
    [[nodiscard]] QString resendTitle(const QDateTime &now) const;
    [[nodiscard]] bool resendEnabled(const QDateTime &now) const;

    // The e-mail field changed (whitespace is already out): caps it and stores the draft.
    void setEmail(const QString &typed);
    void setCode(const QString &typed);
    void submit();
    void sendCode();
    void verifyCode();
    void changeEmail();
    void renewChallenge();
    void challengeResult(bool ready, std::optional<QString> token);
    // The page goes: the request is cancelled and the code forgotten.
    void leave();

Q_SIGNALS:
    void changed();
    // A fresh challenge page is wanted (its identity changed).
    void challengeRenewed();

private:
    QCoro::Task<void> runSend(QString email, QString name, std::optional<QString> token, CancelToken cancel);
    QCoro::Task<void> runVerify(QString email, QString code, CancelToken cancel);
    void persistOrSay(const QString &failureText);

    APIClient &m_api;
    Clock &m_clock;
    Host m_host;
    QString m_code;
    bool m_busy = false;
    std::optional<QString> m_message;
    QDateTime m_resendAfter;
    bool m_challengeReady = false;
    std::optional<QString> m_challengeToken;
    QUuid m_challengeID = QUuid::createUuid();
    std::optional<Field> m_focus;
    CancelSource m_operation;
};

} // namespace quillary
