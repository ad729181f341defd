#pragma once

#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace quillary {

class AccountSignOut;
class AppModel;
class OpQueue;

// The account section: who is signed in and "Sign Out", which sends what waits first and
// asks before leaving changes behind.
class SettingsAccount : public QWidget {
    Q_OBJECT
public:
    SettingsAccount(AppModel *model, OpQueue *queue, QWidget *parent = nullptr);

    AccountSignOut *signOutModel() const { return m_signOut; }
    QPushButton *signOutButton() const { return m_button; }
    QLabel *emailLabel() const { return m_email; }

private:
    void sync();

    AppModel *m_model;
    AccountSignOut *m_signOut;
    QLabel *m_email = nullptr;
    QPushButton *m_button = nullptr;
    bool m_alertShown = false;
};

// The "Privacy & account" tab: the account section above the privacy links.
class SettingsPrivacy : public QWidget {
    Q_OBJECT
public:
    SettingsPrivacy(AppModel *model, OpQueue *queue, QUrl baseUrl, QWidget *parent = nullptr);

    SettingsAccount *account() const { return m_account; }

    // The page under the service's base address: each part of the path a segment of its own,
    // the base's own path kept. Empty unless the base is http or https.
    static QUrl webPageUrl(const QUrl &baseUrl, const QString &pagePath);
    // Opens it in the desktop browser; tests replace the opener.
    static void openWebPage(const QUrl &baseUrl, const QString &pagePath);
    static void setOpenerForTesting(std::function<void(const QUrl &)> opener);

private:
    SettingsAccount *m_account;
};

} // namespace quillary
