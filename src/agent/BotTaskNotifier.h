#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace quillary {

class UserDefaults;

// Where the thread model posts the notices of background tasks.
class BotTaskNotifier {
public:
    virtual ~BotTaskNotifier() = default;
    // Shows one notice unless the application is the active one.
    virtual void post(const QString &title, const QString &body, const std::optional<QString> &conversationId) = 0;
    // Asks once, for good, for the right to show notices.
    virtual void askPermission() = 0;
};

// The desktop's notification service (org.freedesktop.Notifications on the session bus). Each
// notice carries an "Open" action that asks the application to show the conversation. Without
// a session bus nothing is shown and nothing is reported: the notices are a courtesy.
class BotDesktopNotifier : public QObject, public BotTaskNotifier {
    Q_OBJECT
public:
    static BotDesktopNotifier &shared();
    static constexpr auto kAskedKey = "QuillaryBotTaskNotificationsAsked";

    // appActive defaults to the application's activation state.
    explicit BotDesktopNotifier(UserDefaults &defaults, std::function<bool()> appActive = {}, QObject *parent = nullptr);

    void post(const QString &title, const QString &body, const std::optional<QString> &conversationId) override;
    void askPermission() override;

Q_SIGNALS:
    // The user chose a notice's action: show this conversation.
    void openRequested(const QString &conversationId);

protected:
    // Hands one notice to the desktop; threadId is "bot-<conversation id>" when known.
    virtual void deliver(const QString &title, const QString &body, const std::optional<QString> &threadId);
    // The desktop asks no permission: there is nothing to request.
    virtual void requestAuthorization() {}

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &action);

private:
    UserDefaults &m_defaults;
    std::function<bool()> m_appActive;
    bool m_listening = false;
    // Notice id -> the conversation it opens.
    QHash<uint, QString> m_conversations;
};

} // namespace quillary
