#pragma once

#include "account/NativeSignupEnvironment.h"
#include "account/NativeSignupPageState.h"
#include "account/SignupWelcomeModel.h"

#include <QLabel>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QDialog;
class QLineEdit;
class QToolButton;

namespace quillary {

class AppModel;
class APIClient;
class Clock;
class NativeSignupCoordinator;
class NativeSignupCoordinatorV2;
class NativeSignupFlowV2;
class NativeSignupFlowView;

// What both sign-up contents need beyond their host's coordinator, sign-in and finish.
struct NativeSignupContentServices {
    APIClient *api = nullptr;
    Clock *clock = nullptr;
    // The welcome page and the offer reach the library through it (may be null in tests).
    QPointer<AppModel> appModel;
    // The stage store, the upload and the clock of the offer and the welcome page; `finish` is
    // the host's.
    SignupWelcomeModel::Services notes;
    // The app model's full sign-out: session cookies, the session gate and the draft go.
    std::function<void()> signOut;
    // After a deletion nothing of the removed account stays: its draft and its staged notes.
    std::function<void(QUuid account)> forgetDeletedAccount;
};

// The message line at the bottom of a sign-up content. The deferred flow's is clicked away and
// clears itself after a while; the first flow's lets clicks through and stays.
class SignupMessageBanner : public QLabel {
    Q_OBJECT
public:
    static constexpr qint64 kLifetimeMs = 6000;

    // With a clock the banner is dismissible and times out; without one it ignores the pointer.
    SignupMessageBanner(NativeSignupPageState &state, Clock *clock, QWidget *parent);
    ~SignupMessageBanner() override;

    void follow();
    void place();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    NativeSignupPageState &m_state;
    Clock *m_clock;
    std::optional<QString> m_shown;
    int m_timer = 0;
};

// The deferred flow's content: the page sequence with the content's own pages, the banner, the
// refresh on activation and the account menu with sign-out and deletion.
class NativeSignupContentV2 : public QWidget {
    Q_OBJECT
public:
    static constexpr auto kDeletionFailedText = "Deletion failed. Try again or contact support.";

    NativeSignupContentV2(NativeSignupCoordinatorV2 &coordinator, std::function<void()> signIn, NativeSignupFinish finish,
                          NativeSignupContentServices services, QWidget *parent = nullptr);
    ~NativeSignupContentV2() override;

    [[nodiscard]] NativeSignupPageState &state() { return m_state; }
    [[nodiscard]] NativeSignupFlowV2 *flow() const { return m_flow; }
    [[nodiscard]] SignupMessageBanner *banner() const { return m_banner; }
    [[nodiscard]] QToolButton *accountMenu() const { return m_menu; }
    [[nodiscard]] QDialog *deleteDialog() const { return m_dialog; }
    [[nodiscard]] QLineEdit *deleteField() const { return m_deleteField; }
    [[nodiscard]] bool deleting() const { return m_deleting; }

    // The application's state changed (never called for its first value).
    void applicationStateChanged(Qt::ApplicationState state);
    void signOutFromMenu();
    void askToDelete();
    void confirmDeletion();
    void cancelDeletion();

Q_SIGNALS:
    void deletionEnded();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    static QCoro::Task<void> deleteAccount(QPointer<NativeSignupContentV2> self);
    void leaveSignup(bool deleted);
    void updateMenu();

    NativeSignupCoordinatorV2 &m_coordinator;
    std::function<void()> m_signIn;
    NativeSignupContentServices m_services;
    NativeSignupPageState m_state;
    SignupWelcomeModel *m_notes = nullptr;
    NativeSignupFlowV2 *m_flow = nullptr;
    SignupMessageBanner *m_banner = nullptr;
    QToolButton *m_menu = nullptr;
    QDialog *m_dialog = nullptr;
    QLineEdit *m_deleteField = nullptr;
    bool m_deleting = false;
};

// The first flow's content: the page sequence with the offer and the welcome page, the banner
// and the refresh on activation.
class NativeSignupContent : public QWidget {
    Q_OBJECT
public:
    NativeSignupContent(NativeSignupCoordinator &coordinator, std::function<void()> signIn, NativeSignupFinish finish,
                        NativeSignupContentServices services, QWidget *parent = nullptr);
    ~NativeSignupContent() override;

    [[nodiscard]] NativeSignupPageState &state() { return m_state; }
    [[nodiscard]] NativeSignupFlowView *flow() const { return m_flow; }
    [[nodiscard]] SignupMessageBanner *banner() const { return m_banner; }

    void applicationStateChanged(Qt::ApplicationState state);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    NativeSignupCoordinator &m_coordinator;
    NativeSignupContentServices m_services;
    NativeSignupPageState m_state;
    SignupWelcomeModel *m_notes = nullptr;
    NativeSignupFlowView *m_flow = nullptr;
    SignupMessageBanner *m_banner = nullptr;
};

// Forgets a deleted account on this computer: removes the deferred draft (through `removeDraft`)
// and every stage of that account's notes under `stageRoot` (the data folder when empty).
[[nodiscard]] std::function<void(QUuid account)> forgetDeletedSignupAccount(std::function<void()> removeDraft,
                                                                           QString stageRoot = {});

// Makes both contents the hosts' pages, over these services.
void installNativeSignupContents(NativeSignupContentServices services);

} // namespace quillary
