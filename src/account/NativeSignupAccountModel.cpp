#include "account/NativeSignupAccountModel.h"

#include "account/SignupKit.h"
#include "api/APIClient.h"
#include "api/APIError.h"
#include "app/model/NativeSignupCoordinatorV2.h"
#include "platform/Graphemes.h"
#include "platform/QuillaryError.h"

#include <QPointer>

namespace quillary {

NativeSignupAccountModel::NativeSignupAccountModel(APIClient &api, NativeSignupCoordinatorV2 &coordinator,
                                                   GoogleSignUp google, std::function<void()> signIn,
                                                   std::function<void()> completed, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_coordinator(coordinator)
    , m_google(std::move(google))
    , m_signIn(std::move(signIn))
    , m_completed(std::move(completed))
{
    connect(&m_coordinator, &NativeSignupCoordinatorV2::draftChanged, this, &NativeSignupAccountModel::changed);
    connect(&m_coordinator, &NativeSignupCoordinatorV2::busyChanged, this, &NativeSignupAccountModel::changed);
}

NativeSignupAccountModel::~NativeSignupAccountModel()
{
    m_operation.cancel();
}

QString NativeSignupAccountModel::passwordAsTyped(const QString &typed)
{
    // Spaces inside a password are part of it; a paste often brings a line break at the end.
    if (typed.endsWith(QStringLiteral("\r\n"))) {
        return typed.chopped(2);
    }
    if (typed.endsWith(QLatin1Char('\n')) || typed.endsWith(QLatin1Char('\r'))) {
        return typed.chopped(1);
    }
    return typed;
}

bool NativeSignupAccountModel::accountCreated() const
{
    return m_coordinator.draft().accountID.has_value();
}

bool NativeSignupAccountModel::coordinatorBusy() const
{
    return m_coordinator.busy();
}

bool NativeSignupAccountModel::canSubmit() const
{
    return !m_working && !m_coordinator.busy() && m_email.contains(QLatin1Char('@'))
        && Graphemes::count(m_password) >= kMinPasswordCharacters && m_captcha.has_value();
}

void NativeSignupAccountModel::setEmail(const QString &typed)
{
    m_email = strippingWhitespace(typed);
    Q_EMIT changed();
}

void NativeSignupAccountModel::setPassword(const QString &typed)
{
    m_password = passwordAsTyped(typed);
    Q_EMIT changed();
}

void NativeSignupAccountModel::challengeResult(bool ready, std::optional<QString> token)
{
    // A page that needs no check lets the form go on with an empty token, which the account
    // request always carries; the service that said so takes it.
    m_captcha = ready ? std::optional<QString>(token.value_or(QString())) : std::nullopt;
    m_challengeFailed = !ready;
    Q_EMIT changed();
}

void NativeSignupAccountModel::renewChallenge()
{
    if (m_working) {
        return;
    }
    m_captcha.reset();
    m_challengeFailed = false;
    m_captchaGeneration = QUuid::createUuid();
    Q_EMIT changed();
    Q_EMIT challengeRenewed();
}

void NativeSignupAccountModel::submit()
{
    if (!canSubmit() || !m_captcha) {
        return;
    }
    m_duplicate = false;
    start(&NativeSignupAccountModel::createAccount, *m_captcha);
}

void NativeSignupAccountModel::signUpWithGoogle()
{
    if (m_coordinator.busy()) {
        return;
    }
    start(&NativeSignupAccountModel::googleWork, {});
}

void NativeSignupAccountModel::continueOn()
{
    if (m_coordinator.busy()) {
        return;
    }
    start(&NativeSignupAccountModel::continueWork, {});
}

void NativeSignupAccountModel::signIn()
{
    if (m_signIn) {
        m_signIn();
    }
}

void NativeSignupAccountModel::start(Work work, QString token)
{
    if (m_working) {
        return;
    }
    m_working = true;
    m_message.reset();
    m_operation = CancelSource();
    Q_EMIT changed();
    QCoro::Task<void> started = run(work, std::move(token), m_operation.token());
}

QCoro::Task<void> NativeSignupAccountModel::run(Work work, QString token, CancelToken cancel)
{
    QPointer<NativeSignupAccountModel> self(this);
    std::optional<QString> message;
    bool duplicate = false;
    try {
        co_await (this->*work)(cancel, std::move(token));
    } catch (const CancelledError &) {
    } catch (const APIError &error) {
        // The service's text is its message, else its machine code.
        const std::optional<QString> serverText = error.message() ? error.message() : error.code();
        if (error.kind() == APIError::Kind::http && error.status() == 409
            && serverText == QStringLiteral("email_in_use")) {
            duplicate = true;
            message = QString::fromUtf8(kDuplicateText);
        } else {
            message = QString::fromUtf8(kFailedText);
        }
    } catch (...) {
        message = QString::fromUtf8(kFailedText);
    }
    if (!self) {
        co_return;
    }
    if (duplicate) {
        m_duplicate = true;
    }
    if (message) {
        m_message = message;
    }
    m_working = false;
    // A token is never sent twice: every finished operation asks for a fresh check.
    m_captcha.reset();
    m_challengeFailed = false;
    m_captchaGeneration = QUuid::createUuid();
    Q_EMIT changed();
    Q_EMIT challengeRenewed();
}

QCoro::Task<void> NativeSignupAccountModel::createAccount(CancelToken cancel, QString token)
{
    const QString name = m_coordinator.draft().progress.name;
    const QString email = m_email.trimmed();
    const QUuid created = co_await m_api.createSignupAccount(name, email, m_password, token, cancel);
    cancel.throwIfCancelled();
    co_await m_coordinator.reconcileAccount(created, cancel);
    m_password.clear();
}

QCoro::Task<void> NativeSignupAccountModel::googleWork(CancelToken cancel, QString)
{
    if (!m_google) {
        throw std::runtime_error("Google sign-in is not available");
    }
    // The name typed on the first question is the person's, whatever their Google profile says.
    const QString typed = m_coordinator.draft().progress.name.trimmed();
    co_await m_google(cancel);
    cancel.throwIfCancelled();
    co_await m_coordinator.reconcileAccount(std::nullopt, cancel);
    m_password.clear();
    m_captcha.reset();
    if (typed.isEmpty() || m_coordinator.destination() == SignupAccessV2::Destination::existingAccount
        || m_coordinator.draft().progress.name.trimmed() != typed) {
        // An account that already existed, or whose own answers the service kept, keeps its name.
        co_return;
    }
    co_await keepTypedName(cancel, typed);
}

QCoro::Task<void> NativeSignupAccountModel::keepTypedName(CancelToken cancel, QString typed)
{
    if (typed.isEmpty()) {
        co_return;
    }
    try {
        const PersonalProfile profile = co_await m_api.fetchProfile(cancel);
        cancel.throwIfCancelled();
        if (profile.name != typed) {
            co_await m_api.updateProfile(typed, profile.declared.occupation.value_or(QString()),
                                         profile.declared.note.value_or(QString()), cancel);
        }
    } catch (const CancelledError &) {
        throw;
    } catch (...) {
        // The account is made and linked: a name that did not reach the service is no failure
        // of the sign-up; the profile in the settings can still change it.
    }
}

QCoro::Task<void> NativeSignupAccountModel::continueWork(CancelToken cancel, QString)
{
    // An account made before the questions (a Google sign-in on the sign-in screen) carries the
    // Google profile's name: the name typed here is the one the library greets with. Done first,
    // since moving the flow on takes this page, and its work, away.
    co_await keepTypedName(cancel, m_coordinator.draft().progress.name.trimmed());
    NativeSignupDraftV2 draft = m_coordinator.draft();
    draft.importPending = true;
    m_coordinator.setDraft(draft);
    co_await m_coordinator.advance(OnboardingProgressV2::Step::welcome, cancel);
    if (m_completed) {
        m_completed();
    }
}

void NativeSignupAccountModel::leave()
{
    m_operation.cancel();
    m_password.clear();
    m_captcha.reset();
    Q_EMIT changed();
}

} // namespace quillary
