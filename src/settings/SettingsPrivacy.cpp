/*
 * Builds the account section and the privacy links, and turns a link's relative path into a web
 * address to open. User clicks go to AccountSignOut, whose changed signal leads back to sync,
 * which redraws the email and raises the unsynced-changes alert when that object asks for
 * confirmation. The link buttons take a separate route through openWebPage, which has webPageUrl
 * check and join the address before handing it on. The opener that tests install is shared by the
 * whole process, so it outlives any one view.
 */
#include "settings/SettingsPrivacy.h"

#include "settings/AccountSignOut.h"
#include "settings/SettingsControls.h"

#include "app/model/AppModel.h"
#include "platform/DesktopLinks.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillary {

namespace {

// Returns a reference to one function-local static, so the setter and openWebPage work on the same
// object. It starts empty, and empty means the desktop route is used.
std::function<void(const QUrl &)> &webPageOpener()
{
    static std::function<void(const QUrl &)> opener;
    return opener;
}

} // namespace

SettingsAccount::SettingsAccount(AppModel *model, OpQueue *queue, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_signOut(new AccountSignOut(model, queue, this))
{
    setObjectName(QStringLiteral("SettingsAccount"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new SettingsCard(this);
    card->addWidget(settingsLabel(QStringLiteral("Signed in as"), Theme::displayFont(16, MDFontWeight::medium), Theme::ink, card));
    m_email = settingsLabel(QString(), Theme::displayFont(14), Theme::ink, card);
    m_email->setObjectName(QStringLiteral("accountEmail"));
    card->addWidget(m_email);
    m_button = settingsPlainButton(QStringLiteral("Sign Out"), Theme::displayFont(13), kSettingsRed, card);
    m_button->setObjectName(QStringLiteral("signOut"));
    card->addWidget(m_button);
    outer->addWidget(card);

    // The button only starts the sign-out. Whether a question is needed comes back through
    // changed, so sync is the one place that raises the alert.
    connect(m_button, &QPushButton::clicked, m_signOut, &AccountSignOut::signOut);
    connect(m_signOut, &AccountSignOut::changed, this, &SettingsAccount::sync);
    // A null model is allowed: the email then stays at its placeholder and no account updates
    // arrive.
    if (m_model) {
        connect(&m_model->session(), &SessionState::accountChanged, this, &SettingsAccount::sync);
    }
    // Signals report only later changes, so this first call fills in the email label, which was
    // created with no text.
    sync();
}

// Runs on sign-out changes and on account changes alike, so it must be harmless to repeat. It
// reads the current state each time and does not rely on which signal called it.
void SettingsAccount::sync()
{
    // The ellipsis stands in both when there is no model and when the session has no email yet.
    m_email->setText(m_model && m_model->session().accountEmail() ? *m_model->session().accountEmail()
                                                                  : QStringLiteral("\u2026"));
    const bool confirming = m_signOut->confirmingUnsyncedSignOut();
    // Raises one alert per confirmation. If accountChanged arrives while the question is still
    // open, confirming is true but m_alertShown is too, so no second alert is stacked on the
    // first.
    if (confirming && !m_alertShown) {
        m_alertShown = true;
        // The alert goes (as Cancel) with the view that raised it, which may go first.
        QPointer<AccountSignOut> signOut = m_signOut;
        SettingsAlert::present(
            this, QStringLiteral("Some changes haven't synced"),
            QStringLiteral("They stay on this computer and sync when you sign back in to this account. If a different "
                           "account signs in here, they're removed."),
            {{QStringLiteral("Sign Out Anyway"), SettingsAlert::Role::destructive, [signOut] {
                if (signOut) {
                    signOut->signOutAnyway();
                }
            }},
             {QStringLiteral("Cancel"), SettingsAlert::Role::cancel, [signOut] {
                if (signOut) {
                    signOut->cancel();
                }
            }}});
    } else if (!confirming) {
        // Rearms the alert once the confirmation is over, so a later sign-out attempt can ask
        // again.
        m_alertShown = false;
    }
}

SettingsPrivacy::SettingsPrivacy(AppModel *model, OpQueue *queue, QUrl baseUrl, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("SettingsPrivacy"));
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(28);
    stack->setAlignment(Qt::AlignTop);
    m_account = new SettingsAccount(model, queue, this);
    stack->addWidget(m_account);

    auto *card = new SettingsCard(this);
    card->setObjectName(QStringLiteral("privacyCard"));
    card->addWidget(settingsLabel(QStringLiteral("Privacy & data"), Theme::displayFont(17, MDFontWeight::medium), Theme::ink, card));
    const struct {
        const char *title;
        const char *path;
    } links[] = {
        {"Privacy notice \u2197", "privacy"},
        {"Terms of service \u2197", "terms"},
        {"Export or delete your account \u2197", "settings/privacy"},
    };
    // The titles contain an arrow outside Latin-1 and are therefore decoded as UTF-8, while the
    // paths are plain ASCII. Each click handler holds its own copies of the base address and path,
    // since the loop variables are gone by the time a button is pressed.
    for (const auto &link : links) {
        auto *button = new UnderlinedButton(QString::fromUtf8(link.title), Theme::displayFont(13), Theme::muted, Theme::lineStrong, card);
        const QString path = QString::fromLatin1(link.path);
        connect(button, &QAbstractButton::clicked, this, [baseUrl, path] { openWebPage(baseUrl, path); });
        card->addWidget(button);
    }
    stack->addWidget(card);
}

QUrl SettingsPrivacy::webPageUrl(const QUrl &baseUrl, const QString &pagePath)
{
    const QString scheme = baseUrl.scheme().toLower();
    if (!baseUrl.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        return {};
    }
    QUrl url = baseUrl;
    // The base path is taken in encoded form to match the encoded segments added below. A trailing
    // slash is ensured first: base path "/app" with "settings/privacy" gives
    // "/app/settings/privacy".
    QString path = url.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    // Skipping empty parts drops leading, trailing and doubled slashes, so "/privacy/" and
    // "privacy" lead to the same page.
    const QStringList segments = pagePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList encoded;
    for (const QString &segment : segments) {
        encoded.append(QString::fromLatin1(QUrl::toPercentEncoding(segment)));
    }
    // The joined path is already percent-encoded, and TolerantMode keeps it so. The default
    // decoded mode would encode the percent signs again, turning "%20" into "%2520".
    url.setPath(path + encoded.join(QLatin1Char('/')), QUrl::TolerantMode);
    // A null string removes the query altogether, and likewise the fragment, so neither carries
    // over from the base address to the page.
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

void SettingsPrivacy::openWebPage(const QUrl &baseUrl, const QString &pagePath)
{
    const QUrl url = webPageUrl(baseUrl, pagePath);
    // An empty result means the base address was refused, and the click then does nothing.
    if (url.isEmpty()) {
        return;
    }
    if (webPageOpener()) {
        webPageOpener()(url);
        return;
    }
    DesktopLinks::open(url);
}

// Passing an empty function restores the desktop route, which a test should do when it ends
// because the opener is process-wide.
void SettingsPrivacy::setOpenerForTesting(std::function<void(const QUrl &)> opener)
{
    webPageOpener() = std::move(opener);
}

} // namespace quillary
